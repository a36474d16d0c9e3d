#include "http_client.h"

#include "download_errors.h"

#include "wakeup.h"

namespace {

const char *const downgradeProperty = "veltridgeDowngradeRefused";

bool isDowngrade(const QUrl &from, const QUrl &to)
{
    return from.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0 &&
           to.scheme().compare(QLatin1String("http"), Qt::CaseInsensitive) == 0;
}

} // namespace

// Wakes the coroutine that waits on a reply whenever anything happens to it.
class ReplyEvents : public Wakeup
{
public:
    explicit ReplyEvents(QNetworkReply *reply)
    {
        const auto wakeUp = [this] { wake(); };
        connect(reply, &QNetworkReply::metaDataChanged, this, wakeUp);
        connect(reply, &QIODevice::readyRead, this, wakeUp);
        connect(reply, &QNetworkReply::finished, this, wakeUp);
        connect(reply, &QNetworkReply::redirected, this, wakeUp);
    }
};

namespace {

[[noreturn]] void throwReplyError(QNetworkReply *reply)
{
    if (reply->property(downgradeProperty).toBool())
        throw StateError(QStringLiteral("HTTPS to HTTP redirect refused."));
    const QString url = reply->request().url().toString();
    const QString text = reply->errorString();
    switch (reply->error()) {
    case QNetworkReply::SslHandshakeFailedError:
        throw TlsError(text);
    case QNetworkReply::TooManyRedirectsError:
    case QNetworkReply::ProtocolFailure:
    case QNetworkReply::ProtocolUnknownError:
    case QNetworkReply::ProtocolInvalidOperationError:
        throw HttpError(text, url);
    default:
        throw NetworkError(text);
    }
}

int httpStatusOf(const QNetworkReply *reply)
{
    return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
}

bool isRedirectStatus(int status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Headers of the final response are in: a status that is not a redirect being followed.
bool hasFinalHeaders(const QNetworkReply *reply)
{
    const int status = httpStatusOf(reply);
    return status > 0 && !(isRedirectStatus(status) && reply->hasRawHeader("Location"));
}

} // namespace

HttpClient::HttpClient(const HttpClientSettings &settings)
    : m_settings(settings), m_manager(std::make_unique<QNetworkAccessManager>())
{
    m_manager->setRedirectPolicy(QNetworkRequest::UserVerifiedRedirectPolicy);
    m_manager->setTransferTimeout(int(settings.timeout.count()));
}

HttpClient::~HttpClient()
{
    close();
}

std::unique_ptr<HttpResponse> HttpClient::get(const QUrl &url, const QList<std::pair<QByteArray, QByteArray>> &headers)
{
    QNetworkRequest request(url);
    // Ranges, lengths, resume offsets and checksums all refer to the resource's own bytes.
    request.setRawHeader("Accept-Encoding", "identity");
    for (const auto &[name, value] : headers)
        request.setRawHeader(name, value);
    request.setMaximumRedirectsAllowed(m_settings.maxRedirects);
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    if (m_settings.tls)
        request.setSslConfiguration(*m_settings.tls);

    QNetworkReply *reply = m_manager->get(request);
    reply->setReadBufferSize(m_settings.readBufferSize);
    // Checked at every hop, so no plaintext request follows an encrypted one.
    QObject::connect(reply, &QNetworkReply::redirected, reply, [reply](const QUrl &target) {
        const QUrl from = reply->url();
        if (isDowngrade(from, target) || reply->property(downgradeProperty).toBool()) {
            reply->setProperty(downgradeProperty, true);
            QMetaObject::invokeMethod(reply, &QNetworkReply::abort, Qt::QueuedConnection);
            return;
        }
        emit reply->redirectAllowed();
    });
    if (m_closed)
        QMetaObject::invokeMethod(reply, &QNetworkReply::abort, Qt::QueuedConnection);
    return std::make_unique<HttpResponse>(reply);
}

void HttpClient::close()
{
    m_closed = true;
    const auto replies = m_manager->findChildren<QNetworkReply *>();
    for (QNetworkReply *reply : replies) {
        if (reply->isRunning())
            reply->abort();
    }
}

HttpResponse::HttpResponse(QNetworkReply *reply) : m_reply(reply), m_events(std::make_unique<ReplyEvents>(reply)) {}

HttpResponse::~HttpResponse() = default;

QCoro::Task<> HttpResponse::headers()
{
    while (!m_reply->isFinished() && !hasFinalHeaders(m_reply))
        co_await m_events->wait();
    // An HTTP status (also 4xx and 5xx) is an answer for the engine to judge; anything else
    // that ended the request is a transport failure.
    if (m_reply->isFinished() && m_reply->error() != QNetworkReply::NoError && !hasFinalHeaders(m_reply))
        throwReplyError(m_reply);
}

QCoro::Task<QByteArray> HttpResponse::nextChunk()
{
    for (;;) {
        if (m_reply->bytesAvailable() > 0)
            co_return m_reply->read(m_reply->bytesAvailable());
        if (m_reply->isFinished())
            break;
        co_await m_events->wait();
    }
    const auto error = m_reply->error();
    if (error == QNetworkReply::NoError)
        co_return QByteArray();
    // A connection closed before the declared length is a short body; the engines' size
    // checks say so. Without a declared length the end cannot be told from a break.
    if (error == QNetworkReply::RemoteHostClosedError && declaredLength() &&
        !m_reply->property(downgradeProperty).toBool())
        co_return QByteArray();
    throwReplyError(m_reply);
}

int HttpResponse::status() const
{
    return httpStatusOf(m_reply);
}

std::optional<QString> HttpResponse::header(const QByteArray &name) const
{
    if (!m_reply->hasRawHeader(name))
        return std::nullopt;
    return QString::fromLatin1(m_reply->rawHeader(name));
}

std::optional<qint64> HttpResponse::declaredLength() const
{
    const QVariant length = m_reply->header(QNetworkRequest::ContentLengthHeader);
    if (!length.isValid())
        return std::nullopt;
    bool ok = false;
    const qint64 value = length.toLongLong(&ok);
    return ok && value >= 0 ? std::optional<qint64>(value) : std::nullopt;
}

QString HttpResponse::url() const
{
    return m_reply->url().toString();
}


QCoro::Task<QByteArray> readLimitedBody(HttpResponse &response, qint64 limit, QString tooLargeMessage)
{
    QByteArray body;
    for (;;) {
        QCoro::Task<QByteArray> reading = response.nextChunk();
        const QByteArray chunk = co_await reading;
        if (chunk.isEmpty())
            co_return body;
        body += chunk;
        if (body.size() > limit)
            throw StateError(tooLargeMessage);
    }
}
