#include "route_context.h"

#include "session_tokens.h"

#include <QJsonDocument>
#include <QJsonParseError>

std::optional<QJsonObject> RouteContext::jsonBody(const QHttpServerRequest &request)
{
    QJsonParseError error {};
    const QJsonDocument document = QJsonDocument::fromJson(request.body(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return document.object();
}

std::optional<QString> RouteContext::authenticate(const QHttpServerRequest &request) const
{
    const QByteArray header = request.value("Authorization");
    if (!header.startsWith("Bearer "))
        return std::nullopt;
    const QByteArray token = header.mid(7).trimmed();
    if (!SessionTokens::looksLikeToken(token))
        return std::nullopt;
    const qint64 now = this->now();
    return m_store.touchSession(SessionTokens::digest(token), now, now - m_settings.sessionIdleMs);
}

QHttpServerResponse RouteContext::success(QJsonObject members)
{
    members.insert(QStringLiteral("ok"), true);
    QHttpServerResponse response(members);
    response.addHeader("Cache-Control", "no-store");
    return response;
}

QHttpServerResponse RouteContext::failure(QHttpServerResponse::StatusCode status, const char *code)
{
    QHttpServerResponse response(QJsonObject{{QStringLiteral("ok"), false}, {QStringLiteral("error"), QString::fromLatin1(code)}},
                                 status);
    response.addHeader("Cache-Control", "no-store");
    return response;
}

QHttpServerResponse RouteContext::storeFailure()
{
    return failure(QHttpServerResponse::StatusCode::ServiceUnavailable, "service_unavailable");
}
