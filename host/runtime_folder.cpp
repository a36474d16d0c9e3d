#include "runtime_folder.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace RuntimeFolder {

namespace {

[[noreturn]] void refuse(const QString &path, const QString &reason)
{
    throw Unusable(QStringLiteral("the runtime folder %1 cannot be used: %2").arg(path, reason).toStdString());
}

QString systemReason(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

} // namespace

QString pathFor(const QString &xdgRuntimeDir, uid_t uid, const QString &tempRoot)
{
    if (!xdgRuntimeDir.isEmpty() && QDir::isAbsolutePath(xdgRuntimeDir))
        return QDir(xdgRuntimeDir).filePath(QStringLiteral("veltridge-download"));
    return QDir(tempRoot).filePath(QStringLiteral("veltridge-download-%1").arg(uid));
}

QString currentPath()
{
    return pathFor(qEnvironmentVariable("XDG_RUNTIME_DIR"), geteuid());
}

void makePrivate(const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    if (::mkdir(name.constData(), 0700) != 0 && errno != EEXIST)
        refuse(path, systemReason(errno));

    // Look at what is there without following a link that somebody may have put in its place.
    const int folder = ::open(name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder < 0)
        refuse(path, errno == ELOOP || errno == ENOTDIR ? QStringLiteral("it is not a folder") : systemReason(errno));
    struct stat status {};
    const int statResult = ::fstat(folder, &status);
    const int statError = errno;
    ::close(folder);
    if (statResult != 0)
        refuse(path, systemReason(statError));
    if (status.st_uid != geteuid())
        refuse(path, QStringLiteral("it belongs to another user"));
    if ((status.st_mode & 0077) != 0)
        refuse(path, QStringLiteral("other users have access to it"));
}

} // namespace RuntimeFolder
