#include "session_lock.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#include <utility>

namespace {

[[noreturn]] void fail(const QString &path, int error)
{
    throw SessionLock::Failure(QStringLiteral("the session lock %1 cannot be taken: %2")
                                   .arg(path, QString::fromLocal8Bit(std::strerror(error)))
                                   .toStdString());
}

} // namespace

SessionLock::SessionLock(const QString &folder)
{
    const QString path = QDir(folder).filePath(fileName);
    // Close-on-exec: a child process (a download worker) must not inherit, and so keep, the lock.
    m_descriptor = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (m_descriptor < 0)
        fail(path, errno);
    int result;
    do {
        result = ::flock(m_descriptor, LOCK_EX | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    if (result == 0) {
        m_held = true;
    } else if (errno != EWOULDBLOCK) {
        const int error = errno;
        ::close(m_descriptor);
        m_descriptor = -1;
        fail(path, error);
    }
}

SessionLock::SessionLock(SessionLock &&other) noexcept
    : m_descriptor(std::exchange(other.m_descriptor, -1))
    , m_held(std::exchange(other.m_held, false))
{
}

SessionLock::~SessionLock()
{
    if (m_descriptor >= 0)
        ::close(m_descriptor);
}
