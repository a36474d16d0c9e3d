#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

// Reading HLS playlists: which rendition to take from a master playlist, and whether a media
// playlist is one we can download as a plain concatenation of its segments.
namespace HlsPlaylist {

// Strict UTF-8, split at LF, CR LF or CR. Throws FormatError for malformed UTF-8.
QStringList linesOf(const QByteArray &bytes);

bool isMaster(const QStringList &lines);

// The variant to download: highest BANDWIDTH first, the first listed among equals. Throws
// StateError for a separate audio rendition or when no variant is usable.
QUrl chooseVariant(const QStringList &lines, const QUrl &masterUrl);

// Refuses live, fragmented-MP4 and encrypted playlists (StateError).
void checkMediaPlaylist(const QStringList &lines);

// Bytes [offset, offset + length) of a resource.
struct ByteRange
{
    qint64 offset = 0;
    qint64 length = 0;

    bool operator==(const ByteRange &) const = default;
};

struct Segment
{
    QUrl url;
    // Set by #EXT-X-BYTERANGE: only these bytes of the resource are the segment.
    std::optional<ByteRange> range;
};

// Segments in order, resolved against the playlist's URL. Throws StateError for an insecure
// segment in a secure playlist, an empty or oversized list, or a byte range that is malformed
// or continues no earlier range of the same resource.
QList<Segment> segmentsOf(const QStringList &lines, const QUrl &playlistUrl);

inline constexpr int maxSegments = 100'000;

} // namespace HlsPlaylist
