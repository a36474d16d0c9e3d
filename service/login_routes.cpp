/*
 * Serves the JSON sign-in API: password login, an optional TOTP second step, logout and a profile
 * query. Login checks the rate limit, then verifies the password, using a decoy hash for unknown
 * names. A user without a TOTP secret gets a session token at once; any other user gets a
 * challenge to redeem at the mfa route before it expires. Failed passwords and codes are both
 * recorded per user name and per remote address. Only digests of tokens and challenges are passed
 * to the store.
 */
#include "login_routes.h"

#include "password_hash.h"
#include "route_context.h"
#include "session_tokens.h"
#include "totp.h"

#include <QHttpServer>

namespace LoginRoutes {

namespace {

using Status = QHttpServerResponse::StatusCode;

// The scope names under which failures are counted. A name and an address are kept apart even when
// their text is equal.
const QString userScope = QStringLiteral("user");
const QString addressScope = QStringLiteral("address");

// A hash to check unknown users' passwords against, so that they take as long as known ones.
const QByteArray &decoyHash()
{
    // Hashed once on first call. install() calls it early so the cost is paid at startup, not on
    // the first unknown user.
    static const QByteArray hash = PasswordHash::hash(QStringLiteral("decoy password for unknown users"));
    return hash;
}

bool rateLimited(const RouteContext &context, const QString &userName, const QString &address)
{
    const qint64 since = context.now() - context.settings().failureWindowMs;
    const int limit = context.settings().maxLoginFailures;
    const int byUser = context.store().failuresSince(userScope, userName, since);
    const int byAddress = context.store().failuresSince(addressScope, address, since);
    // A negative count from the store is treated as limited too. With a limit of 5, five failures
    // for either the name or the address within the window block the next attempt.
    return byUser < 0 || byAddress < 0 || byUser >= limit || byAddress >= limit;
}

QString deviceLabel(const QHttpServerRequest &request)
{
    // The User-Agent with runs of whitespace collapsed, cut to 120 characters.
    const QString agent = QString::fromUtf8(request.value("User-Agent")).simplified().left(120);
    return agent.isEmpty() ? QStringLiteral("unknown device") : agent;
}

QHttpServerResponse newSession(const RouteContext &context, const QHttpServerRequest &request, const QString &userName)
{
    // The client receives the raw token, while the store keeps only its digest.
    const QByteArray token = SessionTokens::newToken();
    if (!context.store().addSession(SessionTokens::digest(token), userName, deviceLabel(request), context.now()))
        return RouteContext::storeFailure();
    return RouteContext::success({{QStringLiteral("status"), QStringLiteral("ok")},
                                  {QStringLiteral("session_token"), QString::fromLatin1(token)}});
}

QHttpServerResponse login(const RouteContext &context, const QHttpServerRequest &request)
{
    const auto body = RouteContext::jsonBody(request);
    if (!body || !(*body)[QStringLiteral("username")].isString() || !(*body)[QStringLiteral("password")].isString())
        return RouteContext::failure(Status::BadRequest, "invalid_request");
    // The name is trimmed before the limit check and the lookup; the password is used exactly as
    // sent.
    const QString name = (*body)[QStringLiteral("username")].toString().trimmed();
    const QString password = (*body)[QStringLiteral("password")].toString();
    const QString address = request.remoteAddress().toString();
    if (rateLimited(context, name, address))
        return RouteContext::failure(Status::TooManyRequests, "rate_limited");

    const auto user = context.store().user(name);
    // verify runs before the user check so that unknown names take the same time. The trailing &&
    // user turns a decoy match into a failure.
    const bool valid = PasswordHash::verify(user ? user->passwordHash : decoyHash(), password) && user;
    if (!valid) {
        const qint64 now = context.now();
        // Both counters must be written. A failed write answers as a store error, not 401.
        if (!context.store().recordFailure(userScope, name, now) || !context.store().recordFailure(addressScope, address, now))
            return RouteContext::storeFailure();
        return RouteContext::failure(Status::Unauthorized, "invalid_credentials");
    }
    if (user->totpSecret.isEmpty())
        return newSession(context, request, name);

    // The challenge is a fresh random token like a session token, stored by digest with an expiry
    // of now plus the challenge lifetime.
    const QByteArray challenge = SessionTokens::newToken();
    if (!context.store().addChallenge(SessionTokens::digest(challenge), name,
                                      context.now() + context.settings().challengeLifetimeMs))
        return RouteContext::storeFailure();
    return RouteContext::success({{QStringLiteral("status"), QStringLiteral("mfa_required")},
                                  {QStringLiteral("challenge_id"), QString::fromLatin1(challenge)}});
}

QHttpServerResponse secondStep(const RouteContext &context, const QHttpServerRequest &request)
{
    const auto body = RouteContext::jsonBody(request);
    if (!body || !(*body)[QStringLiteral("auth_challenge_id")].isString() || !(*body)[QStringLiteral("otp_code")].isString())
        return RouteContext::failure(Status::BadRequest, "challenge_invalid");
    const QByteArray challenge = (*body)[QStringLiteral("auth_challenge_id")].toString().toLatin1();
    if (!SessionTokens::looksLikeToken(challenge))
        return RouteContext::failure(Status::BadRequest, "challenge_invalid");
    const qint64 now = context.now();
    const QByteArray digest = SessionTokens::digest(challenge);
    // The store is given the attempt limit. Only an Open state yields a user name to look up; any
    // state other than Expired or Open becomes challenge_invalid.
    const auto attempt = context.store().attemptChallenge(digest, now, context.settings().challengeAttempts);
    if (attempt.state == ServiceStore::ChallengeState::Expired)
        return RouteContext::failure(Status::BadRequest, "challenge_expired");
    const auto user = attempt.state == ServiceStore::ChallengeState::Open ? context.store().user(attempt.userName)
                                                                           : std::nullopt;
    if (!user)
        return RouteContext::failure(Status::BadRequest, "challenge_invalid");
    // Wrong codes count as failed sign-ins too: otherwise someone who knows the password could
    // start challenge after challenge and try five codes in each.
    const QString address = request.remoteAddress().toString();
    if (rateLimited(context, user->name, address))
        return RouteContext::failure(Status::TooManyRequests, "rate_limited");
    // The time is passed in seconds, and the code is trimmed before validation.
    if (!Totp::validate(user->totpSecret, (*body)[QStringLiteral("otp_code")].toString().trimmed(), now / 1000)) {
        if (!context.store().recordFailure(userScope, user->name, now) || !context.store().recordFailure(addressScope, address, now))
            return RouteContext::storeFailure();
        return RouteContext::failure(Status::Unauthorized, "otp_invalid");
    }
    // Used up: whichever process ran the check, the same challenge cannot make a second session.
    if (!context.store().deleteChallenge(digest))
        return RouteContext::storeFailure();
    return newSession(context, request, user->name);
}

QHttpServerResponse logout(const RouteContext &context, const QHttpServerRequest &request)
{
    if (!context.authenticate(request))
        return RouteContext::failure(Status::Unauthorized, "authentication_required");
    // The token is the Authorization header with its first 7 characters removed, trimmed. Its
    // digest names the session to delete.
    const QByteArray token = request.value("Authorization").mid(7).trimmed();
    if (!context.store().deleteSession(SessionTokens::digest(token)))
        return RouteContext::storeFailure();
    return RouteContext::success();
}

QHttpServerResponse profile(const RouteContext &context, const QHttpServerRequest &request)
{
    const auto userName = context.authenticate(request);
    if (!userName)
        return RouteContext::failure(Status::Unauthorized, "authentication_required");
    const auto user = context.store().user(*userName);
    // A session whose user record is gone also answers 401.
    if (!user)
        return RouteContext::failure(Status::Unauthorized, "authentication_required");
    return RouteContext::success({{QStringLiteral("username"), user->name}, {QStringLiteral("email"), user->email}});
}

} // namespace

void install(QHttpServer &server, const RouteContext &context)
{
    // Computes the decoy hash now rather than during the first login request.
    decoyHash();
    // Handlers hold this pointer, so the context must outlive the server.
    const RouteContext *c = &context;
    server.route(QStringLiteral("/api/account/login"), QHttpServerRequest::Method::Post,
                 [c](const QHttpServerRequest &request) { return login(*c, request); });
    server.route(QStringLiteral("/api/account/login/mfa"), QHttpServerRequest::Method::Post,
                 [c](const QHttpServerRequest &request) { return secondStep(*c, request); });
    server.route(QStringLiteral("/api/account/logout"), QHttpServerRequest::Method::Post,
                 [c](const QHttpServerRequest &request) { return logout(*c, request); });
    server.route(QStringLiteral("/api/account/player-center/profile"), QHttpServerRequest::Method::Get,
                 [c](const QHttpServerRequest &request) { return profile(*c, request); });
}

} // namespace LoginRoutes
