#include "account_request.h"

#include "prefs/account_failure.h"

#include <QCoroNetworkReply>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QStringDecoder>
#include <QTimer>

#include <memory>

namespace {

const QString unavailable = QStringLiteral("accountUnavailable");

// Text of a body only if it is strictly UTF-8; a JSON object only if it parses as one.
std::optional<QJsonObject> decodeObject(const QByteArray &body)
{
    QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    const QString text = decoder.decode(body);
    if (decoder.hasError())
        return std::nullopt;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return document.object();
}

QNetworkRequest makeRequest(const AccountServiceSettings &settings, const QString &path,
                            const std::optional<QString> &token, bool withBody)
{
    QNetworkRequest request(accountServiceUrl(settings.baseUrl, path));
    // A redirect is an answer like any other non-2xx status.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setTransferTimeout(int(settings.timeLimit.count()));
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    request.setRawHeader("Accept", "application/json");
    request.setRawHeader("Cache-Control", "no-store");
    if (token)
        request.setRawHeader("Authorization", "Bearer " + token->toLatin1());
    if (withBody)
        request.setRawHeader("Content-Type", "application/json; charset=utf-8");
    if (settings.tls)
        request.setSslConfiguration(*settings.tls);
    return request;
}

// A body read as it arrives, given up as soon as it grows past the limit.
struct BoundedBody
{
    QByteArray data;
    bool tooLarge = false;

    void take(QNetworkReply &reply)
    {
        if (tooLarge || !reply.isOpen())
            return;
        data += reply.read(AccountLimits::maxResponseBytes + 1 - data.size());
        if (data.size() > AccountLimits::maxResponseBytes) {
            tooLarge = true;
            reply.abort();
        }
    }
};

// The exchange itself; any failure that is not an AccountFailure is the caller's to map.
QCoro::Task<QJsonObject> exchange(const AccountServiceSettings &settings, const QString &path,
                                  const std::optional<QString> &token, const std::optional<QJsonObject> &data)
{
    QByteArray body;
    if (data) {
        body = QJsonDocument(*data).toJson(QJsonDocument::Compact);
        if (body.size() > AccountLimits::maxRequestBytes)
            throw AccountFailure(QStringLiteral("syncInvalid"));
    }
    BoundedBody received;
    bool late = false;
    // This request's own client: deleting it at the end drops its connections.
    QNetworkAccessManager client;
    const QNetworkRequest request = makeRequest(settings, path, token, bool(data));
    std::unique_ptr<QNetworkReply> reply(data ? client.post(request, body) : client.get(request));
    QNetworkReply *const watched = reply.get();
    QObject::connect(watched, &QIODevice::readyRead, watched, [&received, watched] { received.take(*watched); });
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, watched, [&late, watched] {
        late = true;
        watched->abort();
    });
    deadline.start(settings.timeLimit);

    auto waiter = qCoro(watched);
    QCoro::Task<bool> finishing = waiter.waitForFinished();
    co_await finishing;
    deadline.stop();
    received.take(*watched);
    const int status = watched->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (late || received.tooLarge || status == 0)
        throw AccountFailure(unavailable);
    const std::optional<QJsonObject> object = decodeObject(received.data);
    if (!object)
        throw AccountFailure(unavailable);
    const bool refused = object->value(QStringLiteral("ok")) == QJsonValue(false);
    if (status < 200 || status > 299 || refused)
        throw AccountFailure(accountFailureCode(path, object->value(QStringLiteral("error"))));
    co_return *object;
}

} // namespace

bool AccountPaths::isKnown(const QString &path)
{
    return path == login || path == loginCode || path == logout || path == profile || path == sync || path == webTicket;
}

QString accountFailureCode(const QString &path, const QJsonValue &serviceError)
{
    const QString code = serviceError.isString() ? serviceError.toString() : QString();
    if (code == QLatin1String("invalid_credentials"))
        return QStringLiteral("accountCredentials");
    if (code == QLatin1String("otp_invalid") || code == QLatin1String("challenge_invalid")
        || code == QLatin1String("challenge_expired"))
        return QStringLiteral("accountCodeInvalid");
    if (code == QLatin1String("authentication_required"))
        return QStringLiteral("accountExpired");
    if (code == QLatin1String("rate_limited"))
        return QStringLiteral("accountRateLimited");
    return path == AccountPaths::sync ? QStringLiteral("syncUnavailable") : unavailable;
}

QUrl accountServiceUrl(const QUrl &base, const QString &path)
{
    QUrl url = base;
    QString prefix = base.path();
    while (prefix.endsWith(QLatin1Char('/')))
        prefix.chop(1);
    url.setPath(prefix + path);
    return url;
}

QCoro::Task<QJsonObject> sendAccountRequest(AccountServiceSettings settings, QString path, std::optional<QString> token,
                                           std::optional<QJsonObject> data)
{
    try {
        QCoro::Task<QJsonObject> exchanging = exchange(settings, path, token, data);
        const QJsonObject object = co_await exchanging;
        co_return object;
    } catch (const AccountFailure &) {
        throw;
    } catch (...) {
        throw AccountFailure(unavailable);
    }
}
