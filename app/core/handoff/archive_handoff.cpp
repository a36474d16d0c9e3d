#include "handoff/archive_handoff.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString programName = QStringLiteral("veltridge_archive");

bool isExecutableFile(const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat status {};
    return ::stat(name.constData(), &status) == 0 && S_ISREG(status.st_mode) && ::access(name.constData(), X_OK) == 0;
}

} // namespace

QCoro::Task<std::optional<QString>> ArchiveHandoff::findExecutable()
{
    const QString path = QString::fromLocal8Bit(qgetenv("PATH"));
    for (const QString &entry : path.split(QDir::listSeparator())) {
        if (entry.isEmpty() || !QDir::isAbsolutePath(entry))
            continue;
        const QString candidate = QDir::cleanPath(QDir(entry).filePath(programName));
        if (isExecutableFile(candidate))
            co_return candidate;
    }
    co_return std::nullopt;
}

QCoro::Task<bool> ArchiveHandoff::open(QString filePath)
{
    const QFileInfo file(filePath);
    if (!file.isFile())
        co_return false;
    // Resolved before the search: the program runs in its own folder, where a relative
    // path would name some other file.
    const QString absolutePath = file.absoluteFilePath();
    QCoro::Task<std::optional<QString>> search = findExecutable();
    const std::optional<QString> program = co_await search;
    if (!program)
        co_return false;
    co_return QProcess::startDetached(*program, {absolutePath}, QFileInfo(*program).absolutePath());
}
