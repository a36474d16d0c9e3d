#pragma once

#include <QString>

#include <optional>

// What an SFTP download began with: a resume goes on only against the same remote file.
struct SftpState
{
    QString path; // the remote path, percent-decoded
    qint64 size = 0;
    std::optional<qint64> modified; // seconds since the epoch, absent when the server gave none

    bool operator==(const SftpState &) const = default;
};

namespace SftpStateFile {

// The state, or none when the file is missing or does not hold a state of this form.
std::optional<SftpState> read(const QString &path);

// Replaces the file whole and durably (compact JSON: path, size, modified).
void write(const QString &path, const SftpState &state);

} // namespace SftpStateFile
