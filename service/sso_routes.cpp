/*
 * Serves web single sign-on in two steps: a signed-in client posts a target path and gets an
 * exchange URL carrying a fresh ticket, whose digest the store keeps with an expiry. The browser
 * then opens that URL; the ticket is taken from the store once, a new session is recorded, and its
 * token is set as a cookie before the redirect to the target. Both routes use the shared
 * RouteContext for store, clock and settings, and only digests reach the database.
 */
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
    // Accepts a host name or dotted address, or a bracketed IPv6 literal, each with an optional
    // port of up to five digits; anything else, such as a value with a slash or space, gives an
    // empty string, so no URL is built from it.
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
    // Only the account page under one of three language prefixes may be a target, e.g.
    // "/en/support/account/"; the path later becomes the redirect Location, so this keeps
    // redirects to this site's own path.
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

QHttpServerResponse refusedExchange()
{
    QHttpServerResponse response("text/plain; charset=utf-8",
                                 QByteArray("This sign-in link has been used or has expired. Open the account page from "
                                            "the application again.\n"),
                                 Status::Forbidden);
    response.addHeader("Cache-Control", "no-store");
    return response;
}

// Turns a one-time ticket into a browser session: a cookie only this site's own pages carry, then
// on to the page the ticket names.
QHttpServerResponse exchange(const RouteContext &context, const QHttpServerRequest &request)
{
    // A missing ticket gives an empty value, which fails the form check below and never reaches
    // the store.
    const QByteArray ticket = request.query().queryItemValue(QStringLiteral("ticket")).toLatin1();
    if (!SessionTokens::looksLikeToken(ticket))
        return refusedExchange();
    const qint64 now = context.now();
    const auto taken = context.store().takeTicket(SessionTokens::digest(ticket), now);
    if (!taken)
        return refusedExchange();
    const QByteArray token = SessionTokens::newToken();
    // At most 110 characters of the collapsed User-Agent are kept, so with the 9-character prefix
    // the label stays within 119.
    const QString label = QStringLiteral("browser: %1").arg(QString::fromUtf8(request.value("User-Agent")).simplified().left(110));
    if (!context.store().addSession(SessionTokens::digest(token), taken->userName, label, now))
        return RouteContext::storeFailure();
    QHttpServerResponse response(Status::SeeOther);
    response.addHeader("Location", taken->targetPath.toLatin1());
    // Max-Age is the session's idle lifetime in whole seconds, e.g. 1 800 000 ms gives 1800.
    response.addHeader("Set-Cookie", SsoRoutes::cookieName + "=" + token + "; Path=/; Max-Age="
                                         + QByteArray::number(context.settings().sessionIdleMs / 1000)
                                         + "; Secure; HttpOnly; SameSite=Strict");
    response.addHeader("Cache-Control", "no-store");
    response.addHeader("Referrer-Policy", "no-referrer");
    return response;
}

} // namespace

void install(QHttpServer &server, const RouteContext &context)
{
    // The lambdas capture this pointer, so the context must outlive the server's routes.
    const RouteContext *c = &context;
    server.route(QStringLiteral("/api/account/browser/web-sso/ticket"), QHttpServerRequest::Method::Post,
                 [c](const QHttpServerRequest &request) { return ticket(*c, request); });
    server.route(QStringLiteral("/api/account/web-sso/exchange"), QHttpServerRequest::Method::Get,
                 [c](const QHttpServerRequest &request) { return exchange(*c, request); });
}

} // namespace SsoRoutes
