#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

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

// Segment URLs in order, resolved against the playlist's URL. Throws StateError for an
// insecure segment in a secure playlist or an empty or oversized list.
QList<QUrl> segmentsOf(const QStringList &lines, const QUrl &playlistUrl);

inline constexpr int maxSegments = 100'000;

} // namespace HlsPlaylist
