#include "torrent_staging.h"

#include "engine/download_errors.h"
#include "files/target_files.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>

#include <limits>
#include <optional>

namespace {

// The first files below the folder, at any depth, up to the limit; links are not followed.
QStringList firstFiles(const QString &folder, qsizetype limit)
{
    QStringList files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext() && files.size() < limit)
        files.append(it.next());
    return files;
}

// The torrent's own folder when it is all the staging folder holds: the worker lays a
// multi-file torrent out below a folder named after it.
std::optional<QString> onlyFolder(const QString &stagingFolder)
{
    const QDir staging(stagingFolder);
    const QStringList entries = staging.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    if (entries.size() != 1)
        return std::nullopt;
    const QFileInfo entry(staging.filePath(entries.constFirst()));
    if (!entry.isDir() || entry.isSymLink())
        return std::nullopt;
    return entry.filePath();
}

void removeFolder(const QString &folder)
{
    if (!QDir(folder).removeRecursively())
        throw FileSystemError(QStringLiteral("Cannot delete folder"), folder);
}

} // namespace

void TorrentStaging::placeResult(const QString &stagingFolder, const QString &targetPath)
{
    const QStringList files = firstFiles(stagingFolder, 2);
    if (files.isEmpty())
        throw StateError(QStringLiteral("Torrent completed without files."));
    if (files.size() == 1) {
        TargetFiles::promotePartial(files.constFirst(), targetPath);
        removeFolder(stagingFolder);
        return;
    }
    const std::optional<QString> top = onlyFolder(stagingFolder);
    if (!top) {
        TargetFiles::promotePartial(stagingFolder, targetPath);
        return;
    }
    TargetFiles::promotePartial(*top, targetPath);
    removeFolder(stagingFolder);
}

QStringList TorrentStaging::filesIn(const QString &stagingFolder)
{
    return firstFiles(stagingFolder, std::numeric_limits<qsizetype>::max());
}
