#include "files/target_files.h"

#include "engine/download_errors.h"

#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>

#if defined(Q_OS_LINUX)
#include <fcntl.h>
#endif

namespace {

// Renames without ever replacing what is at the target. Fails with errno EEXIST when
// something is there, also when it appeared after the caller last looked.
int renameWithoutReplacing(const QByteArray &from, const QByteArray &to)
{
#if defined(Q_OS_LINUX) && defined(RENAME_NOREPLACE)
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0)
        return 0;
    // Some file systems cannot rename without replacing; they fall back to the plain rename
    // below, guarded by the caller's check.
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
        return -1;
#endif
    // On Windows the C library's rename never replaces an existing file.
    return std::rename(from.constData(), to.constData());
}

// The file system sees a path only up to its first NUL: such a path names another file than
// the one that was checked, so it never reaches the file system.
void refuseCutPath(const QString &path)
{
    if (path.contains(QChar(0)))
        throw FormatError(QStringLiteral("Invalid file path"));
}

} // namespace

void TargetFiles::ensureTargetAbsent(const QString &targetPath, const QString &message)
{
    refuseCutPath(targetPath);
    // exists() follows links; a dangling link or junction still occupies the name.
    const QFileInfo info(targetPath);
    if (info.exists() || info.isSymLink() || info.isJunction())
        throw StateError(message);
}

void TargetFiles::createParentFolder(const QString &filePath)
{
    refuseCutPath(filePath);
    const QString folder = QFileInfo(filePath).absolutePath();
    errno = 0;
    if (!QDir().mkpath(folder))
        throw FileSystemError::fromErrno(QStringLiteral("Cannot create folder"), folder);
}

void TargetFiles::promotePartial(const QString &partialPath, const QString &targetPath)
{
    // Refuse to replace anything that appeared at the target meanwhile.
    refuseCutPath(partialPath);
    ensureTargetAbsent(targetPath);
    const QByteArray from = QFile::encodeName(partialPath);
    const QByteArray to = QFile::encodeName(targetPath);
    errno = 0;
    if (renameWithoutReplacing(from, to) == 0)
        return;
    if (errno == EEXIST)
        throw StateError(targetExistsMessage);
    throw FileSystemError::fromErrno(QStringLiteral("Cannot rename partial file to target"), targetPath);
}

void TargetFiles::openForWriting(QFile &file, bool append)
{
    refuseCutPath(file.fileName());
    errno = 0;
    const auto mode = QIODevice::WriteOnly | QIODevice::Unbuffered | (append ? QIODevice::Append : QIODevice::Truncate);
    if (!file.open(mode))
        throw FileSystemError::fromErrno(QStringLiteral("Cannot open file"), file.fileName());
}

void TargetFiles::removeIfPresent(const QString &path)
{
    errno = 0;
    if (QFileInfo::exists(path) && !QFile::remove(path))
        throw FileSystemError::fromErrno(QStringLiteral("Cannot delete file"), path);
}

void TargetFiles::writeAll(QFile &file, QByteArrayView data)
{
    qint64 written = 0;
    while (written < data.size()) {
        errno = 0;
        const qint64 count = file.write(data.data() + written, data.size() - written);
        if (count <= 0)
            throw FileSystemError::fromErrno(QStringLiteral("Cannot write file"), file.fileName());
        written += count;
    }
}

qint64 TargetFiles::sizeOrZero(const QString &path)
{
    const QFileInfo info(path);
    return info.exists() ? info.size() : 0;
}
