/*
 * Serves the account page and its sign-out-everywhere POST under each of three language prefixes.
 * Both handlers read the session cookie and check its digest against the store with the idle
 * limit. They answer 401 with the signed-out page when the cookie is missing, malformed or not
 * accepted. The page embeds a request token derived from the cookie. The POST must send that token
 * back and pass the origin check before every session of the user is deleted and the cookie is
 * cleared.
 */
#include "account_page_routes.h"

#include "account_page.h"
#include "route_context.h"
#include "session_tokens.h"
#include "sso_routes.h"

#include <QHttpServer>
#include <QUrlQuery>

#include <sodium.h>

namespace AccountPageRoutes {

namespace {

using Status = QHttpServerResponse::StatusCode;

QByteArray sessionCookie(const QHttpServerRequest &request)
{
    // Splits the Cookie header on ';' and returns the value of the first pair with the session
    // cookie's name. Returns empty when none matches.
    for (const QByteArray &part : request.value("Cookie").split(';')) {
        const QByteArray pair = part.trimmed();
        // Matching includes the '=' so that a cookie whose name merely begins with the session
        // cookie's name is not taken.
        if (pair.startsWith(SsoRoutes::cookieName + '='))
            return pair.mid(SsoRoutes::cookieName.size() + 1);
    }
    return {};
}

// The token the page's form carries: bound to this browser session, unknown to other sites.
QByteArray requestToken(const QByteArray &sessionToken)
{
    // The fixed prefix makes this digest differ from digest(token), which is the key the store
    // holds for the session. The form therefore never carries that key.
    return SessionTokens::digest("account page form:" + sessionToken);
}

QHttpServerResponse html(const QByteArray &body, Status status)
{
    // Nothing here may be cached, since the page holds a request token. The policy allows only
    // inline styles and form posts back to this site, and the page cannot be framed.
    QHttpServerResponse response("text/html; charset=utf-8", body, status);
    response.addHeader("Cache-Control", "no-store");
    response.addHeader("Content-Security-Policy",
                       "default-src 'none'; style-src 'unsafe-inline'; form-action 'self'; frame-ancestors 'none'");
    response.addHeader("X-Frame-Options", "DENY");
    response.addHeader("Referrer-Policy", "no-referrer");
    return response;
}

std::optional<QString> browserUser(const RouteContext &context, const QByteArray &token)
{
    // Malformed cookie values are turned away before the store is queried.
    if (!SessionTokens::looksLikeToken(token))
        return std::nullopt;
    const qint64 now = context.now();
    // Passes the current time and the oldest last use still accepted, which is now minus the idle
    // limit.
    return context.store().touchSession(SessionTokens::digest(token), now, now - context.settings().sessionIdleMs);
}

QHttpServerResponse show(const RouteContext &context, const QString &language, const QHttpServerRequest &request)
{
    const QByteArray token = sessionCookie(request);
    const auto user = browserUser(context, token);
    if (!user)
        return html(AccountPage::signedOut(language), Status::Unauthorized);
    // Lists only this user's sessions still within the same idle limit.
    const auto sessions = context.store().sessionsOf(*user, context.now() - context.settings().sessionIdleMs);
    return html(AccountPage::signedIn(language, *user, sessions, requestToken(token)), Status::Ok);
}

bool sameOrigin(const QHttpServerRequest &request)
{
    const QByteArray origin = request.value("Origin");
    const QByteArray site = request.value("Sec-Fetch-Site");
    // A Sec-Fetch-Site header other than same-origin refuses the request. A missing header is let
    // through.
    if (!site.isEmpty() && site != "same-origin")
        return false;
    return origin.isEmpty() || origin == "https://" + request.value("Host");
}

QHttpServerResponse signOutEverywhere(const RouteContext &context, const QString &language,
                                      const QHttpServerRequest &request)
{
    const QByteArray token = sessionCookie(request);
    const auto user = browserUser(context, token);
    if (!user)
        return html(AccountPage::signedOut(language), Status::Unauthorized);
    // The body is read as a URL-encoded form. A missing field yields an empty token, which fails
    // the size check.
    const QByteArray sent =
        QUrlQuery(QString::fromLatin1(request.body())).queryItemValue(QStringLiteral("request_token")).toLatin1();
    const QByteArray expected = requestToken(token);
    // The sizes are compared first because sodium_memcmp compares a fixed length. Its run time
    // does not depend on where the bytes differ.
    if (!sameOrigin(request) || sent.size() != expected.size()
        || sodium_memcmp(sent.constData(), expected.constData(), size_t(expected.size())) != 0)
        return RouteContext::failure(Status::Forbidden, "request_refused");
    // Deletes every session of the user, including this browser's own.
    if (!context.store().deleteSessionsOf(*user))
        return RouteContext::storeFailure();
    // 303 sends the browser to the page with a GET, and the expired cookie makes that page show
    // the signed-out view.
    QHttpServerResponse response(Status::SeeOther);
    response.addHeader("Location", "/" + language.toLatin1() + "/support/account/");
    response.addHeader("Set-Cookie", SsoRoutes::cookieName + "=; Path=/; Max-Age=0; Secure; HttpOnly; SameSite=Strict");
    response.addHeader("Cache-Control", "no-store");
    return response;
}

} // namespace

// The handlers keep only a pointer to context, so it must outlive the server's routes.
void install(QHttpServer &server, const RouteContext &context)
{
    const RouteContext *c = &context;
    // Each language gets its own pair of routes, with the language captured by value.
    for (const QString &language : {QStringLiteral("zh"), QStringLiteral("ja"), QStringLiteral("en")}) {
        server.route(QStringLiteral("/%1/support/account/").arg(language), QHttpServerRequest::Method::Get,
                     [c, language](const QHttpServerRequest &request) { return show(*c, language, request); });
        server.route(QStringLiteral("/%1/support/account/sign-out-everywhere").arg(language),
                     QHttpServerRequest::Method::Post, [c, language](const QHttpServerRequest &request) {
                         return signOutEverywhere(*c, language, request);
                     });
    }
}

} // namespace AccountPageRoutes
