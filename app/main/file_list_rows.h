#pragma once

#include <QList>
#include <QString>
#include <QVariant>

#include <functional>
#include <optional>

// One file of a multi-file download (a torrent), as its metadata lists it.
struct ListedFile
{
    QString name;
    qint64 size = 0;
};

// The files of a task, or none while they are not known (a magnet link's metadata arrives
// later). Set by start-up from the component that reads torrent metadata.
using FileListSource = std::function<std::optional<QList<ListedFile>>(const QString &taskId)>;

// The rows the file-list dialog shows: the name, and the size as the task card writes sizes.
QVariantList fileListRows(const QList<ListedFile> &files);
