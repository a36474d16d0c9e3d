#include "target_lock.h"

#include "download_errors.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#include <utility>

namespace {

QString lockPathFor(const QString &targetPath)
{
    QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (folder.isEmpty())
        folder = QDir::tempPath();
    const QByteArray key = QFile::encodeName(QFileInfo(targetPath).absoluteFilePath());
    const QString digest = QString::fromLatin1(QCryptographicHash::hash(key, QCryptographicHash::Sha256).toHex().left(40));
    return QDir(folder).filePath(QStringLiteral("veltridge-target-%1.lock").arg(digest));
}

} // namespace

std::optional<TargetLock> TargetLock::tryTake(const QString &targetPath)
{
    const QString path = lockPathFor(targetPath);
    errno = 0;
    // Private to this user; never follows a link someone placed there.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        throw FileSystemError::fromErrno(QStringLiteral("Cannot open the download's lock file"), path);
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
        return TargetLock(fd);
    const int error = errno;
    ::close(fd);
    if (error == EWOULDBLOCK)
        return std::nullopt;
    errno = error;
    throw FileSystemError::fromErrno(QStringLiteral("Cannot lock the download's lock file"), path);
}

TargetLock::TargetLock(TargetLock &&other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}

TargetLock &TargetLock::operator=(TargetLock &&other) noexcept
{
    std::swap(m_fd, other.m_fd);
    return *this;
}

TargetLock::~TargetLock()
{
    if (m_fd >= 0)
        ::close(m_fd);
}
