#include "target_files.h"

#include "download_errors.h"

#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>

void TargetFiles::ensureTargetAbsent(const QString &targetPath, const QString &message)
{
    if (QFileInfo::exists(targetPath) || QFileInfo(targetPath).isSymLink())
        throw StateError(message);
}

void TargetFiles::createParentFolder(const QString &filePath)
{
    const QString folder = QFileInfo(filePath).absolutePath();
    errno = 0;
    if (!QDir().mkpath(folder))
        throw FileSystemError::fromErrno(QStringLiteral("Cannot create folder"), folder);
}

void TargetFiles::promotePartial(const QString &partialPath, const QString &targetPath)
{
    // Refuse to replace anything that appeared at the target meanwhile.
    ensureTargetAbsent(targetPath);
    const QByteArray from = QFile::encodeName(partialPath);
    const QByteArray to = QFile::encodeName(targetPath);
    if (std::rename(from.constData(), to.constData()) != 0)
        throw FileSystemError::fromErrno(QStringLiteral("Cannot rename partial file to target"), targetPath);
}
