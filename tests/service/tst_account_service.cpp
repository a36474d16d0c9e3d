// The account service over real HTTPS on loopback with a clock the test moves: on a SQLite file,
// or with VELTRIDGE_SERVICE_DATABASE=postgresql on a private PostgreSQL server.
#include "account_service.h"
#include "password_hash.h"
#include "postgres_cluster.h"
#include "service_client.h"
#include "service_database.h"
#include "service_store.h"
#include "session_tokens.h"
#include "temp_folder.h"
#include "test_ca.h"
#include "totp.h"

#include <QJsonArray>
#include <QProcess>
#include <QRegularExpression>
#include <QSslSocket>
#include <QTcpSocket>
#include <QtTest>

namespace {
// Clock steps in milliseconds, the unit of m_now and of the service's clock.
constexpr qint64 minute = 60 * 1000;
constexpr qint64 hour = 60 * minute;
constexpr qint64 day = 24 * hour;
// The test user's password, stored in init only as a PasswordHash.
const QString password = QStringLiteral("correct horse battery");
} // namespace

// Each test function gets a fresh database, store, service and client from init and loses them in
// cleanup; time moves only when a test adds to m_now, which the service reads through its clock
// setting.
class TestAccountService : public QObject
{
    Q_OBJECT

private slots:
    // Runs once for the whole run: the hashing and TOTP libraries, the test certificate authority
    // and, when the environment variable asks for postgresql, one PostgreSQL server shared by
    // every test.
    void initTestCase()
    {
        QVERIFY(PasswordHash::initialise());
        QVERIFY(Totp::initialise());
        m_ca = std::make_unique<TestCa>(QStringLiteral("account service test"));
        QVERIFY2(m_ca->isValid(), qPrintable(m_ca->errorString()));
        if (qgetenv("VELTRIDGE_SERVICE_DATABASE") == "postgresql") {
            m_postgres = std::make_unique<PostgresCluster>();
            QVERIFY2(m_postgres->start(), qPrintable(m_postgres->errorString()));
        }
    }

    void init()
    {
        // Every test starts at the same fixed instant in milliseconds, so sessions, challenges and
        // rate-limit windows from an earlier test never carry over.
        m_now = 1'800'000'000'000;
        m_folder = std::make_unique<TempFolder>();
        QString error;
        QString location = databasePath();
        if (m_postgres) {
            // A database of its own for every test function and data row.
            m_databaseName = QStringLiteral("accounts%1").arg(++m_databases);
            QVERIFY2(m_postgres->createDatabase(m_databaseName), qPrintable(m_postgres->errorString()));
            location = m_postgres->url(m_databaseName);
        }
        // The current test function's name is passed along with the location; cleanup reads the
        // connection's name back to remove it.
        m_database = ServiceDatabase::open(location, QString::fromLatin1(QTest::currentTestFunction()), &error);
        QVERIFY2(m_database.isOpen() && ServiceDatabase::createSchema(m_database, &error), qPrintable(error));
        m_store = std::make_unique<ServiceStore>(m_database);
        // One user exists before each test, with TOTP off until enableTotp sets a secret.
        QVERIFY(m_store->addUser(QStringLiteral("ann"), QStringLiteral("ann@example.org"), PasswordHash::hash(password)));
        ServiceSettings settings;
        // The service reads time only through this lambda, so adding to m_now ages sessions,
        // challenges and tickets at once.
        settings.clock = [this] { return m_now; };
        // Short limits keep the silent and slow connection tests inside their 15 and 20 second
        // waits.
        settings.connectionIdleMs = 5000;
        settings.requestHeadMs = 3000;
        m_service = std::make_unique<AccountService>(*m_store, settings);
        // Port 0 lets the system pick a free port; the client is then pointed at whatever port the
        // service got.
        QVERIFY(m_service->listen(QHostAddress::LocalHost, 0, m_ca->serverConfiguration()));
        m_client = std::make_unique<ServiceClient>(m_ca->clientConfiguration(), m_service->port());
    }

    void cleanup()
    {
        // Torn down in reverse order of dependence: the client, service and store go before the
        // database they use is closed.
        m_client.reset();
        m_service.reset();
        m_store.reset();
        const QString name = m_database.connectionName();
        m_database.close();
        // The handle is cleared before removeDatabase, because Qt expects no QSqlDatabase object
        // to refer to a connection it removes.
        m_database = QSqlDatabase();
        QSqlDatabase::removeDatabase(name);
        // The folder and any SQLite files in it go last, once nothing has them open.
        m_folder.reset();
    }

    void loginGivesTokenForTheProfile()
    {
        // With no TOTP secret set, the right password gives a session token in one step.
        const auto login = signIn(QStringLiteral("ann"), password);
        QCOMPARE(login.status, 200);
        QCOMPARE(login.body[QStringLiteral("ok")].toBool(), true);
        const QByteArray token = login.body[QStringLiteral("session_token")].toString().toLatin1();
        // The token must be 48 to 256 URL-safe characters: letters, digits, '_' and '-'.
        QVERIFY2(QRegularExpression(QStringLiteral("^[A-Za-z0-9_-]{48,256}$")).match(QString::fromLatin1(token)).hasMatch(),
                 token.constData());
        // The same token is accepted as a bearer token by a protected route.
        const auto profile = m_client->get(QStringLiteral("/api/account/player-center/profile"), token);
        QCOMPARE(profile.status, 200);
        QCOMPARE(profile.body[QStringLiteral("username")].toString(), QStringLiteral("ann"));
        QCOMPARE(profile.body[QStringLiteral("email")].toString(), QStringLiteral("ann@example.org"));
        // Surrounding spaces of the user name are ignored, as the application trims it too.
        QCOMPARE(signIn(QStringLiteral(" ann "), password).status, 200);
    }

    void wrongCredentialsAreRefused_data()
    {
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("typed");
        // This password differs from the right one only in the case of its last letter, so the
        // comparison must be case-sensitive.
        QTest::newRow("wrong password") << QStringLiteral("ann") << QStringLiteral("correct horse batterY");
        QTest::newRow("unknown user") << QStringLiteral("bob") << password;
        QTest::newRow("empty password") << QStringLiteral("ann") << QString();
    }
    // An unknown user and a wrong password get the same 401 and the same error word, so a reply
    // does not tell which one was wrong.
    void wrongCredentialsAreRefused()
    {
        QFETCH(QString, user);
        QFETCH(QString, typed);
        const auto login = signIn(user, typed);
        QCOMPARE(login.status, 401);
        QCOMPARE(login.body[QStringLiteral("error")].toString(), QStringLiteral("invalid_credentials"));
        QVERIFY(!login.body.contains(QStringLiteral("session_token")));
    }

    void secondStepTakesARealCode()
    {
        // The secret is set directly in the store, so the next correct password sign-in asks for a
        // second step.
        const QByteArray secret = enableTotp();
        const QString challenge = startChallenge();
        const auto wrong = completeChallenge(challenge, otherCode(secret));
        QCOMPARE(wrong.status, 401);
        QCOMPARE(wrong.body[QStringLiteral("error")].toString(), QStringLiteral("otp_invalid"));
        // The right code is padded with spaces, so the service must trim it before checking it.
        const auto right = completeChallenge(challenge, QStringLiteral(" %1 ").arg(code(secret, m_now / 1000)));
        QCOMPARE(right.status, 200);
        const QByteArray token = right.body[QStringLiteral("session_token")].toString().toLatin1();
        QCOMPARE(m_client->get(QStringLiteral("/api/account/player-center/profile"), token).status, 200);
        // The challenge is used up.
        const auto again = completeChallenge(challenge, code(secret, m_now / 1000));
        QCOMPARE(again.body[QStringLiteral("error")].toString(), QStringLiteral("challenge_invalid"));
        // A 48-character id that was never issued gets the same error as one that was used up.
        QCOMPARE(completeChallenge(QString(48, QLatin1Char('x')), code(secret, m_now / 1000))
                     .body[QStringLiteral("error")].toString(),
                 QStringLiteral("challenge_invalid"));
    }

    void challengeExpiresAfterFiveMinutes()
    {
        const QByteArray secret = enableTotp();
        const QString challenge = startChallenge();
        // Exactly five minutes later is already too late: the end point of the window is excluded.
        m_now += 5 * minute;
        const auto late = completeChallenge(challenge, code(secret, m_now / 1000));
        QCOMPARE(late.status, 400);
        QCOMPARE(late.body[QStringLiteral("error")].toString(), QStringLiteral("challenge_expired"));
    }

    void challengeAllowsFiveAttempts()
    {
        const QByteArray secret = enableTotp();
        const QString challenge = startChallenge();
        // Five wrong codes in a row each get otp_invalid; after that the challenge counts as used
        // up.
        for (int attempt = 0; attempt < 5; ++attempt)
            QCOMPARE(completeChallenge(challenge, otherCode(secret)).body[QStringLiteral("error")].toString(),
                     QStringLiteral("otp_invalid"));
        // Even the right code on the sixth try is refused and gives no token.
        const auto sixth = completeChallenge(challenge, code(secret, m_now / 1000));
        QCOMPARE(sixth.body[QStringLiteral("error")].toString(), QStringLiteral("challenge_invalid"));
        QVERIFY(!sixth.body.contains(QStringLiteral("session_token")));
    }

    // Ten failures within ten minutes block further attempts, even with the right password,
    // until the window has passed: counted per user and per address.
    void failuresAreRateLimited_data()
    {
        QTest::addColumn<QString>("failing");
        QTest::newRow("one user") << QStringLiteral("password");
        QTest::newRow("one address, many user names") << QStringLiteral("user names");
        QTest::newRow("wrong one-time codes over several challenges") << QStringLiteral("codes");
    }
    void failuresAreRateLimited()
    {
        QFETCH(QString, failing);
        // Only the codes row turns TOTP on; the other rows sign in with a password alone.
        const QByteArray secret = failing == QLatin1String("codes") ? enableTotp() : QByteArray();
        // Started before the failures, used after them.
        const QString spare = secret.isEmpty() ? QString() : startChallenge();
        QString challenge;
        for (int i = 0; i < 10; ++i) {
            if (failing == QLatin1String("codes")) {
                // A challenge takes only five attempts, so the ten wrong codes are spread over two
                // challenges, started at i = 0 and at i = 5.
                if (i % 5 == 0)
                    challenge = startChallenge();
                QCOMPARE(completeChallenge(challenge, otherCode(secret)).body[QStringLiteral("error")].toString(),
                         QStringLiteral("otp_invalid"));
            } else {
                // The password row fails ten times under one name; the user names row uses guess0
                // to guess9 from the same address, which only the per-address count catches.
                const QString user = failing == QLatin1String("password") ? QStringLiteral("ann") : QStringLiteral("guess%1").arg(i);
                QCOMPARE(signIn(user, QStringLiteral("wrong")).body[QStringLiteral("error")].toString(),
                         QStringLiteral("invalid_credentials"));
            }
            // Twenty seconds apart: the failures fall at t0 to t0 + 180 s and the loop ends at t0
            // + 200 s, inside both the ten-minute window and the spare challenge's five minutes.
            m_now += 20 * 1000;
        }
        if (failing == QLatin1String("codes")) {
            // Not even the right code of an earlier, unused challenge gets through now.
            const auto blockedCode = completeChallenge(spare, code(secret, m_now / 1000));
            QCOMPARE(blockedCode.body[QStringLiteral("error")].toString(), QStringLiteral("rate_limited"));
        }
        // Refused even though the password is right.
        const auto blocked = signIn(QStringLiteral("ann"), password);
        QCOMPARE(blocked.status, 429);
        QCOMPARE(blocked.body[QStringLiteral("error")].toString(), QStringLiteral("rate_limited"));
        // Now t0 + 800 s: the latest failure, at t0 + 180 s, is 620 s old and so past the 600 s
        // window, and the next sign-in succeeds.
        m_now += 10 * minute;
        QCOMPARE(signIn(QStringLiteral("ann"), password).status, 200);
    }

    void sessionExpirySlidesWithUse()
    {
        const QByteArray token = signedInToken();
        const QString profile = QStringLiteral("/api/account/player-center/profile");
        // Each use moves the expiry forward: 29 days after sign-in and 29 days after that both
        // still pass, 58 days in all.
        m_now += 29 * day;
        QCOMPARE(m_client->get(profile, token).status, 200);
        m_now += 29 * day;
        QCOMPARE(m_client->get(profile, token).status, 200);
        // Thirty days with no use ends the session.
        m_now += 30 * day;
        const auto expired = m_client->get(profile, token);
        QCOMPARE(expired.status, 401);
        QCOMPARE(expired.body[QStringLiteral("error")].toString(), QStringLiteral("authentication_required"));
    }

    void logoutEndsOnlyThatSession()
    {
        // Two sign-ins give two separate sessions for the same user.
        const QByteArray first = signedInToken();
        const QByteArray second = signedInToken();
        // Logout takes an empty JSON object as its body; only the bearer token names the session.
        QCOMPARE(m_client->post(QStringLiteral("/api/account/logout"), {}, first).status, 200);
        const QString profile = QStringLiteral("/api/account/player-center/profile");
        QCOMPARE(m_client->get(profile, first).body[QStringLiteral("error")].toString(),
                 QStringLiteral("authentication_required"));
        QCOMPARE(m_client->get(profile, second).status, 200);
        // A second logout with the ended token is refused as unauthenticated.
        QCOMPARE(m_client->post(QStringLiteral("/api/account/logout"), {}, first).status, 401);
    }

    void ticketPointsAtTheExchangeOnThisHost()
    {
        const QByteArray token = signedInToken();
        // The target is a relative path on the service's own site.
        const auto reply = m_client->post(QStringLiteral("/api/account/browser/web-sso/ticket"),
                                          {{QStringLiteral("target_path"), QStringLiteral("/ja/support/account/")}}, token);
        QCOMPARE(reply.status, 200);
        const QUrl url(reply.body[QStringLiteral("exchange_url")].toString());
        QCOMPARE(url.scheme(), QStringLiteral("https"));
        QCOMPARE(url.host(), QStringLiteral("127.0.0.1"));
        // The exchange URL carries the port the service actually listens on, not a fixed one.
        QCOMPARE(url.port(), int(m_service->port()));
        QCOMPARE(url.path(), QStringLiteral("/api/account/web-sso/exchange"));
        // The ticket is the query's ticket parameter and has the shape of a session token.
        const QByteArray ticket = QUrlQuery(url).queryItemValue(QStringLiteral("ticket")).toLatin1();
        QVERIFY(SessionTokens::looksLikeToken(ticket));
        // Rebuilt as path plus encoded query, so the client sends it to its own host and port.
        const QString exchangePath = url.path() + QLatin1Char('?') + url.query(QUrl::FullyEncoded);
        // Fetched without a bearer token, as a browser would; the ticket alone signs it in.
        const auto exchange = m_client->get(exchangePath);
        QCOMPARE(exchange.status, 303);
        // The 303 points at the target path given when the ticket was made.
        QCOMPARE(exchange.header("Location"), QByteArray("/ja/support/account/"));
        const QByteArray cookie = exchange.header("Set-Cookie");
        // The cookie needs at least 48 URL-safe characters, path /, a Max-Age of 2592000 seconds
        // (30 × 86400, so 30 days), then Secure, HttpOnly and SameSite=Strict, in that exact order
        // with nothing after.
        QVERIFY2(QRegularExpression(QStringLiteral("^veltridge_account=[A-Za-z0-9_-]{48,}; Path=/; Max-Age=2592000; "
                                                   "Secure; HttpOnly; SameSite=Strict$"))
                     .match(QString::fromLatin1(cookie)).hasMatch(),
                 cookie.constData());
        // The browser gets a session value of its own, never the application's token.
        QVERIFY(!cookie.contains(token));
        // Once only.
        QCOMPARE(m_client->get(exchangePath).status, 403);
        // Valid for 60 seconds.
        const QUrl second(m_client->post(QStringLiteral("/api/account/browser/web-sso/ticket"),
                                         {{QStringLiteral("target_path"), QStringLiteral("/en/support/account/")}}, token)
                              .body[QStringLiteral("exchange_url")].toString());
        // At exactly 60 seconds old the second ticket is already refused.
        m_now += 60 * 1000;
        QCOMPARE(m_client->get(second.path() + QLatin1Char('?') + second.query(QUrl::FullyEncoded)).status, 403);
        // An absolute URL to another host is refused as a target.
        QCOMPARE(m_client->post(QStringLiteral("/api/account/browser/web-sso/ticket"),
                                {{QStringLiteral("target_path"), QStringLiteral("https://elsewhere.example/")}}, token)
                     .status,
                 400);
        // Without a bearer token no ticket is issued.
        QCOMPARE(m_client->post(QStringLiteral("/api/account/browser/web-sso/ticket"),
                                {{QStringLiteral("target_path"), QStringLiteral("/en/support/account/")}})
                     .body[QStringLiteral("error")].toString(),
                 QStringLiteral("authentication_required"));
    }

    // A body up to 64 KiB reaches the route; one byte more is refused when its head arrives,
    // and so is a body without a declared length.
    void bodyOverTheLimitIsRefused_data()
    {
        QTest::addColumn<QByteArray>("framing");
        QTest::addColumn<int>("size");
        QTest::addColumn<QByteArray>("reply");
        // Padding makes each Content-Length true; the 64 KiB row is read in full and gets 401 from
        // the login route for its wrong password, which shows the route ran.
        QTest::newRow("64 KiB") << QByteArray("Content-Length: 65536") << 65536 << QByteArray("HTTP/1.1 401");
        QTest::newRow("64 KiB + 1") << QByteArray("Content-Length: 65537") << 65537 << QByteArray("HTTP/1.1 413");
        // Chunked framing declares no length and is answered 411.
        QTest::newRow("chunked") << QByteArray("Transfer-Encoding: chunked") << 0 << QByteArray("HTTP/1.1 411");
    }
    void bodyOverTheLimitIsRefused()
    {
        QFETCH(QByteArray, framing);
        QFETCH(int, size);
        QFETCH(QByteArray, reply);
        // A raw TLS socket, so the request head and its framing are exactly what the test writes.
        QSslSocket socket;
        socket.setSslConfiguration(m_ca->clientConfiguration());
        socket.connectToHostEncrypted(QStringLiteral("127.0.0.1"), m_service->port());
        QTRY_VERIFY_WITH_TIMEOUT(socket.isEncrypted(), 10000);
        QByteArray body = QJsonDocument(QJsonObject{{QStringLiteral("username"), QStringLiteral("ann")},
                                                    {QStringLiteral("password"), QStringLiteral("wrong")}})
                              .toJson(QJsonDocument::Compact);
        // The JSON is padded with spaces to exactly size bytes, which JSON allows; for the chunked
        // row the body is a single five-byte chunk with no closing zero chunk.
        body = size > 0 ? body + QByteArray(size - body.size(), ' ') : QByteArray("5\r\nhello\r\n");
        socket.write("POST /api/account/login HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" + framing
                     + "\r\n\r\n" + body);
        // Waits until a status line can be read or the server has closed; either way readLine then
        // gives the first line, empty if nothing came.
        QTRY_VERIFY_WITH_TIMEOUT(socket.state() == QAbstractSocket::UnconnectedState || socket.canReadLine(), 10000);
        const QByteArray head = socket.readLine();
        QVERIFY2(head.startsWith(reply), head.constData());
    }

    void plainHttpIsNotServed()
    {
        // Plain TCP with no TLS handshake, sent to the TLS port.
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, m_service->port());
        QVERIFY(socket.waitForConnected(10000));
        socket.write("GET /api/account/player-center/profile HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        QTRY_COMPARE_WITH_TIMEOUT(socket.state(), QAbstractSocket::UnconnectedState, 10000);
        // The server closes without any HTTP reply, not even an error status.
        QVERIFY(!socket.readAll().contains("HTTP/"));
    }

    // A client that connects and never finishes its handshake, or falls silent after it, is cut off.
    void silentConnectionsAreClosed_data()
    {
        QTest::addColumn<bool>("handshake");
        QTest::newRow("no handshake") << false;
        QTest::newRow("silent after handshake") << true;
    }
    void silentConnectionsAreClosed()
    {
        QFETCH(bool, handshake);
        QSslSocket socket;
        socket.setSslConfiguration(m_ca->clientConfiguration());
        if (handshake) {
            socket.connectToHostEncrypted(QStringLiteral("127.0.0.1"), m_service->port());
            QTRY_VERIFY_WITH_TIMEOUT(socket.isEncrypted(), 10000);
        } else {
            // Connects without encryption, so no TLS handshake is ever started.
            socket.connectToHost(QHostAddress::LocalHost, m_service->port());
            QTRY_COMPARE_WITH_TIMEOUT(socket.state(), QAbstractSocket::ConnectedState, 10000);
        }
        // The 15-second wait is three times the 5000 ms idle setting from init.
        QTRY_COMPARE_WITH_TIMEOUT(socket.state(), QAbstractSocket::UnconnectedState, 15000);
    }

    // Request heads trickled in pieces, far more often than the idle time: one that never ends is
    // answered 408 and closed (bytes keep the idle timer from firing), one that ends in time is
    // served, one over 16 KiB is refused before it ends.
    void slowRequestHeads_data()
    {
        QTest::addColumn<QByteArray>("head");
        QTest::addColumn<bool>("endless");
        QTest::addColumn<int>("piece");
        QTest::addColumn<QByteArray>("reply");
        const QByteArray profile = "GET /api/account/player-center/profile HTTP/1.1\r\nHost: 127.0.0.1\r\n";
        QTest::newRow("never ends") << profile + "X-Slow: " << true << 8 << QByteArray("HTTP/1.1 408");
        // At 16 bytes a tick, a head of 140 to 348 bytes (66 for the request and host lines, 26
        // around the 48 to 256 character token) takes 9 to 22 ticks, at most about 1.1 s.
        QTest::newRow("slow but complete") << profile + "Authorization: Bearer TOKEN\r\n\r\n" << false << 16
                                           << QByteArray("HTTP/1.1 200");
        // With 4096 bytes a tick, the head passes 16 KiB on the fifth tick, about 250 ms in, long
        // before any timeout.
        QTest::newRow("over 16 KiB") << profile + "X-Big: " + QByteArray(17 * 1024, 'a') << true << 4096
                                     << QByteArray("HTTP/1.1 431");
    }
    void slowRequestHeads()
    {
        QFETCH(QByteArray, head);
        QFETCH(bool, endless);
        QFETCH(int, piece);
        QFETCH(QByteArray, reply);
        // The slow but complete row gets a real bearer token, so its answer is 200; the other rows
        // contain no TOKEN and stay as they are.
        head.replace("TOKEN", signedInToken());
        QSslSocket socket;
        socket.setSslConfiguration(m_ca->clientConfiguration());
        socket.connectToHostEncrypted(QStringLiteral("127.0.0.1"), m_service->port());
        QTRY_VERIFY_WITH_TIMEOUT(socket.isEncrypted(), 10000);
        QTimer trickle;
        // A piece every 50 ms, far below the 5000 ms idle setting, so idleness alone never closes
        // the connection.
        trickle.setInterval(50);
        connect(&trickle, &QTimer::timeout, &socket, [&] {
            // Once the endless head is used up, a single byte 'a' goes out on every tick, so the
            // header line never ends.
            if (head.isEmpty() && endless)
                head = "a";
            // Writes stop once the server has closed the connection.
            if (socket.state() == QAbstractSocket::ConnectedState)
                socket.write(head.left(piece));
            head.remove(0, piece);
        });
        trickle.start();
        // Waits until a status line arrives or the server closes, whichever comes first.
        QTRY_VERIFY_WITH_TIMEOUT(socket.state() == QAbstractSocket::UnconnectedState || socket.canReadLine(), 20000);
        trickle.stop();
        const QByteArray status = socket.readLine();
        QVERIFY2(status.startsWith(reply), status.constData());
    }

    void syncMergesPreferencesKeyByKey()
    {
        const QByteArray token = signedInToken();
        // The first device sets two keys.
        auto first = sync(token, QStringLiteral("device-a"), {{QStringLiteral("theme"), QStringLiteral("light")},
                                                              {QStringLiteral("max_concurrent"), 3}});
        QCOMPARE(first.status, 200);
        // device-b sends only max_concurrent; theme, set by device-a, must survive the merge.
        auto second = sync(token, QStringLiteral("device-b"), {{QStringLiteral("max_concurrent"), 5}});
        QCOMPARE(second.status, 200);
        const QJsonObject expected{{QStringLiteral("theme"), QStringLiteral("light")}, {QStringLiteral("max_concurrent"), 5}};
        QCOMPARE(second.body[QStringLiteral("preferences")].toObject(), expected);
        // The reply always carries a tasks array, even when none were sent.
        QVERIFY(second.body[QStringLiteral("tasks")].isArray());
    }

    void syncRefusesInvalidPreferences_data()
    {
        QTest::addColumn<QJsonObject>("preferences");
        // Each row is refused whole: an unknown value, an unknown key, a fraction, 9 for
        // max_concurrent, or one bad value next to a valid one.
        QTest::newRow("unknown word") << QJsonObject{{QStringLiteral("theme"), QStringLiteral("pink")}};
        QTest::newRow("unknown key") << QJsonObject{{QStringLiteral("colour"), QStringLiteral("dark")}};
        QTest::newRow("real number") << QJsonObject{{QStringLiteral("max_concurrent"), 3.5}};
        QTest::newRow("out of range") << QJsonObject{{QStringLiteral("max_concurrent"), 9}};
        QTest::newRow("one bad among good") << QJsonObject{{QStringLiteral("theme"), QStringLiteral("dark")},
                                                           {QStringLiteral("notifications"), QStringLiteral("yes")}};
    }
    void syncRefusesInvalidPreferences()
    {
        QFETCH(QJsonObject, preferences);
        const QByteArray token = signedInToken();
        QCOMPARE(sync(token, QStringLiteral("device-a"), {{QStringLiteral("theme"), QStringLiteral("light")}}).status, 200);
        const auto refused = sync(token, QStringLiteral("device-a"), preferences);
        QCOMPARE(refused.status, 400);
        QCOMPARE(refused.body[QStringLiteral("error")].toString(), QStringLiteral("preferences_invalid"));
        // Nothing of the refused request was kept.
        const auto after = sync(token, QStringLiteral("device-a"), {});
        QCOMPARE(after.body[QStringLiteral("preferences")].toObject(),
                 (QJsonObject{{QStringLiteral("theme"), QStringLiteral("light")}}));
    }

    // All devices' entries, newest first, at most 200, none older than 72 hours.
    void syncAnswersTheNewestTaskEntries()
    {
        const QByteArray token = signedInToken();
        const qint64 start = m_now;
        // Five batches of 50 give tasks 0 to 249: batches 0 to 2 (tasks 0 to 149) come from
        // device-a, batches 3 and 4 (tasks 150 to 249) from device-b.
        for (int batch = 0; batch < 5; ++batch) {
            const QString device = batch < 3 ? QStringLiteral("device-a") : QStringLiteral("device-b");
            QJsonArray tasks;
            for (int i = 0; i < 50; ++i) {
                const int n = batch * 50 + i;
                // Task n was updated at start − 250 s + n s, so task 249 is the newest (1 s before
                // start) and task 0 the oldest.
                tasks.append(QJsonObject{{QStringLiteral("task_id"), QStringLiteral("task-%1").arg(n)},
                                         {QStringLiteral("display_name"), QStringLiteral("file %1").arg(n)},
                                         {QStringLiteral("updated_at"), double(start - 250 * 1000 + n * 1000)}});
            }
            QCOMPARE(sync(token, device, {}, tasks).status, 200);
        }
        // device-c sent no tasks of its own, yet it gets every device's entries.
        const auto reply = sync(token, QStringLiteral("device-c"), {});
        const QJsonArray tasks = reply.body[QStringLiteral("tasks")].toArray();
        // Of 250 entries, the 200 newest come back: tasks 50 to 249.
        QCOMPARE(tasks.size(), 200);
        QCOMPARE(tasks.first()[QStringLiteral("display_name")].toString(), QStringLiteral("file 249"));
        QCOMPARE(tasks.first()[QStringLiteral("device_id")].toString(), QStringLiteral("device-b"));
        QCOMPARE(tasks.last()[QStringLiteral("display_name")].toString(), QStringLiteral("file 50"));
        QCOMPARE(tasks.last()[QStringLiteral("device_id")].toString(), QStringLiteral("device-a"));

        // A task updated now stays; the others pass 72 hours and go.
        m_now += 72 * hour - 50 * 1000;
        // device-a sends task-0 again with the current time as updated_at.
        QCOMPARE(sync(token, QStringLiteral("device-a"), {},
                      {QJsonObject{{QStringLiteral("task_id"), QStringLiteral("task-0")},
                                   {QStringLiteral("display_name"), QStringLiteral("again")},
                                   {QStringLiteral("updated_at"), double(m_now)}}})
                     .status,
                 200);
        const QJsonArray later = sync(token, QStringLiteral("device-a"), {}).body[QStringLiteral("tasks")].toArray();
        QCOMPARE(later.size(), 1 + 50); // task-0 again, and the 50 newest (200..249) not yet 72 hours old
        QCOMPARE(later.first()[QStringLiteral("display_name")].toString(), QStringLiteral("again"));
        // A task list holding a string instead of an object is refused.
        const auto malformed = sync(token, QStringLiteral("device-a"), {}, {QStringLiteral("not an object")});
        QCOMPARE(malformed.body[QStringLiteral("error")].toString(), QStringLiteral("tasks_invalid"));
    }

    // A long list (stored in several statements) with a task given twice keeps the task's last
    // entry (PostgreSQL refuses a statement that writes one row twice); sent again with one entry changed and the same time, that entry is replaced.
    void syncKeepsTheLastEntryOfEachTask()
    {
        const QByteArray token = signedInToken();
        // Task n's updated_at is n seconds before now, so lower numbers are newer.
        const auto entry = [this](int n, const QString &name) {
            return QJsonObject{{QStringLiteral("task_id"), QStringLiteral("task-%1").arg(n)},
                               {QStringLiteral("display_name"), name},
                               {QStringLiteral("updated_at"), double(m_now - n * 1000)}};
        };
        QJsonArray tasks;
        for (int n = 0; n < 60; ++n)
            tasks.append(entry(n, QStringLiteral("file %1").arg(n)));
        // A second entry for task-7 at index 10, three places after its first, gives 61 entries
        // for 60 tasks.
        tasks.insert(10, entry(7, QStringLiteral("second"))); // close by: the same statement stores both
        const auto first = sync(token, QStringLiteral("device-a"), {}, tasks);
        QCOMPARE(first.status, 200);
        const auto nameOf = [](const QJsonArray &answer, int n) {
            QStringList names;
            for (const QJsonValue &task : answer) {
                if (task[QStringLiteral("task_id")].toString() == QStringLiteral("task-%1").arg(n))
                    names.append(task[QStringLiteral("display_name")].toString());
            }
            return names;
        };
        // 61 entries went in and 60 tasks come back: the duplicate is merged, not stored twice.
        QCOMPARE(first.body[QStringLiteral("tasks")].toArray().size(), 60);
        QCOMPARE(nameOf(first.body[QStringLiteral("tasks")].toArray(), 7), QStringList{QStringLiteral("second")});

        // Index 3 still holds task-3 because the insertion was at index 10; its name changes while
        // its updated_at stays the same.
        tasks.replace(3, entry(3, QStringLiteral("renamed")));
        const auto again = sync(token, QStringLiteral("device-a"), {}, tasks);
        QCOMPARE(again.status, 200);
        QCOMPARE(nameOf(again.body[QStringLiteral("tasks")].toArray(), 3), QStringList{QStringLiteral("renamed")});
        // An unchanged neighbour keeps its name.
        QCOMPARE(nameOf(again.body[QStringLiteral("tasks")].toArray(), 4), QStringList{QStringLiteral("file 4")});
    }

    // The exchange's cookie opens the account page: the user name and the signed-in devices,
    // their names (taken from what browsers send) shown as text, never as markup.
    void accountPageShowsUserAndDevices()
    {
        const QByteArray appToken = signedInToken();
        // The browser's User-Agent is markup, to check that the page escapes it.
        const QByteArray cookie = browserCookie(appToken, QStringLiteral("/ja/support/account/"), "<script>alert(1)</script>");
        QVERIFY(!cookie.isEmpty());
        // The Cookie header carries another cookie first, so the service must find its own cookie
        // by name.
        const auto page = m_client->send("GET", QStringLiteral("/ja/support/account/"), {}, {},
                                         {{"Cookie", "theme=dark; veltridge_account=" + cookie}});
        QCOMPARE(page.status, 200);
        QVERIFY(page.header("Content-Type").startsWith("text/html"));
        // The /ja/ target gives the page its language attribute.
        QVERIFY(page.raw.contains("<html lang=\"ja\">"));
        QVERIFY(page.raw.contains("<strong id=\"user\">ann</strong>"));
        QCOMPARE(page.raw.count("<tr><td>"), 2); // the application's session and the browser's
        QVERIFY(page.raw.contains("browser: &lt;script&gt;alert(1)&lt;/script&gt;"));
        // No raw script tag appears anywhere in the page.
        QVERIFY(!page.raw.contains("<script>"));
        // Without a cookie the page is refused.
        QCOMPARE(m_client->get(QStringLiteral("/ja/support/account/")).status, 401);
        // The first 50 characters of the application's bearer token are not accepted as a browser
        // cookie.
        QCOMPARE(m_client->send("GET", QStringLiteral("/en/support/account/"), {}, {}, {{"Cookie", "veltridge_account=" + appToken.left(50)}})
                     .status,
                 401);
    }

    // Signing out everywhere takes the page's own request token, from this site only.
    void signOutEverywhereNeedsThePage_data()
    {
        QTest::addColumn<QByteArray>("tokenKind");
        QTest::addColumn<QByteArray>("origin");
        QTest::addColumn<bool>("ends");
        // No Origin header at all is accepted, as is the service's own https origin; a foreign
        // origin, a missing token or a token the page never issued is refused.
        QTest::newRow("page token") << QByteArray("page") << QByteArray() << true;
        QTest::newRow("page token, own origin") << QByteArray("page") << QByteArray("self") << true;
        QTest::newRow("page token, other origin") << QByteArray("page") << QByteArray("https://elsewhere.example") << false;
        QTest::newRow("no token") << QByteArray("none") << QByteArray() << false;
        QTest::newRow("wrong token") << QByteArray("wrong") << QByteArray() << false;
    }
    void signOutEverywhereNeedsThePage()
    {
        QFETCH(QByteArray, tokenKind);
        QFETCH(QByteArray, origin);
        QFETCH(bool, ends);
        const QByteArray appToken = signedInToken();
        const QByteArray cookie = browserCookie(appToken, QStringLiteral("/en/support/account/"), "Browser");
        const QList<std::pair<QByteArray, QByteArray>> withCookie{{"Cookie", "veltridge_account=" + cookie}};
        const auto page = m_client->send("GET", QStringLiteral("/en/support/account/"), {}, {}, withCookie);
        // The page puts a 64 hex-digit request token in a form field, and the test reads it from
        // the HTML.
        const auto field = QRegularExpression(QStringLiteral("name=\"request_token\" value=\"([0-9a-f]{64})\""))
                               .match(QString::fromLatin1(page.raw));
        QVERIFY(field.hasMatch());
        QByteArray body;
        // The form body holds the page's token, a digest the page never issued, or nothing for the
        // none row.
        if (tokenKind == "page")
            body = "request_token=" + field.captured(1).toLatin1();
        else if (tokenKind == "wrong")
            body = "request_token=" + SessionTokens::digest("guess");
        auto headers = withCookie;
        headers.append(std::pair<QByteArray, QByteArray>("Content-Type", "application/x-www-form-urlencoded"));
        // self becomes the origin of this very service: scheme, host and port.
        if (origin == "self")
            origin = "https://127.0.0.1:" + QByteArray::number(m_service->port());
        if (!origin.isEmpty())
            headers.append(std::pair<QByteArray, QByteArray>("Origin", origin));
        const auto reply = m_client->send("POST", QStringLiteral("/en/support/account/sign-out-everywhere"), body, {}, headers);
        // Success redirects with 303; every refusal is 403.
        QCOMPARE(reply.status, ends ? 303 : 403);
        // Signing out everywhere also ends the application's session, not only the browser's; a
        // refusal leaves both working.
        QCOMPARE(m_client->get(QStringLiteral("/api/account/player-center/profile"), appToken).status, ends ? 401 : 200);
        QCOMPARE(m_client->send("GET", QStringLiteral("/en/support/account/"), {}, {}, withCookie).status, ends ? 401 : 200);
    }

    void secretsAreNeverStoredInClear()
    {
        const QByteArray secret = enableTotp();
        const QString challenge = startChallenge();
        // Signs in through the second step, so a challenge id has been stored and then used.
        const QByteArray token =
            completeChallenge(challenge, code(secret, m_now / 1000)).body[QStringLiteral("session_token")].toString().toLatin1();
        QVERIFY(SessionTokens::looksLikeToken(token));
        const auto ticketReply = m_client->post(QStringLiteral("/api/account/browser/web-sso/ticket"),
                                                {{QStringLiteral("target_path"), QStringLiteral("/en/support/account/")}}, token);
        const QByteArray ticket =
            QUrlQuery(QUrl(ticketReply.body[QStringLiteral("exchange_url")].toString())).queryItemValue(QStringLiteral("ticket")).toLatin1();
        QVERIFY(!ticket.isEmpty());
        // Read after every write: the token's digest must appear, while the token, the challenge
        // id, the ticket and the password must not appear as plain bytes.
        const QByteArray files = storedBytes();
        // The digest being present shows these bytes do hold session data, so the absence checks
        // that follow are meaningful.
        QVERIFY(files.contains(SessionTokens::digest(token)));
        QVERIFY(!files.contains(token));
        QVERIFY(!files.contains(challenge.toLatin1()));
        QVERIFY(!files.contains(ticket));
        QVERIFY(!files.contains(password.toUtf8()));
    }

private:
    // Everything the database holds: the SQLite files as they are on disk, or PostgreSQL's dump.
    QByteArray storedBytes()
    {
        if (m_postgres)
            return m_postgres->dump(m_databaseName);
        QByteArray bytes;
        // The -wal file is read too, since SQLite may keep recent writes there instead of in the
        // main file; a file that is missing is skipped.
        for (const QString &suffix : {QString(), QStringLiteral("-wal")}) {
            QFile file(databasePath() + suffix);
            if (file.open(QIODevice::ReadOnly))
                bytes += file.readAll();
        }
        return bytes;
    }

    // Inside this test's temporary folder, so each test gets its own SQLite file.
    QString databasePath() const { return m_folder->filePath(QStringLiteral("accounts.db")); }

    ServiceClient::Reply signIn(const QString &user, const QString &typed)
    {
        // Every sign-in sends the same login_purpose, and the user name is sent untrimmed.
        return m_client->post(QStringLiteral("/api/account/login"),
                              {{QStringLiteral("username"), user},
                               {QStringLiteral("password"), typed},
                               {QStringLiteral("login_purpose"), QStringLiteral("WEB_ACCOUNT_2FA")}});
    }

    // A browser session made through a ticket and its exchange; the cookie's value.
    QByteArray browserCookie(const QByteArray &appToken, const QString &target, const QByteArray &userAgent)
    {
        const QUrl url(m_client->post(QStringLiteral("/api/account/browser/web-sso/ticket"),
                                      {{QStringLiteral("target_path"), target}}, appToken)
                           .body[QStringLiteral("exchange_url")].toString());
        // The User-Agent set here is what the account page later shows as the browser's device
        // name.
        const auto exchange = m_client->send("GET", url.path() + QLatin1Char('?') + url.query(QUrl::FullyEncoded), {}, {},
                                             {{"User-Agent", userAgent}});
        const QByteArray cookie = exchange.header("Set-Cookie");
        // Empty when the exchange set no cookie with this name.
        if (!cookie.startsWith("veltridge_account="))
            return {};
        // The cookie name with its '=' is 18 characters, so the value runs from offset 18 up to
        // the first ';'.
        return cookie.mid(18, cookie.indexOf(';') - 18);
    }

    QByteArray signedInToken()
    {
        // Empty when sign-in fails or asks for a second step.
        return signIn(QStringLiteral("ann"), password).body[QStringLiteral("session_token")].toString().toLatin1();
    }

    QByteArray enableTotp()
    {
        // Set directly in the store, with no HTTP request; empty when the store refuses it.
        const QByteArray secret = Totp::newSecret();
        if (!m_store->setTotpSecret(QStringLiteral("ann"), secret))
            return {};
        return secret;
    }

    QString startChallenge()
    {
        const auto login = signIn(QStringLiteral("ann"), password);
        // Empty unless the password step asked for a second step without giving a token yet, and
        // the id has at least 20 characters.
        if (login.body[QStringLiteral("status")].toString() != QLatin1String("mfa_required")
            || login.body.contains(QStringLiteral("session_token")))
            return {};
        const QString challenge = login.body[QStringLiteral("challenge_id")].toString();
        return challenge.size() >= 20 ? challenge : QString();
    }

    ServiceClient::Reply completeChallenge(const QString &challenge, const QString &otp)
    {
        return m_client->post(QStringLiteral("/api/account/login/mfa"),
                              {{QStringLiteral("auth_challenge_id"), challenge}, {QStringLiteral("otp_code"), otp}});
    }

    // The code oathtool computes for the secret at a time (seconds since the epoch).
    static QString code(const QByteArray &secret, qint64 seconds)
    {
        QProcess oathtool;
        // --totp with -b reads the secret as base32, and --now=@seconds fixes the time, so codes
        // follow the test clock rather than the wall clock.
        oathtool.start(QStringLiteral("oathtool"), {QStringLiteral("--totp"), QStringLiteral("-b"), QString::fromLatin1(secret),
                                                    QStringLiteral("--now=@%1").arg(seconds)});
        // An empty string on timeout or failure, which then fails the comparison that uses it.
        if (!oathtool.waitForFinished(10000) || oathtool.exitCode() != 0)
            return {};
        return QString::fromLatin1(oathtool.readAllStandardOutput()).trimmed();
    }

    // A code valid at no time near now (ten steps ahead, and never one of the accepted three).
    QString otherCode(const QByteArray &secret) const
    {
        const qint64 seconds = m_now / 1000;
        // 300 s is ten 30-second steps ahead.
        QString candidate = code(secret, seconds + 300);
        for (qint64 step = -1; step <= 1; ++step) {
            if (candidate == code(secret, seconds + step * 30))
                candidate = QString::number((candidate.toInt() + 1) % 1000000).rightJustified(6, QLatin1Char('0'));
        }
        return candidate;
    }

    ServiceClient::Reply sync(const QByteArray &token, const QString &device, const QJsonObject &preferences,
                              const QJsonArray &tasks = {})
    {
        // preferences and tasks are always sent, empty when the caller gives none.
        return m_client->post(QStringLiteral("/api/account/download/sync"),
                              {{QStringLiteral("device_id"), device},
                               {QStringLiteral("preferences"), preferences},
                               {QStringLiteral("tasks"), tasks}},
                              token);
    }

    std::unique_ptr<TestCa> m_ca;
    // Null unless PostgreSQL was chosen; each check on it picks between PostgreSQL and SQLite.
    std::unique_ptr<PostgresCluster> m_postgres;
    QString m_databaseName;
    // Counts the databases made on the PostgreSQL server over the whole run and is never reset.
    int m_databases = 0;
    std::unique_ptr<TempFolder> m_folder;
    QSqlDatabase m_database;
    std::unique_ptr<ServiceStore> m_store;
    std::unique_ptr<AccountService> m_service;
    std::unique_ptr<ServiceClient> m_client;
    // The test clock in milliseconds, read by the service and reset in init.
    qint64 m_now = 0;
};

QTEST_GUILESS_MAIN(TestAccountService)
#include "tst_account_service.moc"
