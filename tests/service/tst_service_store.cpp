// The account service's store, hashing, tokens and one-time codes, on a SQLite file.
#include "password_hash.h"
#include "service_database.h"
#include "service_store.h"
#include "session_tokens.h"
#include "temp_folder.h"
#include "totp.h"

#include <QProcess>
#include <QSqlQuery>
#include <QtTest>

namespace {
// Base values in milliseconds, the unit the store's times are given in; t0 is a fixed base so
// every expiry below is an exact offset from it.
constexpr qint64 minute = 60 * 1000;
constexpr qint64 day = 24 * 60 * minute;
constexpr qint64 t0 = 1'800'000'000'000;
} // namespace

// Each test function gets a fresh SQLite file in its own temporary folder, opened in init and torn
// down in cleanup, so no rows carry over between tests.
class TestServiceStore : public QObject
{
    Q_OBJECT

private slots:
    // QtTest skips every test function when initTestCase fails, so a library that cannot start
    // stops the run here instead of failing each test separately.
    void initTestCase()
    {
        QVERIFY(PasswordHash::initialise());
        QVERIFY(Totp::initialise());
    }

    void init()
    {
        m_folder = std::make_unique<TempFolder>();
        QString error;
        // The connection is named after the current test function, which gives each test a
        // distinct Qt connection name; cleanup reads the name back to remove it.
        m_database = ServiceDatabase::open(m_folder->filePath(QStringLiteral("accounts.db")),
                                           QString::fromLatin1(QTest::currentTestFunction()), &error);
        QVERIFY2(m_database.isOpen(), qPrintable(error));
        QVERIFY2(ServiceDatabase::createSchema(m_database, &error), qPrintable(error));
        // Twice: opening an existing database keeps its tables.
        QVERIFY2(ServiceDatabase::createSchema(m_database, &error), qPrintable(error));
        m_store = std::make_unique<ServiceStore>(m_database);
    }

    // The order matters. The store goes first because it was built on this connection. The
    // connection is then closed and the local handle dropped before removeDatabase, which Qt
    // reports as still in use while a handle remains. The folder is deleted last, after the file
    // is no longer open.
    void cleanup()
    {
        m_store.reset();
        const QString name = m_database.connectionName();
        m_database.close();
        m_database = QSqlDatabase();
        QSqlDatabase::removeDatabase(name);
        m_folder.reset();
    }

    // journal_mode answers with the mode's name, while synchronous answers with a number.
    void walModeIsOn()
    {
        QSqlQuery query(m_database);
        QVERIFY(query.exec(QStringLiteral("PRAGMA journal_mode")));
        QVERIFY(query.next());
        QCOMPARE(query.value(0).toString(), QStringLiteral("wal"));
        // NORMAL (1): flushed at checkpoints, consistent after a power loss; never OFF (0).
        QVERIFY(query.exec(QStringLiteral("PRAGMA synchronous")));
        QVERIFY(query.next());
        QCOMPARE(query.value(0).toInt(), 1);
    }

    // A second addUser with a taken name returns false even with a different e-mail. verify
    // returns false on a string that is not a hash rather than failing, and setTotpSecret returns
    // false for an unknown user.
    void usersAreUniqueAndPasswordsHashed()
    {
        const QByteArray hash = PasswordHash::hash(QStringLiteral("correct horse"));
        QVERIFY(hash.startsWith("$argon2id$"));
        QVERIFY(m_store->addUser(QStringLiteral("ann"), QStringLiteral("ann@example.org"), hash));
        QVERIFY(!m_store->addUser(QStringLiteral("ann"), QStringLiteral("other@example.org"), hash));
        const auto ann = m_store->user(QStringLiteral("ann"));
        QVERIFY(ann);
        QCOMPARE(ann->email, QStringLiteral("ann@example.org"));
        QVERIFY(PasswordHash::verify(ann->passwordHash, QStringLiteral("correct horse")));
        QVERIFY(!PasswordHash::verify(ann->passwordHash, QStringLiteral("correct horsE")));
        QVERIFY(!PasswordHash::verify(QByteArray("not a hash"), QStringLiteral("correct horse")));
        QVERIFY(!m_store->user(QStringLiteral("bob")));
        QVERIFY(!m_store->setTotpSecret(QStringLiteral("bob"), "AAAA"));
    }

    // The third argument of touchSession is the oldest last use still accepted. At the last step
    // the previous use was t0 + 58 days and the cut is t0 + 58 days + 1 ms, so the session has
    // just fallen outside it.
    void sessionExpirySlidesWithUse()
    {
        const QByteArray digest = SessionTokens::digest(SessionTokens::newToken());
        QVERIFY(m_store->addSession(digest, QStringLiteral("ann"), QStringLiteral("laptop"), t0));
        // Used 29 days later, then again 29 days after that: each use moves the expiry on.
        QCOMPARE(m_store->touchSession(digest, t0 + 29 * day, t0 + 29 * day - 30 * day), QStringLiteral("ann"));
        QCOMPARE(m_store->touchSession(digest, t0 + 58 * day, t0 + 58 * day - 30 * day), QStringLiteral("ann"));
        QCOMPARE(m_store->sessionsOf(QStringLiteral("ann"), t0 + 58 * day - 30 * day).size(), 1);
        // Then 30 days without use: gone.
        const qint64 late = t0 + 88 * day + 1;
        QVERIFY(!m_store->touchSession(digest, late, late - 30 * day));
        QVERIFY(m_store->sessionsOf(QStringLiteral("ann"), late - 30 * day).isEmpty());
    }

    // deleteSession ends only the given digest, and deleteSessionsOf ends every session of the
    // user.
    void sessionsEndOneByOneOrAllTogether()
    {
        const QByteArray first = SessionTokens::digest("first-token");
        const QByteArray second = SessionTokens::digest("second-token");
        QVERIFY(m_store->addSession(first, QStringLiteral("ann"), QStringLiteral("a"), t0));
        QVERIFY(m_store->addSession(second, QStringLiteral("ann"), QStringLiteral("b"), t0));
        QVERIFY(m_store->deleteSession(first));
        QVERIFY(!m_store->touchSession(first, t0, t0 - day));
        QVERIFY(m_store->touchSession(second, t0, t0 - day));
        QVERIFY(m_store->deleteSessionsOf(QStringLiteral("ann")));
        QVERIFY(!m_store->touchSession(second, t0, t0 - day));
    }

    // With a limit of 5, attempts one to five report Open. The sixth and later report Unknown
    // rather than Expired, so a spent challenge looks the same as one that never existed.
    void challengeAllowsFiveAttemptsThenIsSpent()
    {
        const QByteArray id = SessionTokens::digest("challenge");
        QVERIFY(m_store->addChallenge(id, QStringLiteral("ann"), t0 + 5 * minute));
        for (int attempt = 1; attempt <= 5; ++attempt) {
            const auto result = m_store->attemptChallenge(id, t0 + attempt, 5);
            QCOMPARE(result.state, ServiceStore::ChallengeState::Open);
            QCOMPARE(result.userName, QStringLiteral("ann"));
        }
        QCOMPARE(m_store->attemptChallenge(id, t0 + 6, 5).state, ServiceStore::ChallengeState::Unknown);
        QCOMPARE(m_store->attemptChallenge(id, t0 + 7, 5).state, ServiceStore::ChallengeState::Unknown);
    }

    // The expiry time itself is already past: Open at one millisecond before t0 + 5 min, Expired
    // at exactly t0 + 5 min. An id never added is Unknown.
    void challengeExpiresAfterItsTime()
    {
        const QByteArray id = SessionTokens::digest("challenge");
        QVERIFY(m_store->addChallenge(id, QStringLiteral("ann"), t0 + 5 * minute));
        QCOMPARE(m_store->attemptChallenge(id, t0 + 5 * minute - 1, 5).state, ServiceStore::ChallengeState::Open);
        QCOMPARE(m_store->attemptChallenge(id, t0 + 5 * minute, 5).state, ServiceStore::ChallengeState::Expired);
        QCOMPARE(m_store->attemptChallenge(SessionTokens::digest("other"), t0, 5).state,
                 ServiceStore::ChallengeState::Unknown);
    }

    // failuresSince counts failures at or after the given time. At t0 it counts all three user
    // failures (t0, t0 + 1 min, t0 + 2 min), and at t0 + 1 it counts two. The address failure for
    // the same name is a separate kind and is never counted under "user". Pruning at t0 + 2 min
    // keeps the failure recorded exactly at that time.
    void failuresAreCountedInTheirWindow()
    {
        for (int i = 0; i < 3; ++i)
            QVERIFY(m_store->recordFailure(QStringLiteral("user"), QStringLiteral("ann"), t0 + i * minute));
        QVERIFY(m_store->recordFailure(QStringLiteral("address"), QStringLiteral("ann"), t0));
        QCOMPARE(m_store->failuresSince(QStringLiteral("user"), QStringLiteral("ann"), t0), 3);
        QCOMPARE(m_store->failuresSince(QStringLiteral("user"), QStringLiteral("ann"), t0 + 1), 2);
        QVERIFY(m_store->pruneExpired(t0 + 2 * minute));
        QCOMPARE(m_store->failuresSince(QStringLiteral("user"), QStringLiteral("ann"), 0), 1);
    }

    // takeTicket hands the ticket out once and removes it, so the second take fails. Its expiry is
    // exclusive: a ticket valid until t0 + minute is refused at exactly t0 + minute.
    void ticketWorksOnceAndNotAfterExpiry()
    {
        const QByteArray ticket = SessionTokens::digest("ticket");
        QVERIFY(m_store->addTicket(ticket, QStringLiteral("ann"), QStringLiteral("/en/support/account/"), t0 + minute));
        const auto taken = m_store->takeTicket(ticket, t0);
        QVERIFY(taken);
        QCOMPARE(taken->userName, QStringLiteral("ann"));
        QCOMPARE(taken->targetPath, QStringLiteral("/en/support/account/"));
        QVERIFY(!m_store->takeTicket(ticket, t0));

        const QByteArray late = SessionTokens::digest("late");
        QVERIFY(m_store->addTicket(late, QStringLiteral("ann"), QStringLiteral("/"), t0 + minute));
        QVERIFY(!m_store->takeTicket(late, t0 + minute));
    }

    // Setting an existing key replaces its value and leaves the user's other keys alone. Values
    // are raw JSON text, and entries come back ordered by key, so max_concurrent precedes theme.
    // Bob's preference does not appear in Ann's list.
    void preferencesMergeKeyByKey()
    {
        QVERIFY(m_store->setPreference(QStringLiteral("ann"), QStringLiteral("theme"), "\"light\""));
        QVERIFY(m_store->setPreference(QStringLiteral("ann"), QStringLiteral("max_concurrent"), "3"));
        QVERIFY(m_store->setPreference(QStringLiteral("ann"), QStringLiteral("theme"), "\"dark\""));
        QVERIFY(m_store->setPreference(QStringLiteral("bob"), QStringLiteral("theme"), "\"system\""));
        const auto entries = m_store->preferences(QStringLiteral("ann"));
        QVERIFY(entries);
        const QList<std::pair<QString, QByteArray>> expected{{QStringLiteral("max_concurrent"), "3"},
                                                             {QStringLiteral("theme"), "\"dark\""}};
        QCOMPARE(*entries, expected);
    }

    // After the replacement, Ann has n5 at t0 + 3, n2 at t0 + 2 and n3 at t0 + 1, returned newest
    // first. A limit of 2 keeps the first two. Dropping before t0 + 2 removes only n3, because the
    // entry at t0 + 2 stays. Bob's entry is untouched.
    void taskEntriesNewestFirstWithinTheLimit()
    {
        QVERIFY(m_store->putTaskEntry(QStringLiteral("ann"), QStringLiteral("d1"), QStringLiteral("t1"), t0, "{\"n\":1}"));
        QVERIFY(m_store->putTaskEntry(QStringLiteral("ann"), QStringLiteral("d2"), QStringLiteral("t1"), t0 + 2, "{\"n\":2}"));
        QVERIFY(m_store->putTaskEntry(QStringLiteral("ann"), QStringLiteral("d1"), QStringLiteral("t2"), t0 + 1, "{\"n\":3}"));
        QVERIFY(m_store->putTaskEntry(QStringLiteral("bob"), QStringLiteral("d1"), QStringLiteral("t1"), t0 + 9, "{\"n\":4}"));
        // The same device and task again replaces its entry.
        QVERIFY(m_store->putTaskEntry(QStringLiteral("ann"), QStringLiteral("d1"), QStringLiteral("t1"), t0 + 3, "{\"n\":5}"));
        QCOMPARE(*m_store->taskEntries(QStringLiteral("ann"), 200), (QList<QByteArray>{"{\"n\":5}", "{\"n\":2}", "{\"n\":3}"}));
        QCOMPARE(*m_store->taskEntries(QStringLiteral("ann"), 2), (QList<QByteArray>{"{\"n\":5}", "{\"n\":2}"}));
        QVERIFY(m_store->dropTaskEntriesBefore(QStringLiteral("ann"), t0 + 2));
        QCOMPARE(*m_store->taskEntries(QStringLiteral("ann"), 200), (QList<QByteArray>{"{\"n\":5}", "{\"n\":2}"}));
        QCOMPARE(m_store->taskEntries(QStringLiteral("bob"), 200)->size(), 1);
    }

    // The last two checks separate the two rules. 47 letters fail on length alone, and 48
    // characters ending in '+' fail on the character.
    void tokensAreLongUrlSafeAndDistinct()
    {
        const QByteArray first = SessionTokens::newToken();
        const QByteArray second = SessionTokens::newToken();
        QVERIFY(SessionTokens::looksLikeToken(first));
        QVERIFY(first.size() >= 48);
        QVERIFY(first != second);
        QCOMPARE(SessionTokens::digest(first).size(), 64);
        QVERIFY(!SessionTokens::looksLikeToken(QByteArray(47, 'a')));
        QVERIFY(!SessionTokens::looksLikeToken(QByteArray(47, 'a') + '+'));
    }

    // Codes computed by oathtool, a separate implementation, are accepted one step either side.
    void totpAcceptsCodesOfOathtool_data()
    {
        // codeTime is an offset in seconds from now at which oathtool computes its code.
        QTest::addColumn<qint64>("codeTime");
        QTest::addColumn<bool>("valid");
        QTest::newRow("same step") << qint64(0) << true;
        QTest::newRow("one step early") << qint64(-30) << true;
        QTest::newRow("one step late") << qint64(30) << true;
        QTest::newRow("three steps late") << qint64(90) << false;
    }
    void totpAcceptsCodesOfOathtool()
    {
        QFETCH(qint64, codeTime);
        QFETCH(bool, valid);
        const QByteArray secret = Totp::newSecret();
        QCOMPARE(secret.size(), 32);
        // This time lies 15 seconds into a 30-second step, so offsets of ±30 s land in the middle
        // of the neighbouring steps and 90 s lands three steps later, never on a boundary.
        const qint64 now = 1'800'000'015;
        QProcess oathtool;
        // -b makes oathtool read the secret as base32, the form newSecret returns.
        oathtool.start(QStringLiteral("oathtool"),
                       {QStringLiteral("--totp"), QStringLiteral("-b"), QString::fromLatin1(secret),
                        QStringLiteral("--now=@%1").arg(now + codeTime)});
        QVERIFY2(oathtool.waitForFinished(10000) && oathtool.exitCode() == 0, oathtool.readAllStandardError().constData());
        const QString code = QString::fromLatin1(oathtool.readAllStandardOutput()).trimmed();
        QCOMPARE(code.size(), 6);
        QCOMPARE(Totp::validate(secret, code, now), valid);
        // A code with the wrong number of digits is refused whatever its value.
        QVERIFY(!Totp::validate(secret, QStringLiteral("12345"), now));
    }

    void provisioningUriNamesSecretAndUser()
    {
        // The label takes the form issuer:account, and the issuer is repeated as a parameter.
        // startsWith leaves room for further parameters after it.
        const QString uri = Totp::provisioningUri(QStringLiteral("VELTRIDGE"), QStringLiteral("ann"), "ABCDEF");
        QVERIFY2(uri.startsWith(QStringLiteral("otpauth://totp/VELTRIDGE:ann?secret=ABCDEF&issuer=VELTRIDGE")),
                 qPrintable(uri));
    }

private:
    std::unique_ptr<TempFolder> m_folder;
    QSqlDatabase m_database;
    std::unique_ptr<ServiceStore> m_store;
};

QTEST_GUILESS_MAIN(TestServiceStore)
#include "tst_service_store.moc"
