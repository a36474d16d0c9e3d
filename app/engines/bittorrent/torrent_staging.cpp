#include "torrent_staging.h"

#include "download_errors.h"
#include "target_files.h"

#include <QDir>
#include <QDirIterator>

namespace {

// The first two files below the folder, at any depth; links are not followed.
QStringList firstFiles(const QString &folder)
{
    QStringList files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext() && files.size() < 2)
        files.append(it.next());
    return files;
}

} // namespace

void TorrentStaging::placeResult(const QString &stagingFolder, const QString &targetPath)
{
    const QStringList files = firstFiles(stagingFolder);
    if (files.isEmpty())
        throw StateError(QStringLiteral("Torrent completed without files."));
    if (files.size() > 1) {
        TargetFiles::promotePartial(stagingFolder, targetPath);
        return;
    }
    TargetFiles::promotePartial(files.constFirst(), targetPath);
    if (!QDir(stagingFolder).removeRecursively())
        throw FileSystemError(QStringLiteral("Cannot delete folder"), stagingFolder);
}
