#include "torrent_file_list.h"

#include "download_controller.h"
#include "torrent_catalog.h"

FileListSource torrentFileListSource(const DownloadController &controller)
{
    return [&controller](const QString &taskId) -> std::optional<QList<ListedFile>> {
        for (const TaskPtr &task : controller.tasks()) {
            if (task->id != taskId)
                continue;
            const std::optional<TorrentCatalog> catalog = TorrentCatalog::read(*task);
            if (!catalog)
                return std::nullopt;
            QList<ListedFile> files;
            files.reserve(catalog->files().size());
            for (const TorrentCatalog::File &file : catalog->files())
                files.append({file.name, file.size});
            return files;
        }
        return std::nullopt;
    };
}
