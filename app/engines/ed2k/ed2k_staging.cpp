#include "ed2k_staging.h"

#include "engine/download_errors.h"
#include "files/target_files.h"

#include <QDir>
#include <QFileInfo>

QString Ed2kStaging::stagedFile(const QString &stagingFolder)
{
    // Regular files only: a link or a folder beside the download is not the download.
    const QFileInfoList entries = QDir(stagingFolder).entryInfoList(QDir::Files | QDir::Hidden | QDir::System);
    QStringList files;
    for (const QFileInfo &entry : entries) {
        if (!entry.isSymLink() && entry.isFile())
            files.append(entry.absoluteFilePath());
    }
    if (files.size() != 1)
        throw StateError(QStringLiteral("ED2K staging has an invalid file count."));
    return files.constFirst();
}

void Ed2kStaging::placeResult(const QString &stagedFile, const QString &targetPath, const QString &stateFile)
{
    const QString stagingFolder = QFileInfo(stagedFile).absolutePath();
    TargetFiles::promotePartial(stagedFile, targetPath);
    if (!QDir().rmdir(stagingFolder))
        throw FileSystemError(QStringLiteral("Cannot delete folder"), stagingFolder);
    TargetFiles::removeIfPresent(stateFile);
}

void Ed2kStaging::removeIfEmpty(const QString &stagingFolder)
{
    // rmdir refuses a folder that holds anything, hidden entries included.
    QDir().rmdir(stagingFolder);
}
