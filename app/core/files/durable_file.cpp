#include "files/durable_file.h"

#include "engine/download_errors.h"
#include "files/unique_fd.h"

#include <QFile>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace {

void writeAll(int fd, const QByteArray &text, const QString &failure, const QString &path)
{
    qsizetype done = 0;
    while (done < text.size()) {
        const ssize_t written = ::write(fd, text.constData() + done, std::size_t(text.size() - done));
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0)
            throw FileSystemError::fromErrno(failure, path);
        done += written;
    }
}

void writeFresh(const QString &path, const QByteArray &text, const DurableFile::Wording &wording)
{
    const QByteArray name = QFile::encodeName(path);
    errno = 0;
    if (::unlink(name.constData()) != 0 && errno != ENOENT)
        throw FileSystemError::fromErrno(wording.clearPending, path);
    UniqueFd file(::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (file.get() < 0)
        throw FileSystemError::fromErrno(wording.create, path);
    writeAll(file.get(), text, wording.write, path);
    if (::fdatasync(file.get()) != 0)
        throw FileSystemError::fromErrno(wording.flush, path);
    if (::close(file.release()) != 0)
        throw FileSystemError::fromErrno(wording.write, path);
}

} // namespace

void DurableFile::replace(const QString &path, const QString &pending, const QByteArray &text, const Wording &wording)
{
    try {
        writeFresh(pending, text, wording);
        errno = 0;
        if (::rename(QFile::encodeName(pending).constData(), QFile::encodeName(path).constData()) != 0)
            throw FileSystemError::fromErrno(wording.rename, path);
    } catch (const FileSystemError &) {
        ::unlink(QFile::encodeName(pending).constData());
        throw;
    }
}
