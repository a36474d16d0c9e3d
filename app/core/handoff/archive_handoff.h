#pragma once

#include <QCoroTask>
#include <QString>

#include <optional>

// Hands a finished archive to the maker's separate archive program "veltridge_archive",
// which is installed on the user's PATH.
namespace ArchiveHandoff {

// The full path of the archive program found on PATH, or none. Only absolute PATH
// entries are searched (an empty or relative entry would make the current folder's files
// eligible), and only a regular file that may be executed counts; the first such file in
// PATH order wins.
QCoro::Task<std::optional<QString>> findExecutable();

// Starts the archive program, detached, with the file's absolute path as its one argument
// and the program's own folder as its working folder. False when no file exists at the
// path (the program is then not looked for), when the program is not found, or when it
// cannot be started.
QCoro::Task<bool> open(QString filePath);

} // namespace ArchiveHandoff
