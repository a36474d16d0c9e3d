#include "hls_adapter.h"

#include "checksum_check.h"
#include "hls_playlist.h"
#include "http_url.h"
#include "side_files.h"
#include "strict_json.h"
#include "target_files.h"

#include <QCoroTimer>
#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <unistd.h>

using namespace std::chrono_literals;

namespace {

struct ResumeState
{
    QString playlistSha256;
    qint64 nextSegment = 0;
};

ResumeState readState(const QString &path)
{
    QFile file(path);
    errno = 0;
    if (!file.open(QIODevice::ReadOnly))
        throw FileSystemError::fromErrno(QStringLiteral("Cannot read HLS state"), path);
    const auto object = StrictJson::asObject(StrictJson::read(file.readAll()));
    if (!object)
        throw FormatError(QStringLiteral("HLS state is not a JSON object"));
    const auto digest = StrictJson::member(*object, QStringLiteral("playlistSha256"));
    const auto next = StrictJson::member(*object, QStringLiteral("nextSegment"));
    if (!next || next->typeId() != QMetaType::LongLong)
        throw FormatError(QStringLiteral("HLS state nextSegment is not an integer"));
    return {digest ? digest->toString() : QString(), next->toLongLong()};
}

// Written whole through a temporary file and a rename, synced, after each segment.
void writeState(const QString &path, const ResumeState &state)
{
    const StrictJson::Members members{{QStringLiteral("playlistSha256"), state.playlistSha256},
                                      {QStringLiteral("nextSegment"), state.nextSegment}};
    QSaveFile file(path);
    errno = 0;
    if (!file.open(QIODevice::WriteOnly))
        throw FileSystemError::fromErrno(QStringLiteral("Cannot write HLS state"), path);
    file.write(StrictJson::write(QVariant::fromValue(members)));
    if (!file.commit())
        throw FileSystemError::fromErrno(QStringLiteral("Cannot write HLS state"), path);
}

// Appends a segment and makes it durable before the state file says it is there.
void appendDurably(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    errno = 0;
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered))
        throw FileSystemError::fromErrno(QStringLiteral("Cannot open partial file"), path);
    TargetFiles::writeAll(file, bytes);
    if (::fsync(file.handle()) != 0)
        throw FileSystemError::fromErrno(QStringLiteral("Cannot flush partial file"), path);
}

qint64 startIndex(const QString &statePath, const QString &partialPath, const QString &digest, qint64 segmentCount)
{
    const bool hasState = QFileInfo::exists(statePath);
    const bool hasPartial = QFileInfo::exists(partialPath);
    if (!hasState) {
        if (hasPartial)
            throw StateError(QStringLiteral("HLS partial file lacks resume state."));
        return 0;
    }
    const ResumeState state = readState(statePath);
    if (state.playlistSha256 != digest || !hasPartial)
        throw StateError(QStringLiteral("HLS playlist changed; resume refused."));
    if (state.nextSegment < 0 || state.nextSegment > segmentCount)
        throw StateError(QStringLiteral("Invalid HLS resume state."));
    return state.nextSegment;
}

} // namespace

HlsAdapter::HlsAdapter(HttpClientSettings settings) : m_settings(std::move(settings)) {}

void HlsAdapter::pause(const QString &taskId)
{
    m_pauses.requestPause(taskId);
}

QCoro::Task<> HlsAdapter::download(TaskPtr task, ProgressCallback progress)
{
    // Only network failures are what closing the client causes here; an HTTP status error
    // stays what it is even while a pause is pending.
    QCoro::Task<> run = runUnderPauseRules(
        m_pauses, task->id, [this, task, progress] { return _transfer(task, progress); },
        PauseBook::ClosedHandleFailures::networkOnly);
    co_await run;
}

QCoro::Task<> HlsAdapter::_transfer(TaskPtr task, ProgressCallback progress)
{
    const QUrl source(task->source);
    if (!source.isValid())
        throw FormatError(QStringLiteral("Invalid HLS source: %1").arg(task->source));
    TargetFiles::ensureTargetAbsent(task->targetPath);
    const QString partialPath = SideFile::pathOf(task->targetPath, SideFile::partial);
    const QString statePath = SideFile::pathOf(task->targetPath, SideFile::state);
    TargetFiles::createParentFolder(partialPath);

    auto client = std::make_shared<HttpClient>(m_settings);
    m_pauses.registerClosable(task->id, client);

    QCoro::Task<MediaPlaylist> resolving = _mediaPlaylist(client, source);
    const MediaPlaylist playlist = co_await resolving;
    const QStringList lines = HlsPlaylist::linesOf(playlist.bytes);
    HlsPlaylist::checkMediaPlaylist(lines);
    const QList<QUrl> segments = HlsPlaylist::segmentsOf(lines, playlist.url);
    const QString digest =
        QString::fromLatin1(QCryptographicHash::hash(playlist.bytes, QCryptographicHash::Sha256).toHex());
    const qint64 start = startIndex(statePath, partialPath, digest, segments.size());

    task->bytesDownloaded = TargetFiles::sizeOrZero(partialPath);
    progress(*task);
    for (qint64 index = start; index < segments.size(); ++index) {
        m_pauses.throwIfPauseRequested(task->id);
        QCoro::Task<QByteArray> fetching = _readSegment(client, segments[index], task->id);
        const QByteArray bytes = co_await fetching;
        m_pauses.throwIfPauseRequested(task->id);
        appendDurably(partialPath, bytes);
        task->bytesDownloaded += bytes.size();
        writeState(statePath, {digest, index + 1});
        progress(*task);
    }

    QCoro::Task<> verifying =
        verifyChecksum(partialPath, task->checksumAlgorithm, task->checksumExpected, ChecksumVariant::stream);
    co_await verifying;
    TargetFiles::promotePartial(partialPath, task->targetPath);
    TargetFiles::removeIfPresent(statePath);
    task->bytesTotal = task->bytesDownloaded;
    progress(*task);
}

QCoro::Task<QByteArray> HlsAdapter::_read(std::shared_ptr<HttpClient> client, QUrl url)
{
    HttpUrl::requireHttpOrHttps(url, QStringLiteral("Only HTTP(S) HLS resources are supported."));
    const auto response = client->get(url);
    co_await response->headers();
    if (response->status() != 200)
        throw HttpError(response->status(), url.toString());
    QCoro::Task<QByteArray> reading =
        readLimitedBody(*response, resourceLimit, QStringLiteral("HLS resource too large for buffered download."));
    co_return co_await reading;
}

QCoro::Task<QByteArray> HlsAdapter::_readSegment(std::shared_ptr<HttpClient> client, QUrl url, QString taskId)
{
    for (int attempt = 1;; ++attempt) {
        std::exception_ptr failure;
        try {
            QCoro::Task<QByteArray> reading = _read(client, url);
            co_return co_await reading;
        } catch (const NetworkError &) {
            failure = std::current_exception();
        } catch (const HttpError &) {
            failure = std::current_exception();
        }
        // A pause closed the client: no point in waiting to try again.
        if (attempt == segmentAttempts || m_pauses.isPauseRequested(taskId))
            std::rethrow_exception(failure);
        co_await QCoro::sleepFor(attempt == 1 ? 1s : 2s);
    }
}

QCoro::Task<HlsAdapter::MediaPlaylist> HlsAdapter::_mediaPlaylist(std::shared_ptr<HttpClient> client, QUrl url)
{
    QCoro::Task<QByteArray> reading = _read(client, url);
    const QByteArray bytes = co_await reading;
    const QStringList lines = HlsPlaylist::linesOf(bytes);
    if (!HlsPlaylist::isMaster(lines))
        co_return MediaPlaylist{url, bytes};
    const QUrl variant = HlsPlaylist::chooseVariant(lines, url);
    QCoro::Task<QByteArray> readingVariant = _read(client, variant);
    const QByteArray variantBytes = co_await readingVariant;
    co_return MediaPlaylist{variant, variantBytes};
}
