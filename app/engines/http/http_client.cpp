#include "http_client.h"

#include "engine/download_errors.h"
#include "http_url.h"

#include "queue/wakeup.h"

#include <QNetworkCookie>
#include <QNetworkCookieJar>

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

// What a client shares with the responses it made: whether it was closed, the replies they
// sent (so closing reaches exactly these) and the cookies the run received.
struct HttpClientRun
{
    bool closed = false;
    QList<QPointer<QNetworkReply>> replies;
    // Made when the first cookie arrives.
    std::unique_ptr<QNetworkCookieJar> cookies;

    void track(QNetworkReply *reply)
    {
        replies.removeIf([](const QPointer<QNetworkReply> &known) { return known.isNull(); });
        replies.append(reply);
    }
};

HttpClient::HttpClient(const HttpClientSettings &settings, HttpBodies bodies)
    : m_settings(settings), m_bodies(bodies), m_run(std::make_shared<HttpClientRun>())
{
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
    // Per request, as requests with different timeouts share the connections.
    request.setTransferTimeout(int(m_settings.timeout.count()));
    // Cookies and cached credentials stay with the run that received them, although the
    // connections are shared.
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::AuthenticationReuseAttribute, QNetworkRequest::Manual);
    if (m_settings.tls)
        request.setSslConfiguration(*m_settings.tls);
    return std::make_unique<HttpResponse>(m_run, request, m_settings, m_bodies);
}

void HttpClient::close()
{
    m_run->closed = true;
    // A copy: an abort wakes the response, which may let go of its reply.
    const auto replies = m_run->replies;
    for (const QPointer<QNetworkReply> &reply : replies) {
        if (reply && reply->isRunning())
            reply->abort();
    }
}

HttpResponse::HttpResponse(std::shared_ptr<HttpClientRun> run, QNetworkRequest request,
                           const HttpClientSettings &settings, HttpBodies bodies)
    : m_run(std::move(run)), m_pool(settings.pool), m_tls(settings.tls), m_bodies(bodies), m_request(std::move(request)),
      m_redirectsLeft(settings.maxRedirects), m_readBufferSize(settings.readBufferSize),
      m_events(std::make_unique<ReplyEvents>())
{
    send(m_request.url());
}

HttpResponse::~HttpResponse()
{
    dropReply();
}

void HttpResponse::send(const QUrl &url)
{
    // Nothing goes out on a closed client; headers() then reports the closed connection.
    if (m_run->closed)
        return;
    QNetworkRequest request = m_request;
    request.setUrl(url);
    if (m_run->cookies) {
        const QList<QNetworkCookie> cookies = m_run->cookies->cookiesForUrl(url);
        if (!cookies.isEmpty())
            request.setHeader(QNetworkRequest::CookieHeader, QVariant::fromValue(cookies));
    }
    m_reply = m_pool->get(request, m_tls, m_bodies);
    m_run->track(m_reply);
    // Bounded: the client stops reading from the network while this much waits unread, so
    // memory stays flat whatever the size of the body.
    m_reply->setReadBufferSize(m_readBufferSize);
    m_events->watch(m_reply);
}

void HttpResponse::dropReply()
{
    QNetworkReply *reply = m_reply;
    m_reply = nullptr;
    if (!reply)
        return;
    reply->disconnect(m_events.get());
    if (reply->isRunning())
        reply->abort();
    // Later: this may run inside one of the reply's own signals.
    reply->deleteLater();
}

void HttpResponse::keepCookies()
{
    const auto cookies = m_reply->header(QNetworkRequest::SetCookieHeader).value<QList<QNetworkCookie>>();
    if (cookies.isEmpty())
        return;
    if (!m_run->cookies)
        m_run->cookies = std::make_unique<QNetworkCookieJar>();
    m_run->cookies->setCookiesFromUrl(cookies, m_reply->url());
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
    // Its body is of no interest; its connection is free again before the next hop asks.
    dropReply();
    send(target);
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
        keepCookies();
        if (!followRedirect())
            co_return;
    }
}

QCoro::Task<QByteArray> HttpResponse::nextChunk()
{
    for (;;) {
        if (!m_reply)
            throw NetworkError(QStringLiteral("Connection closed"));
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

QString HttpResponse::reasonPhrase() const
{
    return m_reply ? m_reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString() : QString();
}

std::optional<QString> HttpResponse::header(const QByteArray &name) const
{
    if (!m_reply || !m_reply->hasRawHeader(name))
        return std::nullopt;
    return QString::fromLatin1(m_reply->rawHeader(name));
}

std::optional<qint64> HttpResponse::declaredLength() const
{
    if (!m_reply)
        return std::nullopt;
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
