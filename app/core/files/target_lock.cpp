#include "files/target_lock.h"

#include "engine/download_errors.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

// Whether the locked descriptor is still the file at the path: a holder that let go deletes
// the file, and a lock taken on a deleted file claims nothing.
bool isStillThere(int fd, const QString &path)
{
    struct stat held {};
    struct stat named {};
    if (::fstat(fd, &held) != 0 || ::lstat(QFile::encodeName(path).constData(), &named) != 0)
        return false;
    return held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

} // namespace

QString TargetLock::lockPathFor(const QString &targetPath)
{
    QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (folder.isEmpty())
        folder = QDir::tempPath();
    const QByteArray key = QFile::encodeName(QFileInfo(targetPath).absoluteFilePath());
    const QString digest = QString::fromLatin1(QCryptographicHash::hash(key, QCryptographicHash::Sha256).toHex().left(40));
    return QDir(folder).filePath(QStringLiteral("veltridge-target-%1.lock").arg(digest));
}

std::optional<TargetLock> TargetLock::tryTake(const QString &targetPath)
{
    const QString path = lockPathFor(targetPath);
    for (;;) {
        errno = 0;
        // Private to this user; never follows a link someone placed there.
        const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0)
            throw FileSystemError::fromErrno(QStringLiteral("Cannot open the download's lock file"), path);
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int error = errno;
            ::close(fd);
            if (error == EWOULDBLOCK)
                return std::nullopt;
            errno = error;
            throw FileSystemError::fromErrno(QStringLiteral("Cannot lock the download's lock file"), path);
        }
        if (isStillThere(fd, path))
            return TargetLock(fd, path);
        // The holder before us let go and deleted the file between our open and our lock.
        ::close(fd);
    }
}

TargetLock::TargetLock(TargetLock &&other) noexcept
    : m_fd(std::exchange(other.m_fd, -1)), m_path(std::move(other.m_path))
{
}

TargetLock &TargetLock::operator=(TargetLock &&other) noexcept
{
    std::swap(m_fd, other.m_fd);
    std::swap(m_path, other.m_path);
    return *this;
}

TargetLock::~TargetLock()
{
    if (m_fd < 0)
        return;
    // Deleted while still held: whoever opened it meanwhile finds it gone once locked, and
    // opens the path afresh.
    ::unlink(QFile::encodeName(m_path).constData());
    ::close(m_fd);
}
