#pragma once

#include "engine/remote_file_state.h"

#include <QString>

#include <optional>

// What identifies the remote file an FTP download began with, as the server answered SIZE and
// MDTM. Either may be absent: servers need not know these commands.
using FtpState = RemoteFileState;

namespace FtpStateFile {

// The state, or none when the file is missing or does not hold a state of this form.
std::optional<FtpState> read(const QString &path);

// Replaces the file whole and durably (compact JSON: path, size, modified; null when absent).
void write(const QString &path, const FtpState &state);

} // namespace FtpStateFile
