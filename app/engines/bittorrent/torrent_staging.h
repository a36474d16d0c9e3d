#pragma once

#include <QString>

// Moves what the worker left in its staging folder to the task's target once it reported
// completion: one file becomes the target, several keep the worker's layout in a target folder.
namespace TorrentStaging {

// Throws StateError "Torrent completed without files." when the folder holds no file at any
// depth, FileSystemError when a rename or delete fails; never replaces anything at the target.
void placeResult(const QString &stagingFolder, const QString &targetPath);

} // namespace TorrentStaging
