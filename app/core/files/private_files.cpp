#include "files/private_files.h"

#include "engine/download_errors.h"
#include "files/unique_fd.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

void PrivateFiles::createFolder(const QString &folder, const QString &failure)
{
    const QString absolute = QDir(folder).absolutePath();
    if (QFileInfo(absolute).isDir())
        return;
    // Parents first: each level that is missing is made by us and so made private.
    const QString parent = QFileInfo(absolute).absolutePath();
    if (parent != absolute)
        createFolder(parent, failure);
    errno = 0;
    if (::mkdir(QFile::encodeName(absolute).constData(), 0700) != 0 && errno != EEXIST)
        throw FileSystemError::fromErrno(failure, absolute);
}

void PrivateFiles::restrictFolder(const QString &folder)
{
    struct stat info{};
    const QByteArray name = QFile::encodeName(folder);
    if (::lstat(name.constData(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::getuid())
        return;
    if ((info.st_mode & 0077) != 0)
        ::chmod(name.constData(), info.st_mode & 0700);
}

void PrivateFiles::restrictFile(const QString &path, const QString &failure)
{
    errno = 0;
    // Never follows a link someone put in its place.
    UniqueFd file(::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (file.get() < 0)
        throw FileSystemError::fromErrno(failure, path);
    struct stat info{};
    if (::fstat(file.get(), &info) == 0 && (info.st_mode & 0077) != 0 && ::fchmod(file.get(), 0600) != 0)
        throw FileSystemError::fromErrno(failure, path);
}
