#include "ftp_state_file.h"

std::optional<FtpState> FtpStateFile::read(const QString &path)
{
    return RemoteFileStateFile::read(path);
}

void FtpStateFile::write(const QString &path, const FtpState &state)
{
    RemoteFileStateFile::write(path, state, QStringLiteral("Cannot write FTP state"));
}
