#include "torrent_file_list.h"

#include "queue/download_controller.h"
#include "torrent_catalog.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QHash>
#include <QCoroFuture>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <memory>

namespace {

using Files = std::optional<QList<ListedFile>>;

// What the metadata candidates of a task look like on disk: a changed size or time, or a
// candidate that came or went, means the metadata must be read again.
struct CandidateStamp
{
    QString path;
    bool exists = false;
    qint64 size = 0;
    qint64 modifiedMs = 0;

    bool operator==(const CandidateStamp &) const = default;
};

struct CachedList
{
    QList<CandidateStamp> stamps;
    Files files;
};

using Cache = QHash<QString, CachedList>;

QList<CandidateStamp> stampsOf(const DownloadTask &task)
{
    QList<CandidateStamp> stamps;
    for (const QString &path : TorrentCatalog::candidatePaths(task)) {
        const QFileInfo info(path);
        stamps.append({path, info.exists(), info.size(), info.lastModified().toMSecsSinceEpoch()});
    }
    return stamps;
}

Files catalogFiles(const DownloadTask &task)
{
    const std::optional<TorrentCatalog> catalog = TorrentCatalog::read(task);
    if (!catalog)
        return std::nullopt;
    QList<ListedFile> files;
    files.reserve(catalog->files().size());
    for (const TorrentCatalog::File &file : catalog->files())
        files.append({file.name, file.size});
    return files;
}

// The finished result: one file, or the files below its folder by their paths in it (links
// are listed, never followed), sorted, at most as many as a torrent's catalog lists.
Files resultFiles(const QString &targetPath)
{
    const QFileInfo target(targetPath);
    if (target.isFile() && !target.isSymLink())
        return QList<ListedFile>{{target.fileName(), target.size()}};
    if (!target.isDir() || target.isSymLink())
        return std::nullopt;
    QList<ListedFile> files;
    const QDir folder(targetPath);
    QDirIterator it(targetPath, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext() && files.size() < TorrentCatalog::maxFileEntries) {
        const QFileInfo file(it.next());
        files.append({folder.relativeFilePath(file.filePath()), file.isSymLink() ? 0 : file.size()});
    }
    std::sort(files.begin(), files.end(), [](const ListedFile &a, const ListedFile &b) { return a.name < b.name; });
    return files;
}

QCoro::Task<Files> offThread(std::function<Files()> read)
{
    // Started outside the co_await expression: g++ 12 mishandles temporaries of template
    // calls that take a lambda inside one.
    QFuture<Files> reading = QtConcurrent::run(std::move(read));
    co_return co_await reading;
}

QCoro::Task<Files> filesOf(std::shared_ptr<Cache> cache, DownloadTask task)
{
    if (task.status == DownloadStatus::complete) {
        QCoro::Task<Files> listing = offThread([target = task.targetPath] { return resultFiles(target); });
        co_return co_await listing;
    }
    const QList<CandidateStamp> stamps = stampsOf(task);
    const auto cached = cache->constFind(task.id);
    if (cached != cache->cend() && cached->stamps == stamps)
        co_return cached->files;
    QCoro::Task<Files> reading = offThread([task] { return catalogFiles(task); });
    Files files = co_await reading;
    cache->insert(task.id, {stamps, files});
    co_return files;
}

} // namespace

FileListSource torrentFileListSource(const DownloadController &controller)
{
    auto cache = std::make_shared<Cache>();
    return [&controller, cache](QString taskId) -> QCoro::Task<Files> {
        for (const TaskPtr &task : controller.tasks()) {
            if (task->id == taskId)
                return filesOf(cache, *task); // a copy: the task may change while the read runs
        }
        return []() -> QCoro::Task<Files> { co_return std::nullopt; }();
    };
}
