// The host's account vault against a real gnome-keyring in a private D-Bus session
// (with_keyring.sh): unlocked, locked as a first start without a display finds it, and with no
// Secret Service at all.

#include "account_vault.h"
#include "account_vault_handler.h"
#include "download_account.h"

#include "coro_test.h"
#include "fault_server.h"
#include "test_ca.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <QtTest>

#include <qt6keychain/keychain.h>

namespace {

const QString name = AccountVaultHandler::defaultCredentialName;

// Stores a blob under the vault's name as another program could, past the vault's checks.
bool storeForeignBlob(const QByteArray &blob)
{
    QKeychain::WritePasswordJob job(name);
    job.setAutoDelete(false);
    job.setInsecureFallback(false);
    job.setKey(name);
    job.setBinaryData(blob);
    QSignalSpy finished(&job, &QKeychain::Job::finished);
    job.start();
    return finished.wait(10000) && job.error() == QKeychain::NoError;
}

FaultReply jsonReply(const QJsonObject &object)
{
    FaultReply reply;
    reply.setHeader("Content-Type", "application/json");
    reply.body = QJsonDocument(object).toJson(QJsonDocument::Compact);
    return reply;
}

// The channel's answer, or the code and message of its error.
struct Answer
{
    QVariant value;
    QString errorCode;
    QString errorMessage;
};

Answer call(MethodChannel &channel, const QString &method, const QVariant &argument = {})
{
    try {
        return {await(channel.app().invoke(method, argument)), {}, {}};
    } catch (const MethodChannelError &error) {
        return {{}, error.code(), error.message()};
    }
}

} // namespace

class TstAccountVault : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<MethodChannel> m_channel;

    Answer read() { return call(*m_channel, DeviceAccountVault::readMethod); }

private slots:
    void init()
    {
        m_channel = std::make_unique<MethodChannel>(DeviceAccountVault::channelName);
        AccountVaultHandler().install(m_channel->host());
    }

    void cleanup()
    {
        // Each case leaves the store empty for the next.
        call(*m_channel, DeviceAccountVault::deleteMethod);
        m_channel.reset();
    }

    void readBeforeAnyWrite()
    {
        const Answer answer = read();
        QVERIFY(answer.errorCode.isEmpty());
        QVERIFY(answer.value.isNull());
    }

    void storesAndReadsBack_data()
    {
        QTest::addColumn<QString>("token");
        QTest::newRow("48") << QString(48, QLatin1Char('A'));
        QTest::newRow("256, the whole alphabet")
            << QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_-").repeated(4);
    }

    void storesAndReadsBack()
    {
        QFETCH(QString, token);
        const Answer written = call(*m_channel, DeviceAccountVault::writeMethod, token);
        QVERIFY2(written.errorCode.isEmpty(), qPrintable(written.errorMessage));
        QVERIFY(written.value.isNull());
        QCOMPARE(read().value, QVariant(token));
        // A later write replaces it.
        const QString next(100, QLatin1Char('n'));
        QVERIFY(call(*m_channel, DeviceAccountVault::writeMethod, next).errorCode.isEmpty());
        QCOMPARE(read().value, QVariant(next));
    }

    void refusesWhatIsNotAToken_data()
    {
        QTest::addColumn<QVariant>("argument");
        QTest::newRow("47 bytes") << QVariant(QString(47, QLatin1Char('A')));
        QTest::newRow("257 bytes") << QVariant(QString(257, QLatin1Char('A')));
        QTest::newRow("with +") << QVariant(QString(47, QLatin1Char('A')) + QLatin1Char('+'));
        QTest::newRow("with /") << QVariant(QLatin1Char('/') + QString(47, QLatin1Char('A')));
        QTest::newRow("with =") << QVariant(QString(60, QLatin1Char('A')) + QLatin1Char('='));
        QTest::newRow("non-ASCII") << QVariant(QString(48, QLatin1Char('A')).replace(10, 1, QChar(0xe9)));
        QTest::newRow("a number") << QVariant(123456789012345678LL);
        QTest::newRow("bytes, not a string") << QVariant(QByteArray(48, 'A'));
        QTest::newRow("missing") << QVariant();
    }

    // A refused token leaves the earlier one as it was.
    void refusesWhatIsNotAToken()
    {
        QFETCH(QVariant, argument);
        const QString earlier(64, QLatin1Char('e'));
        QVERIFY(call(*m_channel, DeviceAccountVault::writeMethod, earlier).errorCode.isEmpty());

        const Answer refused = call(*m_channel, DeviceAccountVault::writeMethod, argument);

        QCOMPARE(refused.errorCode, QStringLiteral("ACCOUNT_STORAGE"));
        QCOMPARE(refused.errorMessage, QStringLiteral("Invalid session"));
        QCOMPARE(read().value, QVariant(earlier));
    }

    void deleteTwice()
    {
        QVERIFY(call(*m_channel, DeviceAccountVault::writeMethod, QString(48, QLatin1Char('d'))).errorCode.isEmpty());
        for (int round = 0; round < 2; ++round) {
            const Answer removed = call(*m_channel, DeviceAccountVault::deleteMethod);
            QVERIFY2(removed.errorCode.isEmpty(), qPrintable(removed.errorMessage));
            QVERIFY(removed.value.isNull());
        }
        QVERIFY(read().value.isNull());
    }

    void otherMethodsAreNotImplemented_data()
    {
        QTest::addColumn<QString>("method");
        QTest::newRow("Read") << QStringLiteral("Read");
        QTest::newRow("read with a space") << QStringLiteral("read ");
        QTest::newRow("remove") << QStringLiteral("remove");
        QTest::newRow("empty") << QString();
    }

    void otherMethodsAreNotImplemented()
    {
        QFETCH(QString, method);
        QVERIFY_THROWS_EXCEPTION(MethodNotImplemented, await(m_channel->app().invoke(method)));
    }

    void foreignBlob_data()
    {
        QTest::addColumn<QByteArray>("blob");
        QTest::newRow("short, with + / =") << QByteArray("not a token+/=");
        QTest::newRow("long enough, with a space") << QByteArray(30, 'a') + ' ' + QByteArray(30, 'b');
    }

    // Another program's blob under the same name comes back unchanged, and the account's
    // restore deletes it without asking the service anything.
    void foreignBlob()
    {
        QFETCH(QByteArray, blob);
        QVERIFY(storeForeignBlob(blob));
        QCOMPARE(read().value, QVariant(QString::fromLatin1(blob)));

        AccountServiceSettings unreachable;
        unreachable.baseUrl = QUrl(QStringLiteral("https://127.0.0.1:1/"));
        DownloadAccount account(m_channel->app(), unreachable);
        await(account.restore());

        QVERIFY(!account.error());
        QVERIFY(!account.sessionToken());
        QVERIFY(read().value.isNull());
    }

    // Locked store or none: the token of a successful login cannot be stored, so the login is
    // undone and the account reports "accountStorage".
    void signInCannotStoreTheToken()
    {
        TestCa ca(QStringLiteral("vault test authority"));
        QVERIFY2(ca.isValid(), qPrintable(ca.errorString()));
        FaultServer server(ca.serverConfiguration());
        QVERIFY2(server.listen(), qPrintable(server.errorString()));
        server.on(QStringLiteral("/api/account/login"), [](const RecordedRequest &) {
            return jsonReply(QJsonObject{{QStringLiteral("session_token"), QString(48, QLatin1Char('A'))}});
        });
        server.on(QStringLiteral("/api/account/player-center/profile"), [](const RecordedRequest &) {
            return jsonReply(QJsonObject{{QStringLiteral("username"), QStringLiteral("alice")},
                                         {QStringLiteral("email"), QStringLiteral("alice@example.org")}});
        });
        AccountServiceSettings service;
        service.baseUrl = server.url(QStringLiteral("/"));
        service.tls = ca.clientConfiguration();
        DownloadAccount account(m_channel->app(), service);

        await(account.signIn(QStringLiteral("alice"), QStringLiteral("secret")));

        QCOMPARE(server.requestsFor(QStringLiteral("/api/account/player-center/profile")).size(), 1);
        QCOMPARE(account.error(), QStringLiteral("accountStorage"));
        QVERIFY(!account.sessionToken());
        QVERIFY(!account.username());
    }

    // A locked store refuses writes; it shows no entry, so reading finds nothing and deleting
    // has nothing to do.
    void lockedStoreRefusesWrites()
    {
        const Answer written = call(*m_channel, DeviceAccountVault::writeMethod, QString(48, QLatin1Char('A')));
        QCOMPARE(written.errorCode, QStringLiteral("ACCOUNT_STORAGE"));
        QCOMPARE(written.errorMessage, QStringLiteral("Secure storage unavailable"));
        const Answer readBack = read();
        QVERIFY(readBack.errorCode.isEmpty());
        QVERIFY(readBack.value.isNull());
        QVERIFY(call(*m_channel, DeviceAccountVault::deleteMethod).errorCode.isEmpty());
    }

    // Without any Secret Service every call fails as the store's failure, never falling back
    // to a file; restore and sign-out report "accountStorage", and sign-out lets it escape.
    void noSecretService()
    {
        for (const QString &method : {DeviceAccountVault::readMethod, DeviceAccountVault::deleteMethod,
                                      DeviceAccountVault::writeMethod}) {
            const Answer answer = call(*m_channel, method, QString(48, QLatin1Char('A')));
            QCOMPARE(answer.errorCode, QStringLiteral("ACCOUNT_STORAGE"));
            QCOMPARE(answer.errorMessage, QStringLiteral("Secure storage unavailable"));
        }
        AccountServiceSettings unreachable;
        unreachable.baseUrl = QUrl(QStringLiteral("https://127.0.0.1:1/"));
        DownloadAccount account(m_channel->app(), unreachable);
        await(account.restore());
        QCOMPARE(account.error(), QStringLiteral("accountStorage"));
        QVERIFY(!account.sessionToken());
        QVERIFY_THROWS_EXCEPTION(MethodChannelError, await(account.signOut()));
        QCOMPARE(account.error(), QStringLiteral("accountStorage"));
        QVERIFY(!account.busy());
    }
};

QTEST_GUILESS_MAIN(TstAccountVault)
#include "tst_account_vault.moc"
