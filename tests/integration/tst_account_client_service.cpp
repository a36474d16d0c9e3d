// The account client against our own account service over HTTPS on loopback: every answer the
// service really gives, from sign-in to the single-sign-on link a browser follows.

#include "account_request.h"
#include "download_account.h"
#include "ipc/method_channel.h"

#include "account_service_fixture.h"
#include "coro_test.h"
#include "memory_vault.h"
#include "test_ca.h"

#include <QCryptographicHash>
#include <QNetworkAccessManager>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

namespace {

constexpr qint64 minute = 60 * 1000;
const QString password = QStringLiteral("correct horse battery");
const QString wrongPassword = QStringLiteral("correct horse batterY");

} // namespace

class AccountClientServiceTest : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<TestCa> m_ca;
    std::unique_ptr<LoopbackAccountService> m_service;
    std::unique_ptr<MethodChannel> m_channel;
    MemoryVault m_vault;
    QByteArray m_secret; // "tom"'s one-time-code secret

    std::unique_ptr<DownloadAccount> newAccount()
    {
        return std::make_unique<DownloadAccount>(m_channel->app(), m_service->clientSettings());
    }

    // The profile and the vault of a signed-in "name".
    static void verifySignedIn(const DownloadAccount &account, const MemoryVault &vault, const QString &name,
                               const QString &maskedEmail)
    {
        QVERIFY(account.signedIn());
        QCOMPARE(account.error(), std::optional<QString>());
        QCOMPARE(account.username(), std::optional<QString>(name));
        QCOMPARE(account.maskedEmail(), std::optional<QString>(maskedEmail));
        QCOMPARE(account.challengeId(), std::optional<QString>());
        QVERIFY(account.sessionToken());
        QCOMPARE(vault.stored, account.sessionToken());
    }

    static void verifySignedOut(const DownloadAccount &account)
    {
        QVERIFY(!account.signedIn());
        QCOMPARE(account.sessionToken(), std::optional<QString>());
        QCOMPARE(account.username(), std::optional<QString>());
        QVERIFY(!account.busy());
    }

    // Signs "tom" in up to the code step; the challenge the service gave.
    QString startCodeStep(DownloadAccount &account)
    {
        await(account.signIn(QStringLiteral("tom"), password));
        return account.challengeId().value_or(QString());
    }

private slots:
    void initTestCase()
    {
        m_ca = std::make_unique<TestCa>(QStringLiteral("account client and service test"));
        QVERIFY2(m_ca->isValid(), qPrintable(m_ca->errorString()));
    }

    void init()
    {
        m_service = std::make_unique<LoopbackAccountService>(*m_ca);
        QVERIFY2(m_service->isValid(), qPrintable(m_service->errorString()));
        QVERIFY(m_service->addUser(QStringLiteral("ann"), QStringLiteral("ann@example.org"), password));
        QVERIFY(m_service->addUser(QStringLiteral("tom"), QStringLiteral("thomas@example.net"), password));
        m_secret = m_service->enableTotp(QStringLiteral("tom"));
        QVERIFY(!m_secret.isEmpty());
        m_channel = std::make_unique<MethodChannel>(DeviceAccountVault::channelName);
        m_vault = MemoryVault();
        m_vault.install(m_channel->host());
    }

    void cleanup()
    {
        m_channel.reset();
        m_service.reset();
    }

    void signIn_data()
    {
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("error"); // empty: signed in
        QTest::newRow("right password") << "ann" << password << QString();
        QTest::newRow("name with spaces around it") << " ann " << password << QString();
        QTest::newRow("wrong password") << "ann" << wrongPassword << "accountCredentials";
        QTest::newRow("password with a space added") << "ann" << password + QLatin1Char(' ') << "accountCredentials";
        QTest::newRow("empty password") << "ann" << QString() << "accountCredentials";
        QTest::newRow("unknown user") << "bob" << password << "accountCredentials";
    }

    // A user without a second step is signed in at once: the profile shows the name and the
    // masked e-mail, and the token is in the vault. A refusal leaves nothing anywhere.
    void signIn()
    {
        QFETCH(QString, user);
        QFETCH(QString, typed);
        QFETCH(QString, error);
        auto account = newAccount();
        await(account->signIn(user, typed));
        QVERIFY(!account->busy());
        if (error.isEmpty()) {
            verifySignedIn(*account, m_vault, QStringLiteral("ann"), QStringLiteral("a***@example.org"));
            QCOMPARE(m_service->sessionCount(QStringLiteral("ann")), 1);
        } else {
            verifySignedOut(*account);
            QCOMPARE(account->error(), std::optional<QString>(error));
            QCOMPARE(m_vault.stored, std::optional<QString>());
            QCOMPARE(m_service->sessionCount(QStringLiteral("ann")), 0);
        }
    }

    void codeStep_data()
    {
        QTest::addColumn<int>("wrongCodes");  // typed before the right code
        QTest::addColumn<qint64>("waited");   // service time that passes before the right code
        QTest::addColumn<bool>("spaces");     // the right code typed with spaces around it
        QTest::addColumn<QString>("error");   // of the right code; empty: signed in
        QTest::newRow("right code") << 0 << qint64(0) << false << QString();
        QTest::newRow("right code with spaces around it") << 0 << qint64(0) << true << QString();
        QTest::newRow("right code after four wrong ones") << 4 << qint64(0) << false << QString();
        QTest::newRow("right code after five wrong ones, challenge used up")
            << 5 << qint64(0) << false << "accountCodeInvalid";
        QTest::newRow("right code late in the challenge's five minutes")
            << 0 << 4 * minute + 30 * 1000 << false << QString();
        QTest::newRow("right code after five minutes, challenge expired")
            << 0 << 5 * minute << false << "accountCodeInvalid";
    }

    // A user with a second step gets a challenge; each wrong code is refused with the challenge
    // kept for another try, until the service's five attempts are used or it expires.
    void codeStep()
    {
        QFETCH(int, wrongCodes);
        QFETCH(qint64, waited);
        QFETCH(bool, spaces);
        QFETCH(QString, error);
        auto account = newAccount();
        const QString challenge = startCodeStep(*account);
        QVERIFY2(challenge.size() >= 20, qPrintable(challenge));
        QCOMPARE(account->error(), std::optional<QString>());
        QCOMPARE(account->sessionToken(), std::optional<QString>());
        QCOMPARE(m_vault.stored, std::optional<QString>());

        for (int attempt = 0; attempt < wrongCodes; ++attempt) {
            await(account->completeSignIn(m_service->wrongCode(m_secret)));
            QCOMPARE(account->error(), std::optional<QString>(QStringLiteral("accountCodeInvalid")));
            QCOMPARE(account->challengeId(), std::optional<QString>(challenge));
            QCOMPARE(account->sessionToken(), std::optional<QString>());
        }
        m_service->advanceClock(waited);
        const QString code = m_service->currentCode(m_secret);
        await(account->completeSignIn(spaces ? QStringLiteral("  %1 ").arg(code) : code));
        QVERIFY(!account->busy());
        if (error.isEmpty()) {
            verifySignedIn(*account, m_vault, QStringLiteral("tom"), QStringLiteral("t***@example.net"));
            QCOMPARE(m_service->sessionCount(QStringLiteral("tom")), 1);
        } else {
            QCOMPARE(account->error(), std::optional<QString>(error));
            QCOMPARE(account->challengeId(), std::optional<QString>(challenge));
            verifySignedOut(*account);
            QCOMPARE(m_vault.stored, std::optional<QString>());
            QCOMPARE(m_service->sessionCount(QStringLiteral("tom")), 0);
        }
    }

    void failuresAreThrottled_data()
    {
        QTest::addColumn<QString>("user");
        QTest::addColumn<bool>("codes"); // failing with wrong one-time codes, not passwords
        QTest::newRow("wrong passwords") << "ann" << false;
        QTest::newRow("wrong one-time codes") << "tom" << true;
    }

    // Ten failures within ten minutes: even the right password is refused as throttled until
    // the ten minutes have passed.
    void failuresAreThrottled()
    {
        QFETCH(QString, user);
        QFETCH(bool, codes);
        auto account = newAccount();
        for (int failure = 0; failure < 10; ++failure) {
            if (codes) {
                if (failure % 5 == 0)
                    QVERIFY(!startCodeStep(*account).isEmpty());
                await(account->completeSignIn(m_service->wrongCode(m_secret)));
                QCOMPARE(account->error(), std::optional<QString>(QStringLiteral("accountCodeInvalid")));
            } else {
                await(account->signIn(user, wrongPassword));
                QCOMPARE(account->error(), std::optional<QString>(QStringLiteral("accountCredentials")));
            }
        }
        await(account->signIn(user, password));
        QCOMPARE(account->error(), std::optional<QString>(QStringLiteral("accountRateLimited")));
        QCOMPARE(account->challengeId(), std::optional<QString>());
        verifySignedOut(*account);

        m_service->advanceClock(10 * minute + 1000);
        await(account->signIn(user, password));
        QCOMPARE(account->error(), std::optional<QString>());
        if (codes) {
            QVERIFY(account->challengeId());
            await(account->completeSignIn(m_service->currentCode(m_secret)));
        }
        QVERIFY(account->signedIn());
    }

    void restore_data()
    {
        QTest::addColumn<QString>("ending"); // how the stored session ended on the service, if it did
        QTest::newRow("session valid") << QString();
        QTest::newRow("session logged out") << "logout";
        QTest::newRow("session idle for 30 days") << "idle";
    }

    // A later start finds the token in the vault: a live session signs in again with its profile;
    // a session the service no longer knows leaves the user signed out and the vault empty.
    void restore()
    {
        QFETCH(QString, ending);
        {
            auto earlier = newAccount();
            await(earlier->signIn(QStringLiteral("ann"), password));
            QVERIFY(earlier->signedIn());
            if (ending == QLatin1String("logout"))
                await(earlier->request(AccountPaths::logout, true, QJsonObject()));
        }
        if (ending == QLatin1String("idle"))
            m_service->advanceClock(30LL * 24 * 60 * minute + minute);
        const std::optional<QString> stored = m_vault.stored;
        QVERIFY(stored);

        auto account = newAccount();
        await(account->restore());
        QVERIFY(!account->busy());
        if (ending.isEmpty()) {
            verifySignedIn(*account, m_vault, QStringLiteral("ann"), QStringLiteral("a***@example.org"));
            QCOMPARE(account->sessionToken(), stored);
            QCOMPARE(m_vault.deletes, 0);
        } else {
            QCOMPARE(account->error(), std::optional<QString>(QStringLiteral("accountExpired")));
            verifySignedOut(*account);
            QCOMPARE(m_vault.stored, std::optional<QString>());
            QCOMPARE(m_vault.deletes, 1);
        }
    }

    // Signing out ends the session on the service too; the database never holds the token
    // itself, only its digest.
    void signOutEndsTheServiceSession()
    {
        auto account = newAccount();
        QVERIFY(!startCodeStep(*account).isEmpty());
        await(account->completeSignIn(m_service->currentCode(m_secret)));
        QVERIFY(account->signedIn());
        const QByteArray token = account->sessionToken()->toLatin1();
        QCOMPARE(m_service->sessionCount(QStringLiteral("tom")), 1);

        const QByteArray stored = m_service->databaseBytes();
        QVERIFY(stored.contains(QCryptographicHash::hash(token, QCryptographicHash::Sha256).toHex()));
        QVERIFY(!stored.contains(token));
        QVERIFY(!stored.contains(token.left(24)));
        QVERIFY(!stored.contains(password.toUtf8()));

        await(account->signOut());
        verifySignedOut(*account);
        QCOMPARE(account->error(), std::optional<QString>());
        QCOMPARE(m_vault.stored, std::optional<QString>());
        QCOMPARE(m_service->sessionCount(QStringLiteral("tom")), 0);

        // The old token opens nothing any more.
        m_vault.stored = QString::fromLatin1(token);
        auto later = newAccount();
        await(later->restore());
        QCOMPARE(later->error(), std::optional<QString>(QStringLiteral("accountExpired")));
    }

    void managementUrl_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("segment");
        QTest::newRow("Japanese") << "ja" << "ja";
        QTest::newRow("Traditional Chinese") << "zh_TW" << "zh";
        QTest::newRow("French") << "fr" << "en";
    }

    // The service's single-sign-on link leads to its own exchange page; a browser that follows
    // it gets the account cookie and lands on the account page, signed in.
    void managementUrl()
    {
        QFETCH(QString, language);
        QFETCH(QString, segment);
        auto account = newAccount();
        await(account->signIn(QStringLiteral("ann"), password));
        QVERIFY(account->signedIn());
        const QUrl link(await(account->managementUrl(language)));
        QCOMPARE(link.scheme(), QStringLiteral("https"));
        QCOMPARE(link.host(), QStringLiteral("127.0.0.1"));
        QCOMPARE(link.port(), int(m_service->port()));
        QCOMPARE(link.path(), QStringLiteral("/api/account/web-sso/exchange"));
        QVERIFY(!link.toString().contains(*account->sessionToken()));

        QNetworkAccessManager browser;
        QNetworkRequest request(link);
        request.setSslConfiguration(m_service->clientTls());
        QNetworkReply *reply = browser.get(request);
        QSignalSpy finished(reply, &QNetworkReply::finished);
        QVERIFY(finished.wait(20000));
        const QByteArray page = reply->readAll();
        QCOMPARE(reply->error(), QNetworkReply::NoError);
        QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
        QCOMPARE(reply->url().path(), QStringLiteral("/%1/support/account/").arg(segment));
        QVERIFY2(page.contains("<strong id=\"user\">ann</strong>"), page.left(2000).constData());
        QVERIFY(page.contains("<html lang=\"" + segment.toLatin1() + "\">"));
        const QList<QNetworkCookie> cookies = browser.cookieJar()->cookiesForUrl(reply->url());
        QCOMPARE(cookies.size(), 1);
        QCOMPARE(cookies.first().name(), QByteArray("veltridge_account"));
        QVERIFY(cookies.first().isSecure());
        QVERIFY(cookies.first().isHttpOnly());
        QVERIFY(cookies.first().value() != account->sessionToken()->toLatin1());
        reply->deleteLater();
        // The browser has a session of its own beside the application's.
        QCOMPARE(m_service->sessionCount(QStringLiteral("ann")), 2);
    }
};

QTEST_GUILESS_MAIN(AccountClientServiceTest)
#include "tst_account_client_service.moc"
