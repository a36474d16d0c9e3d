#pragma once

#include <QByteArray>
#include <QString>

// Small files written whole, so that readers see the old file or the new one, never a part of
// either: the text goes to a pending file, reaches the disk, and is renamed over the file.
namespace DurableFile {

// What a failure says, step by step (each a FileSystemError with the OS error code).
struct Wording
{
    QString clearPending; // a pending file left from before cannot be removed
    QString create;
    QString write;
    QString flush;
    QString rename;
};

// Writes `text` to `pending` (a fresh file: a link left at that name is removed, never
// followed), makes it durable and renames it over `path`. On a failure the pending file goes.
// The rename itself reaches the disk only when the caller syncs the folder.
void replace(const QString &path, const QString &pending, const QByteArray &text, const Wording &wording);

} // namespace DurableFile
