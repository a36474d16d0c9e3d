#pragma once

#include <QCoroTask>
#include <QList>
#include <QString>
#include <QVariant>

#include <functional>
#include <optional>

// One file of a multi-file download (a torrent), as its metadata or the result on disk lists it.
struct ListedFile
{
    QString name;
    qint64 size = 0;

    bool operator==(const ListedFile &) const = default;
};

// The files of a task, or none while they are not known (a magnet link's metadata arrives
// later). Set by start-up from the component that reads torrent metadata; reads happen off
// the window's thread.
using FileListSource = std::function<QCoro::Task<std::optional<QList<ListedFile>>>(QString taskId)>;

// The rows the file-list dialog shows: the name, and the size as the task card writes sizes.
QVariantList fileListRows(const QList<ListedFile> &files);
