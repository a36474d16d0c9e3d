#include "handoff/browser_handoff.h"

#include "engine/download_errors.h"
#include "files/unique_fd.h"
#include "links/link_router.h"
#include "files/strict_json.h"

#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

#include <cerrno>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString extension = QStringLiteral(".veltload");
const QString handoffKind = QStringLiteral("net.veltridge.download.handoff");
constexpr qsizetype maxFileBytes = 8192;
constexpr qsizetype maxSourceLength = 8193;
constexpr qsizetype maxDisplayNameLength = 511;

[[noreturn]] void invalidFile()
{
    throw FormatError(QStringLiteral("Invalid handoff file"));
}

// Reads up to limit bytes, fewer only at the end of the file.
QByteArray readAtMost(int fd, qsizetype limit, const QString &path)
{
    QByteArray bytes(limit, Qt::Uninitialized);
    qsizetype done = 0;
    while (done < limit) {
        const ssize_t count = ::read(fd, bytes.data() + done, std::size_t(limit - done));
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            throw FileSystemError::fromErrno(QStringLiteral("Cannot read the handoff file."), path);
        if (count == 0)
            break;
        done += count;
    }
    bytes.truncate(done);
    return bytes;
}

void requireSmallRegularFile(const struct stat &status)
{
    if (!S_ISREG(status.st_mode) || status.st_size > maxFileBytes)
        invalidFile();
}

// The size is checked before the file is opened, and again on the opened file in case
// another file took its place; never more than one byte past the limit is read, so a file
// that grows meanwhile is still refused. Only a regular file is read, and it is opened
// without blocking, so a pipe left at that name cannot stall the application.
QByteArray readBoundedFile(const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat status {};
    if (::stat(name.constData(), &status) != 0)
        throw FileSystemError::fromErrno(QStringLiteral("Cannot read the handoff file."), path);
    requireSmallRegularFile(status);
    const UniqueFd file(::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (file.get() < 0)
        throw FileSystemError::fromErrno(QStringLiteral("Cannot open the handoff file."), path);
    if (::fstat(file.get(), &status) != 0)
        throw FileSystemError::fromErrno(QStringLiteral("Cannot read the handoff file."), path);
    requireSmallRegularFile(status);
    const QByteArray bytes = readAtMost(file.get(), maxFileBytes + 1, path);
    if (bytes.size() > maxFileBytes)
        invalidFile();
    return bytes;
}

void requireUtf8(const QByteArray &bytes)
{
    // Stateless: a sequence cut off at the end of the file counts as an error too.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    static_cast<void>(QString(decoder.decode(bytes)));
    if (decoder.hasError())
        throw FormatError(QStringLiteral("Invalid UTF-8 in handoff file"));
}

bool isVersionOne(const QVariant &value)
{
    if (value.typeId() == QMetaType::LongLong)
        return value.toLongLong() == 1;
    if (value.typeId() == QMetaType::Double)
        return value.toDouble() == 1.0;
    return false;
}

bool isString(const std::optional<QVariant> &value)
{
    return value && value->typeId() == QMetaType::QString;
}

StrictJson::Members payloadOf(const QVariant &document)
{
    const auto object = StrictJson::asObject(document);
    if (!object)
        throw FormatError(QStringLiteral("Invalid handoff payload"));
    const auto kind = StrictJson::member(*object, u"kind");
    const auto version = StrictJson::member(*object, u"version");
    if (!isString(kind) || kind->toString() != handoffKind || !version || !isVersionOne(*version))
        throw FormatError(QStringLiteral("Invalid handoff payload"));
    return *object;
}

bool isLengthBetween(const QString &text, qsizetype least, qsizetype most)
{
    return text.size() >= least && text.size() <= most;
}

bool isAcceptableName(const QString &name)
{
    return isLengthBetween(name, 1, maxDisplayNameLength) && name != QLatin1String(".")
        && name != QLatin1String("..") && !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\'));
}

BrowserHandoff fieldsOf(const StrictJson::Members &payload)
{
    const auto source = StrictJson::member(payload, u"source");
    const auto displayName = StrictJson::member(payload, u"displayName");
    if (!isString(source) || !isLengthBetween(source->toString(), 1, maxSourceLength) || !isString(displayName)
        || !isAcceptableName(displayName->toString()))
        throw FormatError(QStringLiteral("Invalid handoff fields"));
    return BrowserHandoff{source->toString(), displayName->toString()};
}

// A link no engine takes is refused here, before the dialog opens for it.
void requireRoutableLink(const QString &source)
{
    LinkRouter::route(source);
}

} // namespace

QCoro::Task<BrowserHandoff> BrowserHandoff::read(QString path)
{
    if (!QFileInfo(path).fileName().toLower().endsWith(extension))
        invalidFile();
    // At most 8 KiB of a local file: read in place rather than on another thread.
    const QByteArray bytes = readBoundedFile(path);
    requireUtf8(bytes);
    const BrowserHandoff handoff = fieldsOf(payloadOf(StrictJson::read(bytes)));
    requireRoutableLink(handoff.source);
    co_return handoff;
}
