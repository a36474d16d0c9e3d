#pragma once

#include "ftp_state_file.h"

#include <QString>

// Whether an FTP download may continue its partial file: only against the remote file it began
// with. curl alone would append whatever file now has that name to the old data.
namespace FtpResume {

inline const QString changedMessage = QStringLiteral("Remote FTP file changed; restart the task.");
inline const QString shrankMessage = QStringLiteral("Remote FTP file shrank; restart the task.");
inline const QString missingMessage = QStringLiteral("FTP resume metadata is missing; restart the task.");

// Throws ResumeRefused when `offset` bytes of partial data cannot be continued against the
// remote file as it is `now`: it is smaller than the data, there is no record of what the data
// came from, or the record differs (a field the server never answered is null in both).
void check(qint64 offset, const std::optional<FtpState> &recorded, const FtpState &now);

// How many bytes the partial file of `targetPath` already holds, after checking them against
// the remote file (see check()). A download that has no data yet records `now` in the state
// file first, creating the target's folder, so that no partial file is ever without one.
qint64 begin(const QString &targetPath, const FtpState &now);

} // namespace FtpResume
