#include "sso_routes.h"

#include "route_context.h"
#include "session_tokens.h"

#include <QHttpServer>
#include <QRegularExpression>

namespace SsoRoutes {

namespace {

using Status = QHttpServerResponse::StatusCode;

// The host (and port) the client reached us at, when it has the form of one.
QString requestHost(const QHttpServerRequest &request)
{
    static const QRegularExpression hostPattern(QStringLiteral("^[A-Za-z0-9.-]+(:[0-9]{1,5})?$|^\\[[0-9A-Fa-f:.]+\\](:[0-9]{1,5})?$"));
    const QString host = QString::fromLatin1(request.value("Host"));
    return hostPattern.match(host).hasMatch() ? host : QString();
}

QHttpServerResponse ticket(const RouteContext &context, const QHttpServerRequest &request)
{
    const auto user = context.authenticate(request);
    if (!user)
        return RouteContext::failure(Status::Unauthorized, "authentication_required");
    const auto body = RouteContext::jsonBody(request);
    static const QRegularExpression targetPattern(QStringLiteral("^/(zh|ja|en)/support/account/$"));
    const QString target = body ? (*body)[QStringLiteral("target_path")].toString() : QString();
    const QString host = requestHost(request);
    if (!targetPattern.match(target).hasMatch() || host.isEmpty())
        return RouteContext::failure(Status::BadRequest, "invalid_request");
    const QByteArray ticket = SessionTokens::newToken();
    if (!context.store().addTicket(SessionTokens::digest(ticket), *user, target,
                                   context.now() + context.settings().ticketLifetimeMs))
        return RouteContext::storeFailure();
    return RouteContext::success({{QStringLiteral("exchange_url"),
                                   QStringLiteral("https://%1/api/account/web-sso/exchange?ticket=%2")
                                       .arg(host, QString::fromLatin1(ticket))}});
}

} // namespace

void install(QHttpServer &server, const RouteContext &context)
{
    const RouteContext *c = &context;
    server.route(QStringLiteral("/api/account/browser/web-sso/ticket"), QHttpServerRequest::Method::Post,
                 [c](const QHttpServerRequest &request) { return ticket(*c, request); });
}

} // namespace SsoRoutes
