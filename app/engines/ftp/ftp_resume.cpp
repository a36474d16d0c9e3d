#include "ftp_resume.h"

#include "engine/download_errors.h"
#include "files/side_files.h"
#include "files/target_files.h"

void FtpResume::check(qint64 offset, const std::optional<FtpState> &recorded, const FtpState &now)
{
    if (now.size && *now.size < offset)
        throw ResumeRefused(shrankMessage);
    if (!recorded)
        throw ResumeRefused(missingMessage);
    if (*recorded != now)
        throw ResumeRefused(changedMessage);
}

qint64 FtpResume::begin(const QString &targetPath, const FtpState &now)
{
    const QString partialPath = SideFile::pathOf(targetPath, SideFile::partial);
    const QString statePath = SideFile::pathOf(targetPath, SideFile::state);
    // The file on disk, not the stored counter, says how far an earlier run got.
    const qint64 offset = TargetFiles::sizeOrZero(partialPath);
    if (offset > 0) {
        check(offset, FtpStateFile::read(statePath), now);
        return offset;
    }
    TargetFiles::createParentFolder(partialPath);
    FtpStateFile::write(statePath, now);
    return 0;
}
