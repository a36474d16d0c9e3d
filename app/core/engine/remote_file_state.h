#pragma once

#include <QString>

#include <optional>

// What identifies the remote file a file-transfer download began with, as its server reported
// it: the path, the size and the modification time (seconds since the epoch). A resume goes on
// only against the same file. Servers need not report every part.
struct RemoteFileState
{
    QString path; // the remote path, percent-decoded
    std::optional<qint64> size;
    std::optional<qint64> modified;

    bool operator==(const RemoteFileState &) const = default;
};

// The state side file of such a download: compact JSON {path, size, modified}, null where the
// server reported nothing.
namespace RemoteFileStateFile {

// The state, or none when the file is missing or does not hold a state of this form.
std::optional<RemoteFileState> read(const QString &path);

// Replaces the file whole and durably; a failure is a FileSystemError with `failure` as message.
void write(const QString &path, const RemoteFileState &state, const QString &failure);

} // namespace RemoteFileStateFile
