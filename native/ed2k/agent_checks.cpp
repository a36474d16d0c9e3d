#include "agent_checks.h"

#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <cstring>

#include <sys/stat.h>

namespace ed2kagent {

namespace {

ed2k::Error folderError(const QString &path, int error)
{
    return ed2k::Error{QStringLiteral("cannot create staging folder %1: %2")
                           .arg(path, QString::fromLocal8Bit(std::strerror(error)))};
}

} // namespace

ed2k::Result<> createStagingFolder(const QString &path)
{
    if (path.isEmpty())
        return ed2k::Error{QStringLiteral("cannot create staging folder: empty path")};
    const QString absolute = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    // Each missing folder from the top down, so that every one we create gets mode 0700.
    QStringList missing;
    for (QString at = absolute; !QFileInfo(at).isDir(); at = QFileInfo(at).path()) {
        if (QFileInfo::exists(at))
            return folderError(at, ENOTDIR);
        missing.prepend(at);
        if (at == QFileInfo(at).path())
            break;
    }
    for (const QString &folder : missing) {
        if (::mkdir(QFile::encodeName(folder).constData(), 0700) != 0 && errno != EEXIST)
            return folderError(folder, errno);
        if (!QFileInfo(folder).isDir())
            return folderError(folder, ENOTDIR);
    }
    return {};
}

} // namespace ed2kagent
