#include "http_client.h"

#include "download_errors.h"
#include "http_url.h"

#include "wakeup.h"

namespace {

bool isDowngrade(const QUrl &from, const QUrl &to)
{
    return HttpUrl::isHttps(from) && HttpUrl::isHttp(to);
}

bool isRedirectStatus(int status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

} // namespace

// Wakes the coroutine that waits on a reply whenever anything happens to it.
class ReplyEvents : public Wakeup
{
public:
    void watch(QNetworkReply *reply)
    {
        const auto wakeUp = [this] { wake(); };
        connect(reply, &QNetworkReply::metaDataChanged, this, wakeUp);
        connect(reply, &QIODevice::readyRead, this, wakeUp);
        connect(reply, &QNetworkReply::finished, this, wakeUp);
    }
};

namespace {

[[noreturn]] void throwReplyError(QNetworkReply *reply)
{
    const QString url = reply->url().toString();
    const QString text = reply->errorString();
    switch (reply->error()) {
    case QNetworkReply::SslHandshakeFailedError:
        throw TlsError(text);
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

} // namespace

HttpClient::HttpClient(const HttpClientSettings &settings)
    : m_settings(settings), m_manager(std::make_unique<QNetworkAccessManager>())
{
    // Redirects are followed by HttpResponse, hop by hop.
    m_manager->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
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
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    if (m_settings.tls)
        request.setSslConfiguration(*m_settings.tls);
    auto response = std::make_unique<HttpResponse>(m_manager.get(), request, m_settings);
    if (m_closed)
        close();
    return response;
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

HttpResponse::HttpResponse(QNetworkAccessManager *manager, QNetworkRequest request, const HttpClientSettings &settings)
    : m_manager(manager), m_request(std::move(request)), m_redirectsLeft(settings.maxRedirects),
      m_readBufferSize(settings.readBufferSize),
      m_events(std::make_unique<ReplyEvents>())
{
    send(m_request.url());
}

HttpResponse::~HttpResponse()
{
    if (m_reply && m_reply->isRunning())
        m_reply->abort();
}

void HttpResponse::send(const QUrl &url)
{
    QNetworkRequest request = m_request;
    request.setUrl(url);
    m_reply = m_manager->get(request);
    // Bounded: the client stops reading from the network while this much waits unread, so
    // memory stays flat whatever the size of the body.
    m_reply->setReadBufferSize(m_readBufferSize);
    m_events->watch(m_reply);
}

bool HttpResponse::followRedirect()
{
    if (!isRedirectStatus(status()) || !m_reply->hasRawHeader("Location"))
        return false;
    const QUrl from = m_reply->url();
    const QUrl target = from.resolved(QUrl(QString::fromLatin1(m_reply->rawHeader("Location"))));
    if (isDowngrade(from, target))
        throw StateError(QStringLiteral("HTTPS to HTTP redirect refused."));
    if (m_redirectsLeft-- <= 0)
        throw HttpError(QStringLiteral("Too many redirects"), target.toString());
    QPointer<QNetworkReply> previous = m_reply;
    send(target);
    previous->abort(); // its body is of no interest
    previous->deleteLater();
    return true;
}

QCoro::Task<> HttpResponse::headers()
{
    for (;;) {
        while (m_reply && !m_reply->isFinished() && status() == 0)
            co_await m_events->wait();
        if (!m_reply)
            throw NetworkError(QStringLiteral("Connection closed"));
        // An HTTP status (also 4xx and 5xx) is an answer for the engine to judge; anything
        // else that ended the request is a transport failure.
        if (status() == 0)
            throwReplyError(m_reply);
        if (!followRedirect())
            co_return;
    }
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
    // A connection closed before the declared length is a short body, which callers with a
    // size check of their own may take as the end. Without a declared length the end cannot
    // be told from a break.
    if (m_shortBodyEndsNormally && error == QNetworkReply::RemoteHostClosedError && declaredLength())
        co_return QByteArray();
    throwReplyError(m_reply);
}

int HttpResponse::status() const
{
    return m_reply ? httpStatusOf(m_reply) : 0;
}

std::optional<QString> HttpResponse::header(const QByteArray &name) const
{
    if (!m_reply || !m_reply->hasRawHeader(name))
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
    return m_reply ? m_reply->url().toString() : m_request.url().toString();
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
