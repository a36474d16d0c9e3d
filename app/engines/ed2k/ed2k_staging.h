#pragma once

#include <QString>

namespace Ed2kStaging {

// The one regular file directly in the staging folder; throws when there is not exactly one.
QString stagedFile(const QString &stagingFolder);

// Moves the staged file to the target, then removes the emptied folder (never recursively:
// anything else left in it is not ours to delete) and the worker's state file.
void placeResult(const QString &stagedFile, const QString &targetPath, const QString &stateFile);

// Removes the staging folder when it holds nothing (a run that failed before any data came);
// a folder with anything in it stays.
void removeIfEmpty(const QString &stagingFolder);

} // namespace Ed2kStaging
