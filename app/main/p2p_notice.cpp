#include "p2p_notice.h"
#include "files/private_files.h"

#include "engine/download_errors.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>

namespace {

QString noticePath(const QString &supportFolder)
{
    return QDir(supportFolder).filePath(P2pNotice::fileName);
}

} // namespace

bool P2pNotice::isAcknowledged(const QString &supportFolder)
{
    return QFileInfo::exists(noticePath(supportFolder));
}

void P2pNotice::acknowledge(const QString &supportFolder)
{
    PrivateFiles::createFolder(supportFolder, QStringLiteral("Cannot create the application-support folder."));
    const QString path = noticePath(supportFolder);
    // QSaveFile writes beside the file and syncs it to disk before the rename.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner) ||
        file.write("acknowledged") < 0 || !file.commit())
        throw FileSystemError(QStringLiteral("Cannot write the peer-to-peer notice file: ") + file.errorString(),
                              path);
}
