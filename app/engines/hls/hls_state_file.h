#pragma once

#include <QString>

#include <optional>

// The resume state of an HLS download, kept as compact JSON beside the target.
struct HlsState
{
    // SHA-256 (lower-case hex) of the media playlist the download started with.
    QString playlistSha256;
    // Segments already in the partial file.
    qint64 nextSegment = 0;
    // The bytes those segments fill. A partial file may hold more (appended after the state was
    // written); a resumed run cuts it back to this length. State files of earlier versions lack
    // it and count the whole file.
    std::optional<qint64> partialLength;
};

namespace HlsStateFile {

// Throws FileSystemError when the file cannot be read, FormatError when it is not a JSON object
// or a count in it is not an integer.
HlsState read(const QString &path);

// Replaces the file whole: written to a temporary file beside it and synced, then renamed over
// it, so a crash leaves either the previous state or this one, never a torn file.
void write(const QString &path, const HlsState &state);

// The temporary file write() renames; only a crash in the middle of write() leaves it behind.
QString temporaryPathOf(const QString &path);

} // namespace HlsStateFile
