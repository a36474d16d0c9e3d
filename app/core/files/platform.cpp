#include "files/platform.h"

#include <QDir>
#include <QStandardPaths>

QString Platform::appSupportFolder()
{
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    return QDir(base).filePath(QStringLiteral("net.veltridge/VELTRIDGE Download"));
}

std::optional<QString> Platform::userFolder(UserFolder kind)
{
    QStandardPaths::StandardLocation location = QStandardPaths::DownloadLocation;
    if (kind == UserFolder::documents)
        location = QStandardPaths::DocumentsLocation;
    else if (kind == UserFolder::movies)
        location = QStandardPaths::MoviesLocation;
    const QString path = QStandardPaths::writableLocation(location);
    if (path.isEmpty())
        return std::nullopt;
    return path;
}
