#pragma once

#include <QByteArrayView>
#include <QFile>
#include <QString>

// The file discipline of engines that produce one file: never touch the target until the
// verified partial file is renamed onto it.
namespace TargetFiles {

inline const QString targetExistsMessage = QStringLiteral("Target already exists. Choose another filename.");
// Partial data of another download (or of something else) lies beside the target.
inline const QString targetInUseMessage = QStringLiteral("Another download is using this file name.");

// Throws StateError with the given message when something already exists at the target.
void ensureTargetAbsent(const QString &targetPath, const QString &message = targetExistsMessage);

// Creates the folder that will hold the partial file, with missing parents.
void createParentFolder(const QString &filePath);

// Renames the finished partial file to the target; the target comes into being only here.
void promotePartial(const QString &partialPath, const QString &targetPath);

// Opens a partial or segment file for writing: appending to what an earlier run left, or
// created empty. Unbuffered: every write goes straight to the file.
void openForWriting(QFile &file, bool append);

// Writes all of the data to an open file; a failure is a FileSystemError with its OS code.
void writeAll(QFile &file, QByteArrayView data);

// Deletes a side file when it is there.
void removeIfPresent(const QString &path);

// The file's length, or 0 when it does not exist.
qint64 sizeOrZero(const QString &path);

} // namespace TargetFiles
