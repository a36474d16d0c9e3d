// The account client against a TLS server on loopback that answers as each case scripts it.

#include "account_request.h"
#include "download_account.h"
#include "prefs/account_failure.h"
#include "session_token.h"

#include "coro_test.h"
#include "memory_vault.h"
#include "fault_server.h"
#include "test_ca.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QtTest>

namespace {

// Every shown length and character check on tokens accepts this: 48 is the shortest length the
// sign-in table accepts, and 'A' passes where '+' and '=' fail.
const QString validToken = QString(48, QLatin1Char('A'));

// Builds a scripted reply whose header always claims JSON, so the cases can test how the client
// treats bodies that are not JSON, not an object or not UTF-8.
FaultReply jsonReply(int status, const QByteArray &body)
{
    FaultReply reply;
    reply.status = status;
    reply.setHeader("Content-Type", "application/json");
    reply.body = body;
    return reply;
}

// Compact encoding keeps the body size exactly predictable, which the size-limit cases below rely
// on.
FaultReply jsonReply(int status, const QJsonObject &object)
{
    return jsonReply(status, QJsonDocument(object).toJson(QJsonDocument::Compact));
}

FaultReply tokenReply(const QString &token)
{
    return jsonReply(200, QJsonObject{{QStringLiteral("session_token"), token}});
}

FaultReply profileReply(const QString &username, const QString &email)
{
    return jsonReply(200, QJsonObject{{QStringLiteral("username"), username}, {QStringLiteral("email"), email}});
}

// A login answer of exactly `size` bytes that carries a valid token.
FaultReply tokenReplyOfSize(qsizetype size)
{
    // The prefix is 18 bytes of key and quote, 48 token bytes and 9 bytes opening the "pad"
    // string, so 75 bytes; with the 2-byte suffix, a size of 100 gives 23 padding bytes. A size
    // below 77 leaves no room for the padding.
    const QByteArray prefix = "{\"session_token\":\"" + validToken.toLatin1() + "\",\"pad\":\"";
    const QByteArray suffix = "\"}";
    return jsonReply(200, prefix + QByteArray(size - prefix.size() - suffix.size(), 'x') + suffix);
}

// A body that is not a JSON object gives an empty object, so failed lookups read as empty strings
// and the comparisons still fail visibly.
QJsonObject bodyOf(const RecordedRequest &request)
{
    return QJsonDocument::fromJson(request.body).object();
}

} // namespace

using ReplyFactory = std::function<FaultReply()>;
// QTest data columns need a registered metatype; this lets each row carry a lambda that builds its
// reply when the server is called.
Q_DECLARE_METATYPE(ReplyFactory)

class TstAccountClient : public QObject
{
    Q_OBJECT

private:
    // Created once for the whole run; its client and server configurations must match for requests
    // to get past the TLS handshake.
    TestCa m_ca{QStringLiteral("account test authority")};
    // Rebuilt by init for every test, so the routes, recorded requests and connection count start
    // fresh each time.
    std::unique_ptr<FaultServer> m_server;
    std::unique_ptr<MethodChannel> m_channel;
    // Stands in for the device vault over the channel; the tests read its stored value and set its
    // broken flag to make storage fail.
    MemoryVault m_vault;

    // Points the client at the test server and trusts only the test authority; tests copy and
    // change these settings for timeouts, unreachable hosts or a missing trust configuration.
    AccountServiceSettings settings() const
    {
        AccountServiceSettings service;
        service.baseUrl = m_server->url(QStringLiteral("/"));
        service.tls = m_ca.clientConfiguration();
        return service;
    }

    // Signs in with a plain login and the default profile.
    void signIn(DownloadAccount &account)
    {
        // Overrides any login route the test has set, so callers that need a challenge must sign
        // in some other way.
        m_server->on(AccountPaths::login, [](const RecordedRequest &) { return tokenReply(validToken); });
        await(account.signIn(QStringLiteral("alice"), QStringLiteral("secret")));
        QVERIFY(account.signedIn());
        // Forgets the login and profile requests of this setup step, so later counts see only the
        // requests made by the step under test.
        m_server->clearRequests();
    }

private slots:
    // Every test needs the authority's certificates, so a failure here stops the run with the
    // reason.
    void initTestCase() { QVERIFY2(m_ca.isValid(), qPrintable(m_ca.errorString())); }

    void init()
    {
        // A new server per test gets a fresh port; the URL from settings() follows it.
        m_server = std::make_unique<FaultServer>(m_ca.serverConfiguration());
        QVERIFY2(m_server->listen(), qPrintable(m_server->errorString()));
        // A default profile route, so tests that only script the login still get a profile; tests
        // that need another answer replace it.
        m_server->on(AccountPaths::profile, [](const RecordedRequest &) {
            return profileReply(QStringLiteral("alice"), QStringLiteral("alice@example.org"));
        });
        // The vault is reached through this channel; the account is built on its app side and the
        // vault is installed on its host side.
        m_channel = std::make_unique<MethodChannel>(DeviceAccountVault::channelName);
        // Reassigning clears any stored token and broken flag a previous test left behind before
        // the vault is installed again.
        m_vault = MemoryVault();
        m_vault.install(m_channel->host());
    }

    void cleanup()
    {
        // The channel is torn down first, then the server, so no account traffic outlives the
        // routes it depends on.
        m_channel.reset();
        m_server.reset();
    }

    void signInAnswers_data()
    {
        QTest::addColumn<ReplyFactory>("login");
        QTest::addColumn<ReplyFactory>("profile");
        QTest::addColumn<QString>("error");

        const auto profile = [] { return profileReply(QStringLiteral("alice"), QStringLiteral("alice@example.org")); };
        // Wraps a status and object into a factory, so each row builds its reply only when the
        // login route is called.
        const auto json = [](int status, QJsonObject object) { return [=] { return jsonReply(status, object); }; };
        const auto token = [](QString value) { return [=] { return tokenReply(value); }; };
        const QString unavailable = QStringLiteral("accountUnavailable");

        // A 200 status with ok set to false counts as a refusal, and the error text picks the key.
        QTest::newRow("200 with ok false, rate limited")
            << ReplyFactory(json(200, {{"ok", false}, {"error", "rate_limited"}})) << ReplyFactory(profile)
            << QStringLiteral("accountRateLimited");
        QTest::newRow("401 invalid credentials")
            << ReplyFactory(json(401, {{"ok", false}, {"error", "invalid_credentials"}})) << ReplyFactory(profile)
            << QStringLiteral("accountCredentials");
        // A 401 whose body cannot be parsed falls back to the generic key instead of the
        // credentials key.
        QTest::newRow("401, not JSON")
            << ReplyFactory([] { return jsonReply(401, QByteArray("<html>denied</html>")); }) << ReplyFactory(profile)
            << unavailable;
        QTest::newRow("500 with an unknown error")
            << ReplyFactory(json(500, {{"error", "database_down"}})) << ReplyFactory(profile) << unavailable;
        QTest::newRow("200, a JSON array")
            << ReplyFactory([] { return jsonReply(200, QByteArray("[1,2]")); }) << ReplyFactory(profile) << unavailable;
        // The \xff byte makes the body invalid UTF-8 even though the token is valid, so only the
        // decoding can reject it.
        QTest::newRow("200, not UTF-8")
            << ReplyFactory([] { return jsonReply(200, "{\"session_token\":\"" + validToken.toLatin1() + "\",\"x\":\"\xff\"}"); })
            << ReplyFactory(profile) << unavailable;
        // The rows from here mark the accepted token range as 48 to 256 characters; the rows just
        // outside it fail.
        QTest::newRow("token of 47") << ReplyFactory(token(QString(47, QLatin1Char('A')))) << ReplyFactory(profile)
                                     << unavailable;
        QTest::newRow("token of 48") << ReplyFactory(token(QString(48, QLatin1Char('A')))) << ReplyFactory(profile)
                                     << QString();
        QTest::newRow("token of 256") << ReplyFactory(token(QString(256, QLatin1Char('z')))) << ReplyFactory(profile)
                                      << QString();
        QTest::newRow("token of 257") << ReplyFactory(token(QString(257, QLatin1Char('z')))) << ReplyFactory(profile)
                                      << unavailable;
        // Length 48 is within range, so only the '+' or '=' character can cause the rejection.
        QTest::newRow("token with +") << ReplyFactory(token(QString(47, QLatin1Char('A')) + QLatin1Char('+')))
                                      << ReplyFactory(profile) << unavailable;
        QTest::newRow("token with =") << ReplyFactory(token(QString(47, QLatin1Char('A')) + QLatin1Char('=')))
                                      << ReplyFactory(profile) << unavailable;
        QTest::newRow("token not a string") << ReplyFactory(json(200, {{"session_token", 12}})) << ReplyFactory(profile)
                                            << unavailable;
        // The rows from here show user names of 1 to 80 characters are accepted; an 81-character
        // or empty name rejects the whole sign-in.
        QTest::newRow("user name of 80")
            << ReplyFactory(token(validToken))
            << ReplyFactory([] { return profileReply(QString(80, QLatin1Char('u')), QStringLiteral("u@example.org")); })
            << QString();
        QTest::newRow("user name of 81")
            << ReplyFactory(token(validToken))
            << ReplyFactory([] { return profileReply(QString(81, QLatin1Char('u')), QStringLiteral("u@example.org")); })
            << unavailable;
        QTest::newRow("empty user name")
            << ReplyFactory(token(validToken))
            << ReplyFactory([] { return profileReply(QString(), QStringLiteral("u@example.org")); }) << unavailable;
        QTest::newRow("e-mail not a string")
            << ReplyFactory(token(validToken)) << ReplyFactory(json(200, {{"username", "alice"}, {"email", 5}}))
            << unavailable;
        // A token is issued, but a 401 on the profile still ends the sign-in as expired, and the
        // token must not remain stored.
        QTest::newRow("profile session expired")
            << ReplyFactory(token(validToken))
            << ReplyFactory(json(401, {{"ok", false}, {"error", "authentication_required"}}))
            << QStringLiteral("accountExpired");
        // The limit includes its boundary: a body of exactly the maximum passes and one more byte
        // fails.
        QTest::newRow("answer of exactly 512 KiB")
            << ReplyFactory([] { return tokenReplyOfSize(AccountLimits::maxResponseBytes); }) << ReplyFactory(profile)
            << QString();
        QTest::newRow("answer one byte over 512 KiB")
            << ReplyFactory([] { return tokenReplyOfSize(AccountLimits::maxResponseBytes + 1); }) << ReplyFactory(profile)
            << unavailable;
        // Chunked framing sends no Content-Length, so the size limit must hold while the body is
        // read and not only from the header.
        QTest::newRow("answer of 513 KiB, chunked")
            << ReplyFactory([] {
                   // 513 * 1024 is 525312 bytes, and the row expects this body to be over the
                   // response limit.
                   FaultReply reply = tokenReplyOfSize(513 * 1024);
                   reply.framing = FaultReply::Framing::chunked;
                   return reply;
               })
            << ReplyFactory(profile) << unavailable;
    }

    // Whatever the service answers, the account is signed in with the token stored, or it
    // holds neither the token nor a profile and has stored nothing.
    void signInAnswers()
    {
        // Each row's factories are copied into the route lambdas, so the server builds the reply
        // on each call.
        QFETCH(ReplyFactory, login);
        QFETCH(ReplyFactory, profile);
        QFETCH(QString, error);
        m_server->on(AccountPaths::login, [login](const RecordedRequest &) { return login(); });
        m_server->on(AccountPaths::profile, [profile](const RecordedRequest &) { return profile(); });
        // The spy is attached before the call so it sees every signal of the sign-in.
        DownloadAccount account(m_channel->app(), settings());
        QSignalSpy changes(&account, &DownloadAccount::changed);

        await(account.signIn(QStringLiteral("alice"), QStringLiteral("secret")));

        // An empty error column stands for success, which is why a missing error is compared as an
        // empty string.
        QCOMPARE(account.error().value_or(QString()), error);
        QVERIFY(!account.busy());
        // Exactly two changed signals come from each outcome, success or failure.
        QCOMPARE(changes.count(), 2);
        // Neither a plain login nor a failed one leaves a two-factor challenge pending.
        QVERIFY(!account.challengeId());
        if (error.isEmpty()) {
            QVERIFY(account.signedIn());
            // The vault must hold the same token the account holds in memory, and it must pass the
            // same validity check.
            QCOMPARE(m_vault.stored, account.sessionToken());
            QVERIFY(SessionToken::isValid(*m_vault.stored));
        } else {
            // On failure nothing partial is left: no token, no profile fields and nothing written
            // to the vault.
            QVERIFY(!account.sessionToken());
            QVERIFY(!account.username());
            QVERIFY(!account.maskedEmail());
            QVERIFY(!m_vault.stored);
        }
    }

    void signInSendsTheLoginForm()
    {
        m_server->on(AccountPaths::login, [](const RecordedRequest &) { return tokenReply(validToken); });
        DownloadAccount account(m_channel->app(), settings());
        // Surrounding spaces and a tab around the user name are trimmed before sending, while the
        // password is sent as given, spaces included.
        await(account.signIn(QStringLiteral("  alice \t"), QStringLiteral(" pass word ")));

        const QList<RecordedRequest> logins = m_server->requestsFor(AccountPaths::login);
        QCOMPARE(logins.size(), 1);
        const RecordedRequest &login = logins.first();
        QCOMPARE(login.method, QByteArray("POST"));
        // A login is sent before any token exists, so it must carry no Authorization header.
        QVERIFY(!login.header("Authorization"));
        QCOMPARE(login.header("Accept"), QByteArray("application/json"));
        QCOMPARE(login.header("Cache-Control"), QByteArray("no-store"));
        QCOMPARE(login.header("Content-Type"), QByteArray("application/json; charset=utf-8"));
        const QJsonObject body = bodyOf(login);
        QCOMPARE(body.value("username").toString(), QStringLiteral("alice"));
        QCOMPARE(body.value("password").toString(), QStringLiteral(" pass word "));
        // The login form always names this purpose, as the test expects.
        QCOMPARE(body.value("login_purpose").toString(), QStringLiteral("WEB_ACCOUNT_2FA"));
        // The profile is asked for with the new token.
        const QList<RecordedRequest> profiles = m_server->requestsFor(AccountPaths::profile);
        QCOMPARE(profiles.size(), 1);
        QCOMPARE(profiles.first().method, QByteArray("GET"));
        // The bearer header uses the token from the login reply, which proves the profile fetch
        // follows the login.
        QCOMPARE(profiles.first().header("Authorization"), "Bearer " + validToken.toLatin1());
        QCOMPARE(account.username(), QStringLiteral("alice"));
        // Only the first character of the local part is kept, then three stars and everything from
        // the '@' on.
        QCOMPARE(account.maskedEmail(), QStringLiteral("a***@example.org"));
    }

    void challenge_data()
    {
        QTest::addColumn<int>("length");
        QTest::addColumn<bool>("accepted");
        // 20 characters is the shortest challenge id accepted; 19 turns the sign-in into a generic
        // failure.
        QTest::newRow("19 characters") << 19 << false;
        QTest::newRow("20 characters") << 20 << true;
    }

    void challenge()
    {
        QFETCH(int, length);
        QFETCH(bool, accepted);
        // A challenge id made only of 'c' characters, so its length is the only thing that varies
        // between rows.
        const QString challenge(length, QLatin1Char('c'));
        m_server->on(AccountPaths::login, [challenge](const RecordedRequest &) {
            return jsonReply(200, QJsonObject{{"status", "mfa_required"}, {"challenge_id", challenge}});
        });
        DownloadAccount account(m_channel->app(), settings());
        await(account.signIn(QStringLiteral("alice"), QStringLiteral("secret")));

        // Exactly one of the two is set: a challenge is waiting for a code, or the sign-in failed.
        QCOMPARE(account.challengeId().has_value(), accepted);
        QCOMPARE(account.error().has_value(), !accepted);
        if (accepted)
            QCOMPARE(*account.challengeId(), challenge);
        else
            QCOMPARE(*account.error(), QStringLiteral("accountUnavailable"));
        QVERIFY(!account.sessionToken());
        // While a challenge is pending there is no token yet, so the profile is never requested.
        QVERIFY(m_server->requestsFor(AccountPaths::profile).isEmpty());
    }

    void completeSignIn_data()
    {
        QTest::addColumn<ReplyFactory>("answer");
        QTest::addColumn<QString>("error");
        QTest::newRow("right code") << ReplyFactory([] { return tokenReply(validToken); }) << QString();
        QTest::newRow("wrong code") << ReplyFactory([] { return jsonReply(400, QJsonObject{{"error", "otp_invalid"}}); })
                                    << QStringLiteral("accountCodeInvalid");
        // A 200 status with ok set to false and a challenge error gives the same key as a 400
        // rejection.
        QTest::newRow("challenge expired")
            << ReplyFactory([] { return jsonReply(200, QJsonObject{{"ok", false}, {"error", "challenge_expired"}}); })
            << QStringLiteral("accountCodeInvalid");
        QTest::newRow("challenge unknown")
            << ReplyFactory([] { return jsonReply(400, QJsonObject{{"error", "challenge_invalid"}}); })
            << QStringLiteral("accountCodeInvalid");
    }

    // The code goes with the challenge; a refused code keeps the challenge for another try.
    void completeSignIn()
    {
        QFETCH(ReplyFactory, answer);
        QFETCH(QString, error);
        // 24 characters, above the 20-character minimum, so the first step always leaves a
        // challenge.
        const QString challenge(24, QLatin1Char('c'));
        m_server->on(AccountPaths::login, [challenge](const RecordedRequest &) {
            return jsonReply(200, QJsonObject{{"status", "mfa_required"}, {"challenge_id", challenge}});
        });
        // The second step goes to its own route, scripted per row.
        m_server->on(AccountPaths::loginCode, [answer](const RecordedRequest &) { return answer(); });
        DownloadAccount account(m_channel->app(), settings());
        await(account.signIn(QStringLiteral("alice"), QStringLiteral("secret")));
        // The challenge must be waiting before the code is sent, or completeSignIn would do
        // nothing.
        QCOMPARE(account.challengeId(), challenge);

        // Spaces around the code are trimmed before sending.
        await(account.completeSignIn(QStringLiteral(" 123456 ")));

        const QList<RecordedRequest> codes = m_server->requestsFor(AccountPaths::loginCode);
        QCOMPARE(codes.size(), 1);
        // The code request has no token to send; the challenge id in the body ties it to the first
        // step.
        QVERIFY(!codes.first().header("Authorization"));
        QCOMPARE(bodyOf(codes.first()).value("auth_challenge_id").toString(), challenge);
        QCOMPARE(bodyOf(codes.first()).value("otp_code").toString(), QStringLiteral("123456"));
        QCOMPARE(account.error().value_or(QString()), error);
        QCOMPARE(account.signedIn(), error.isEmpty());
        // A token is stored only when the code is accepted.
        QCOMPARE(m_vault.stored.has_value(), error.isEmpty());
        // A refused code keeps the challenge for another try, while success clears it.
        QCOMPARE(account.challengeId().has_value(), !error.isEmpty());
    }

    void completeSignInWithoutChallengeDoesNothing()
    {
        DownloadAccount account(m_channel->app(), settings());
        QSignalSpy changes(&account, &DownloadAccount::changed);
        // With no challenge pending the call returns without signals or requests.
        await(account.completeSignIn(QStringLiteral("123456")));
        QCOMPARE(changes.count(), 0);
        // Not even the login route is used, since no route was scripted for this test.
        QVERIFY(m_server->requests().isEmpty());
    }

    // A token that the vault refuses undoes the login in memory.
    void signInWithAFailingVault()
    {
        m_server->on(AccountPaths::login, [](const RecordedRequest &) { return tokenReply(validToken); });
        // Set after init has reset the vault, so only this test sees it fail.
        m_vault.broken = true;
        DownloadAccount account(m_channel->app(), settings());
        await(account.signIn(QStringLiteral("alice"), QStringLiteral("secret")));
        // The login succeeded on the wire, but the storage key replaces any success.
        QCOMPARE(account.error(), QStringLiteral("accountStorage"));
        QVERIFY(!account.sessionToken());
        QVERIFY(!account.username());
        QVERIFY(!account.maskedEmail());
    }

    void redirectIsNotFollowed()
    {
        m_server->on(AccountPaths::login, [this](const RecordedRequest &) {
            FaultReply reply = tokenReply(validToken);
            // The body still carries a valid token, so only the redirect status can cause the
            // failure.
            reply.status = 302;
            // The target is on the same trusted server, so refusing it shows that no redirect is
            // followed, not that it is blocked by TLS.
            reply.setHeader("Location", m_server->url(QStringLiteral("/elsewhere")).toEncoded());
            return reply;
        });
        // Any request to this route would be recorded and fail the last check.
        m_server->on(QStringLiteral("/elsewhere"), [](const RecordedRequest &) { return tokenReply(validToken); });
        DownloadAccount account(m_channel->app(), settings());
        await(account.signIn(QStringLiteral("alice"), QStringLiteral("secret")));
        QCOMPARE(account.error(), QStringLiteral("accountUnavailable"));
        QVERIFY(!account.sessionToken());
        // The client stops at the 302 and never asks for the target.
        QVERIFY(m_server->requestsFor(QStringLiteral("/elsewhere")).isEmpty());
    }

    // A certificate the client does not trust fails the request before anything is sent.
    void untrustedCertificateFails()
    {
        m_server->on(AccountPaths::login, [](const RecordedRequest &) { return tokenReply(validToken); });
        AccountServiceSettings service = settings();
        // With no client configuration, the test authority is not trusted.
        service.tls.reset(); // the system's trust store, which does not know the test authority
        DownloadAccount account(m_channel->app(), service);
        await(account.signIn(QStringLiteral("alice"), QStringLiteral("secret")));
        QCOMPARE(account.error(), QStringLiteral("accountUnavailable"));
        // The server records no request, since the handshake fails before any HTTP data is sent.
        QVERIFY(m_server->requests().isEmpty());
        QVERIFY(!m_vault.stored);
    }

    void timeLimit_data()
    {
        QTest::addColumn<ReplyFactory>("login");
        // Each byte comes soon enough for a transfer time-out, but the whole answer too late.
        QTest::newRow("slow answer") << ReplyFactory([] {
            // Compact, this body is 68 bytes; at 4 bytes per 100 ms it needs about 1.7 s, past the
            // 1000 ms limit set below.
            FaultReply reply = tokenReply(validToken);
            reply.paceBytes = 4;
            reply.paceInterval = std::chrono::milliseconds(100);
            return reply;
        });
        // Ten bytes arrive, then the connection stays open without sending more, so only the
        // overall limit can end the request.
        QTest::newRow("answer stalls") << ReplyFactory([] {
            FaultReply reply = tokenReply(validToken);
            // Ten bytes is too little to finish the status line, let alone the body.
            reply.deliver = 10;
            reply.ending = FaultReply::Ending::stall;
            return reply;
        });
    }

    void timeLimit()
    {
        QFETCH(ReplyFactory, login);
        m_server->on(AccountPaths::login, [login](const RecordedRequest &) { return login(); });
        AccountServiceSettings service = settings();
        // The whole request, not just each read, is bounded by this one second.
        service.timeLimit = std::chrono::milliseconds(1000);
        DownloadAccount account(m_channel->app(), service);
        await(account.signIn(QStringLiteral("alice"), QStringLiteral("secret")));
        // A timeout gives the generic key and leaves nothing in memory or in the vault.
        QCOMPARE(account.error(), QStringLiteral("accountUnavailable"));
        QVERIFY(!account.sessionToken());
        QVERIFY(!m_vault.stored);
    }

    void refusedWithoutTraffic_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("authenticated");
        QTest::addColumn<QJsonObject>("data");
        QTest::addColumn<QString>("error");
        // These paths are refused with the expired key before any connection is opened.
        QTest::newRow("unknown path") << QStringLiteral("/api/account/other") << false << QJsonObject() << "accountExpired";
        // Matching is on the exact path, so appending a query makes even the login path unknown.
        QTest::newRow("known path with a query")
            << QStringLiteral("/api/account/login?x=1") << false << QJsonObject() << "accountExpired";
        // Asking for an authenticated request with no token held is refused locally instead of
        // sending one without a bearer header.
        QTest::newRow("token needed, none held") << AccountPaths::profile << true << QJsonObject() << "accountExpired";
        // Compact, {"p":"…"} adds 8 bytes around the string, so a string of the limit minus 7
        // gives a body one byte over the limit.
        QTest::newRow("body one byte over 64 KiB")
            << AccountPaths::login << false
            << QJsonObject{{"p", QString(AccountLimits::maxRequestBytes + 1 - 8, QLatin1Char('x'))}} << "syncInvalid";
    }

    void refusedWithoutTraffic()
    {
        QFETCH(QString, path);
        QFETCH(bool, authenticated);
        QFETCH(QJsonObject, data);
        QFETCH(QString, error);
        // Checks that the row's data really is over the limit exactly when the row expects the
        // size error, so a change to the limit cannot silently make the row test nothing.
        QCOMPARE(QJsonDocument(data).toJson(QJsonDocument::Compact).size() > AccountLimits::maxRequestBytes,
                 error == QLatin1String("syncInvalid"));
        DownloadAccount account(m_channel->app(), settings());
        try {
            // An empty object is passed as no body at all, so only the size row sends data.
            await(account.request(path, authenticated, data.isEmpty() ? std::nullopt : std::optional(data)));
            QFAIL("the request went through");
        } catch (const AccountFailure &failure) {
            QCOMPARE(failure.code(), error);
        }
        // No connection was even opened, which shows the refusal happened before any network
        // traffic.
        QCOMPARE(m_server->connectionCount(), 0);
    }

    // A body of exactly 64 KiB goes out.
    void largestBodyIsSent()
    {
        // Any 200 JSON object will do; the test only checks what was sent.
        m_server->on(AccountPaths::login, [](const RecordedRequest &) { return jsonReply(200, QJsonObject()); });
        // The string is 8 bytes shorter than the limit, so with the 8 bytes of braces, key and
        // quotes the body is exactly the limit.
        const QJsonObject data{{"p", QString(AccountLimits::maxRequestBytes - 8, QLatin1Char('x'))}};
        // Guards that calculation, so a change to how JSON is encoded cannot make the test check
        // the wrong size.
        QCOMPARE(QJsonDocument(data).toJson(QJsonDocument::Compact).size(), AccountLimits::maxRequestBytes);
        DownloadAccount account(m_channel->app(), settings());
        await(account.request(AccountPaths::login, false, data));
        // value(0) returns an empty request if nothing was recorded, so a missing request fails
        // the size comparison instead of crashing.
        QCOMPARE(m_server->requestsFor(AccountPaths::login).value(0).body.size(), AccountLimits::maxRequestBytes);
    }

    void failureCodes_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QJsonValue>("serviceError");
        QTest::addColumn<QString>("code");
        // The sync path has its own generic key for unknown or missing errors, unlike the account
        // paths.
        QTest::newRow("sync, unknown") << AccountPaths::sync << QJsonValue("boom") << "syncUnavailable";
        QTest::newRow("sync, missing") << AccountPaths::sync << QJsonValue() << "syncUnavailable";
        // The expired key comes from the error text even on the sync path.
        QTest::newRow("sync, expired") << AccountPaths::sync << QJsonValue("authentication_required") << "accountExpired";
        // An error that is not a string is treated as unknown, which gives the generic key for
        // that path.
        QTest::newRow("profile, not a string") << AccountPaths::profile << QJsonValue(3) << "accountUnavailable";
        QTest::newRow("profile, throttled") << AccountPaths::profile << QJsonValue("rate_limited") << "accountRateLimited";
    }

    // Each refusal over the wire maps to its key, the sync path to its own generic one.
    void failureCodes()
    {
        QFETCH(QString, path);
        QFETCH(QJsonValue, serviceError);
        QFETCH(QString, code);
        // Every reply has a 200 status with ok false, so only the body can mark the refusal.
        m_server->on(path, [serviceError](const RecordedRequest &) {
            QJsonObject body{{"ok", false}};
            // Undefined and null both leave out the error key, so the missing-error row sends only
            // ok.
            if (!serviceError.isUndefined() && !serviceError.isNull())
                body.insert("error", serviceError);
            return jsonReply(200, body);
        });
        try {
            // The request helper is called directly with a token, without an account, so any path
            // can be tested with authentication.
            await(sendAccountRequest(settings(), path, validToken, QJsonObject()));
            QFAIL("a refusal was taken as success");
        } catch (const AccountFailure &failure) {
            QCOMPARE(failure.code(), code);
        }
    }

    void maskedEmail_data()
    {
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("shown");
        // Local parts of any length collapse to their first character followed by three stars.
        QTest::newRow("three letters") << "bob@example.org" << "b***@example.org";
        QTest::newRow("one letter") << "b@example.org" << "b***@example.org";
        // The split is at the first '@', and the rest is shown as it is, even if it holds another
        // '@'.
        QTest::newRow("two at signs") << "bo@b@example.org" << "b***@b@example.org";
        // Without a usable local part the masked address is empty instead of the raw address.
        QTest::newRow("no at sign") << "bob.example.org" << "";
        QTest::newRow("at sign first") << "@example.org" << "";
        QTest::newRow("empty") << "" << "";
    }

    void maskedEmail()
    {
        QFETCH(QString, email);
        QFETCH(QString, shown);
        QCOMPARE(SessionToken::maskEmail(email), shown);
    }

    void restore_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<ReplyFactory>("profile");
        QTest::addColumn<bool>("reachable");
        QTest::addColumn<QString>("error");
        QTest::addColumn<bool>("tokenInMemory");
        QTest::addColumn<bool>("tokenInVault");
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<int>("profileRequests");

        const auto profile = [] { return profileReply(QStringLiteral("alice"), QStringLiteral("alice@example.org")); };
        // An empty string means the vault holds nothing; the last four columns give whether a
        // token is in memory, whether one is in the vault, whether the account is signed in, and
        // the profile request count.
        QTest::newRow("nothing stored") << QString() << ReplyFactory(profile) << true << QString() << false << false
                                        << false << 0;
        // A stored token is checked with one profile request and the account is signed in.
        QTest::newRow("valid token") << validToken << ReplyFactory(profile) << true << QString() << true << true << true
                                     << 1;
        // An expired session removes the token both from memory and from the vault.
        QTest::newRow("session expired")
            << validToken
            << ReplyFactory([] { return jsonReply(401, QJsonObject{{"ok", false}, {"error", "authentication_required"}}); })
            << true << "accountExpired" << false << false << false << 1;
        // A server error keeps the token in both places for a later try, but the account is not
        // signed in.
        QTest::newRow("service down") << validToken
                                      << ReplyFactory([] { return jsonReply(503, QByteArray("Service Unavailable")); })
                                      << true << "accountUnavailable" << true << true << false << 1;
        // Unreachable behaves like a server error: the token is kept, and no request reaches the
        // test server.
        QTest::newRow("network down") << validToken << ReplyFactory(profile) << false << "accountUnavailable" << true
                                      << true << false << 0;
        // A stored value that fails the token check is dropped from the vault without contacting
        // the service or reporting an error.
        QTest::newRow("stored blob is not a token") << QStringLiteral("not a token+/=") << ReplyFactory(profile) << true
                                                    << QString() << false << false << false << 0;
    }

    void restore()
    {
        QFETCH(QString, stored);
        QFETCH(ReplyFactory, profile);
        QFETCH(bool, reachable);
        QFETCH(QString, error);
        QFETCH(bool, tokenInMemory);
        QFETCH(bool, tokenInVault);
        QFETCH(bool, signedIn);
        QFETCH(int, profileRequests);
        // Set after init, so the row decides the vault's state before the account reads it.
        if (!stored.isEmpty())
            m_vault.stored = stored;
        m_server->on(AccountPaths::profile, [profile](const RecordedRequest &) { return profile(); });
        AccountServiceSettings service = settings();
        // Port 1 on loopback is not the test server's port, so the profile fetch fails and is
        // never recorded there.
        if (!reachable)
            service.baseUrl = QUrl(QStringLiteral("https://127.0.0.1:1/"));
        DownloadAccount account(m_channel->app(), service);
        QSignalSpy changes(&account, &DownloadAccount::changed);

        await(account.restore());

        QCOMPARE(account.error().value_or(QString()), error);
        QCOMPARE(account.sessionToken().has_value(), tokenInMemory);
        // Shows whether restore deleted the stored token or kept it.
        QCOMPARE(m_vault.stored.has_value(), tokenInVault);
        QCOMPARE(account.signedIn(), signedIn);
        QCOMPARE(account.username().has_value(), signedIn);
        QCOMPARE(m_server->requestsFor(AccountPaths::profile).size(), profileRequests);
        QVERIFY(!account.busy());
        // Two changed signals, as for sign-in, whichever way restore ends.
        QCOMPARE(changes.count(), 2);
    }

    void restoreWithAFailingVault()
    {
        // Reading the vault fails, so restore stops before any profile request.
        m_vault.broken = true;
        DownloadAccount account(m_channel->app(), settings());
        await(account.restore());
        // A failed vault read gives the storage key instead of a silent signed-out state.
        QCOMPARE(account.error(), QStringLiteral("accountStorage"));
        QVERIFY(!account.sessionToken());
        QVERIFY(!account.busy());
    }

    void signOut()
    {
        // The logout route always fails, to show that its failure does not stop the local
        // sign-out.
        m_server->on(AccountPaths::logout, [](const RecordedRequest &) { return jsonReply(500, QByteArray("nope")); });
        DownloadAccount account(m_channel->app(), settings());
        // Ends with the recorded requests cleared, so the logout count below is exact.
        signIn(account);

        await(account.signOut());

        // All of the session is cleared, and a server failure during logout sets no error.
        QVERIFY(!account.sessionToken());
        QVERIFY(!account.username());
        QVERIFY(!account.maskedEmail());
        QVERIFY(!account.error());
        // The stored token is deleted as part of signing out.
        QVERIFY(!m_vault.stored);
        // The service was told, with the token, although its failure changes nothing.
        const QList<RecordedRequest> logouts = m_server->requestsFor(AccountPaths::logout);
        QCOMPARE(logouts.size(), 1);
        QCOMPARE(logouts.first().method, QByteArray("POST"));
        QCOMPARE(logouts.first().header("Authorization"), "Bearer " + validToken.toLatin1());
        // Logout sends an empty JSON object as its body, with the token as bearer.
        QCOMPARE(logouts.first().body, QByteArray("{}"));
    }

    // A token that cannot be deleted keeps the session in memory, and the failure escapes.
    void signOutWithAFailingVault()
    {
        DownloadAccount account(m_channel->app(), settings());
        // The vault works during sign-in and breaks only afterwards.
        signIn(account);
        m_vault.broken = true;

        // The vault error is rethrown from signOut instead of being turned into an account
        // failure.
        QVERIFY_THROWS_EXCEPTION(MethodChannelError, await(account.signOut()));

        // The error is still recorded on the account, and the session stays whole in memory.
        QCOMPARE(account.error(), QStringLiteral("accountStorage"));
        QVERIFY(account.signedIn());
        QVERIFY(!account.busy());
        // The vault is cleared before the service is told, so a vault failure means no logout
        // request is sent.
        QVERIFY(m_server->requestsFor(AccountPaths::logout).isEmpty());
    }

    void managementUrl_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("targetPath");
        QTest::addColumn<QString>("link"); // %1: the server's port
        QTest::addColumn<bool>("accepted");
        const QString exchange = QStringLiteral("https://127.0.0.1:%1/api/account/web-sso/exchange?ticket=t1");
        // zh_TW maps to the zh path; the returned exchange link is handed back unchanged.
        QTest::newRow("zh_TW, the exchange page") << "zh_TW" << "/zh/support/account/" << exchange << true;
        QTest::newRow("ja") << "ja" << "/ja/support/account/" << exchange << true;
        // Only an exact ja maps to Japanese; ja_JP and languages without their own page fall back
        // to the en path.
        QTest::newRow("ja_JP counts as other") << "ja_JP" << "/en/support/account/" << exchange << true;
        QTest::newRow("fr") << "fr" << "/en/support/account/" << exchange << true;
        // Each rejected row changes one thing from the accepted link: the scheme, the host, the
        // path or the URL form.
        QTest::newRow("http") << "en" << "/en/support/account/"
                              << "http://127.0.0.1:%1/api/account/web-sso/exchange?ticket=t1" << false;
        // localhost is refused even though it may resolve to the same address, because the host
        // must match exactly.
        QTest::newRow("other host") << "en" << "/en/support/account/"
                                    << "https://localhost:%1/api/account/web-sso/exchange?ticket=t1" << false;
        QTest::newRow("other path") << "en" << "/en/support/account/"
                                    << "https://127.0.0.1:%1/api/account/web-sso/exchange/more" << false;
        QTest::newRow("not a URL") << "en" << "/en/support/account/" << "not a link %1" << false;
    }

    void managementUrl()
    {
        QFETCH(QString, language);
        QFETCH(QString, targetPath);
        QFETCH(QString, link);
        QFETCH(bool, accepted);
        // Fills %1 with the test server's port, so the accepted rows point at the server the
        // client really uses.
        const QString exchangeUrl = link.arg(m_server->url(QStringLiteral("/")).port());
        m_server->on(AccountPaths::webTicket, [exchangeUrl](const RecordedRequest &) {
            return jsonReply(200, QJsonObject{{"exchange_url", exchangeUrl}});
        });
        DownloadAccount account(m_channel->app(), settings());
        // The ticket request needs a session token, so the account signs in first.
        signIn(account);

        try {
            // Either branch may run, and the accepted column decides which one is expected.
            const QString url = await(account.managementUrl(language));
            QVERIFY(accepted);
            QCOMPARE(url, exchangeUrl);
        } catch (const AccountFailure &failure) {
            // A rejected link gives the generic key, shown in the message if the row expected
            // acceptance.
            QVERIFY2(!accepted, qPrintable(failure.code()));
            QCOMPARE(failure.code(), QStringLiteral("accountUnavailable"));
        }
        const QList<RecordedRequest> tickets = m_server->requestsFor(AccountPaths::webTicket);
        // Even a rejected link comes from one ticket request, so the check on the link happens
        // after the request.
        QCOMPARE(tickets.size(), 1);
        QCOMPARE(tickets.first().header("Authorization"), "Bearer " + validToken.toLatin1());
        // The language chooses the target path sent in the request, not the link that comes back.
        QCOMPARE(bodyOf(tickets.first()).value("target_path").toString(), targetPath);
    }
};

// The tests need no GUI, only an event loop for the network and the channel.
QTEST_GUILESS_MAIN(TstAccountClient)
#include "tst_account_client.moc"
