#include "sftp_state_file.h"

#include "engine/remote_file_state.h"

std::optional<SftpState> SftpStateFile::read(const QString &path)
{
    // An SFTP download begins only with a known size.
    const std::optional<RemoteFileState> state = RemoteFileStateFile::read(path);
    if (!state || !state->size)
        return std::nullopt;
    return SftpState{state->path, *state->size, state->modified};
}

void SftpStateFile::write(const QString &path, const SftpState &state)
{
    RemoteFileStateFile::write(path, {state.path, state.size, state.modified}, QStringLiteral("Cannot write SFTP state"));
}
