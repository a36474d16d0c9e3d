#pragma once

#include <QString>

// Files and folders that only the user may read: the task database, preferences and state.
namespace PrivateFiles {

// Creates the folder and its missing parents, each readable by the user alone (0700). An
// existing folder is left as it is. Throws FileSystemError.
void createFolder(const QString &folder, const QString &failure);

// Narrows an existing folder of our own to the user alone (folders of older builds were 0755).
// A folder that is missing or not ours is left alone.
void restrictFolder(const QString &folder);

// Makes the file readable by the user alone: creates it empty with 0600 when missing (so that
// it never exists with wider rights), narrows it to 0600 when it exists. Throws FileSystemError.
void restrictFile(const QString &path, const QString &failure);

} // namespace PrivateFiles
