#include "metalink_adapter.h"

#include "http_url.h"
#include "metalink_descriptor.h"
#include "metalink_descriptor_read.h"

#include <QRegularExpression>

namespace {

// The whole resource's size as a range probe's answer states it: the total of "bytes 0-0/N",
// or the length of a 200 answer that ignored the range.
std::optional<qint64> totalSizeOf(const HttpResponse &response)
{
    if (response.status() == 200)
        return response.declaredLength();
    static const QRegularExpression wholeSize(QStringLiteral("^bytes \\d+-\\d+/(\\d+)$"));
    const auto match = wholeSize.match(response.header("Content-Range").value_or(QString()));
    bool ok = false;
    const qint64 total = match.hasMatch() ? match.captured(1).toLongLong(&ok) : 0;
    return ok ? std::optional<qint64>(total) : std::nullopt;
}

} // namespace

MetalinkAdapter::MetalinkAdapter(ProtocolAdapter &segmented, HttpClientSettings settings)
    : m_segmented(segmented), m_settings(std::move(settings))
{
}

void MetalinkAdapter::pause(const QString &taskId)
{
    m_pauses.requestPause(taskId);
    m_segmented.pause(taskId);
}

QCoro::Task<> MetalinkAdapter::download(TaskPtr task, ProgressCallback progress)
{
    // One set of pause rules over the whole run, so a pause during a probe (which only makes
    // that mirror count as unavailable) still stops the run before the transfer.
    QCoro::Task<> run = runUnderPauseRules(m_pauses, task->id, [this, task, progress] { return _run(task, progress); });
    co_await run;
}

QCoro::Task<> MetalinkAdapter::_run(TaskPtr task, ProgressCallback progress)
{
    // A task that has its mirror already goes straight to the transfer.
    if (!task->resolvedSource) {
        QCoro::Task<> resolving = _resolve(task, progress);
        co_await resolving;
    }
    m_pauses.throwIfPauseRequested(task->id);
    QCoro::Task<> transfer = m_segmented.download(task, progress);
    co_await transfer;
}

QCoro::Task<> MetalinkAdapter::_resolve(TaskPtr task, ProgressCallback progress)
{
    QCoro::Task<QString> reading = _readDescriptor(task);
    const QString text = co_await reading;
    m_pauses.throwIfPauseRequested(task->id);
    const MetalinkDescriptor descriptor = MetalinkDescriptor::parse(text);

    const bool secureOnly = HttpUrl::isHttps(QUrl(task->source));
    std::optional<QUrl> chosen;
    for (const MetalinkDescriptor::Mirror &mirror : descriptor.mirrors) {
        if (secureOnly && !HttpUrl::isHttps(mirror.url))
            continue;
        QCoro::Task<bool> probing = _mirrorAvailable(task->id, mirror.url, descriptor.size);
        if (co_await probing) {
            chosen = mirror.url;
            break;
        }
    }
    if (!chosen) {
        // A pause breaks the probe it lands in, which then counts as unavailable: when that
        // leaves no mirror, the run was paused, not refused.
        m_pauses.throwIfPauseRequested(task->id);
        throw StateError(QStringLiteral("No available secure Metalink mirror."));
    }

    task->resolvedSource = chosen->toString();
    if (!task->checksumExpected) {
        if (const auto digest = descriptor.preferredDigest()) {
            task->checksumAlgorithm = digest->algorithm;
            task->checksumExpected = digest->hex;
        }
    }
    progress(*task);
}

std::shared_ptr<HttpClient> MetalinkAdapter::_registeredClient(const QString &taskId, HttpClientSettings settings)
{
    auto client = std::make_shared<HttpClient>(settings);
    m_pauses.registerClosable(taskId, client);
    return client;
}

QCoro::Task<QString> MetalinkAdapter::_readDescriptor(TaskPtr task)
{
    const QUrl url(task->source);
    if (!url.isValid())
        throw FormatError(QStringLiteral("Invalid Metalink source: %1").arg(task->source));
    HttpUrl::requireHttpOrHttps(url, QStringLiteral("Metalink descriptor must use HTTP or HTTPS."));

    const auto client = _registeredClient(task->id, m_settings);
    QCoro::Task<QString> reading = readMetalinkDescriptor(*client, url);
    co_return co_await reading;
}

QCoro::Task<bool> MetalinkAdapter::_mirrorAvailable(QString taskId, QUrl url, std::optional<qint64> expectedSize)
{
    HttpClientSettings settings = m_settings;
    settings.timeout = probeTimeout;
    const auto client = _registeredClient(taskId, settings);
    const auto response = client->get(url, {{"Range", "bytes=0-0"}});
    try {
        co_await response->headers();
    } catch (const NetworkError &) {
        co_return false;
    } catch (const HttpError &) {
        co_return false;
    } catch (const StateError &) {
        co_return false; // a secure mirror that redirects to plain HTTP
    }
    const int status = response->status();
    if (status != 200 && status != 206)
        co_return false;
    // A mirror that holds a file of another size than the descriptor names serves another
    // file; without a digest nothing else would notice.
    const std::optional<qint64> total = totalSizeOf(*response);
    co_return !expectedSize || !total || *total == *expectedSize;
}
