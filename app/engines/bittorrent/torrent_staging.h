#pragma once

#include <QString>
#include <QStringList>

// Moves what the worker left in its staging folder to the task's target once it reported
// completion: one file becomes the target; several become a target folder that holds what is
// below the torrent's own top folder (the target takes that folder's place, no extra level).
namespace TorrentStaging {

// Throws StateError "Torrent completed without files." when the folder holds no file at any
// depth, FileSystemError when a rename or delete fails; never replaces anything at the target.
void placeResult(const QString &stagingFolder, const QString &targetPath);

// Every file below the folder, at any depth; links are not followed.
QStringList filesIn(const QString &stagingFolder);

} // namespace TorrentStaging
