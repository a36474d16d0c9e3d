#include "hls_state_file.h"

#include "download_errors.h"
#include "side_files.h"
#include "strict_json.h"
#include "unique_fd.h"

#include <QFile>

#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <unistd.h>

namespace {

const QString writeFailure = QStringLiteral("Cannot write HLS state");

std::optional<qint64> integerMember(const StrictJson::Members &object, const QString &name, bool required)
{
    const auto value = StrictJson::member(object, name);
    if (!value && !required)
        return std::nullopt;
    if (!value || value->typeId() != QMetaType::LongLong)
        throw FormatError(QStringLiteral("HLS state %1 is not an integer").arg(name));
    return value->toLongLong();
}

void writeAll(int fd, const QByteArray &text, const QString &path)
{
    qsizetype done = 0;
    while (done < text.size()) {
        const ssize_t written = ::write(fd, text.constData() + done, std::size_t(text.size() - done));
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0)
            throw FileSystemError::fromErrno(writeFailure, path);
        done += written;
    }
}

// A fresh file (never through a link left at that name), on the disk when this returns.
void writeDurably(const QString &path, const QByteArray &text)
{
    const QByteArray name = QFile::encodeName(path);
    errno = 0;
    if (::unlink(name.constData()) != 0 && errno != ENOENT)
        throw FileSystemError::fromErrno(writeFailure, path);
    UniqueFd file(::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (file.get() < 0)
        throw FileSystemError::fromErrno(writeFailure, path);
    writeAll(file.get(), text, path);
    if (::fdatasync(file.get()) != 0 || ::close(file.release()) != 0)
        throw FileSystemError::fromErrno(writeFailure, path);
}

} // namespace

HlsState HlsStateFile::read(const QString &path)
{
    QFile file(path);
    errno = 0;
    if (!file.open(QIODevice::ReadOnly))
        throw FileSystemError::fromErrno(QStringLiteral("Cannot read HLS state"), path);
    const auto object = StrictJson::asObject(StrictJson::read(file.readAll()));
    if (!object)
        throw FormatError(QStringLiteral("HLS state is not a JSON object"));
    const auto digest = StrictJson::member(*object, QStringLiteral("playlistSha256"));
    HlsState state;
    state.playlistSha256 = digest ? digest->toString() : QString();
    state.nextSegment = *integerMember(*object, QStringLiteral("nextSegment"), true);
    state.partialLength = integerMember(*object, QStringLiteral("partialLength"), false);
    return state;
}

void HlsStateFile::write(const QString &path, const HlsState &state)
{
    StrictJson::Members members{{QStringLiteral("playlistSha256"), state.playlistSha256},
                                {QStringLiteral("nextSegment"), state.nextSegment}};
    if (state.partialLength)
        members.append({QStringLiteral("partialLength"), *state.partialLength});
    const QString pending = temporaryPathOf(path);
    try {
        writeDurably(pending, StrictJson::write(QVariant::fromValue(members)));
        errno = 0;
        if (::rename(QFile::encodeName(pending).constData(), QFile::encodeName(path).constData()) != 0)
            throw FileSystemError::fromErrno(writeFailure, path);
    } catch (const FileSystemError &) {
        ::unlink(QFile::encodeName(pending).constData());
        throw;
    }
}

QString HlsStateFile::temporaryPathOf(const QString &path)
{
    // The state file's own name plus the rest of the pending suffix, so the clean-up finds it.
    return path + SideFile::statePending.mid(SideFile::state.size());
}
