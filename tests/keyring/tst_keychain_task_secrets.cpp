#include "coro_test.h"
#include "keychain_task_secrets.h"

#include <QProcess>
#include <QtTest>

namespace {

// What the Secret Service holds for a task, read with the system's own tool.
QString storedInKeyring(const QString &taskId)
{
    QProcess lookup;
    lookup.start(QStringLiteral("secret-tool"),
                 {QStringLiteral("lookup"), QStringLiteral("server"), KeychainTaskSecrets::defaultService,
                  QStringLiteral("user"), taskId});
    if (!lookup.waitForFinished(10000))
        return QStringLiteral("(secret-tool hung)");
    return QString::fromUtf8(lookup.readAllStandardOutput());
}

} // namespace

// Task secrets against a real gnome-keyring in a private D-Bus session (with_keyring.sh).
class KeychainTaskSecretsTest : public QObject
{
    Q_OBJECT

private slots:
    // The password reaches the system's store, a later start finds it, and it is gone with its task.
    void storesInTheKeyring()
    {
        {
            KeychainTaskSecrets secrets;
            await(secrets.keep(QStringLiteral("1-1"), QStringLiteral("s3cr3t")));
        }
        QCOMPARE(storedInKeyring(QStringLiteral("1-1")), QStringLiteral("s3cr3t"));
        KeychainTaskSecrets later;
        QCOMPARE(await(later.find(QStringLiteral("1-1"))), std::optional<QString>(QStringLiteral("s3cr3t")));
        QCOMPARE(await(later.find(QStringLiteral("2-2"))), std::nullopt);
        await(later.forget(QStringLiteral("1-1")));
        QCOMPARE(storedInKeyring(QStringLiteral("1-1")), QString());
        QCOMPARE(await(KeychainTaskSecrets().find(QStringLiteral("1-1"))), std::nullopt);
    }

    // A store that refuses (locked, and nobody to unlock it) keeps the secret for this process
    // only: the next start has to ask again, and nothing was written anywhere.
    void refusingStoreKeepsItInMemoryOnly()
    {
        KeychainTaskSecrets secrets;
        await(secrets.keep(QStringLiteral("1-1"), QStringLiteral("s3cr3t")));
        QCOMPARE(await(secrets.find(QStringLiteral("1-1"))), std::optional<QString>(QStringLiteral("s3cr3t")));
        QCOMPARE(await(KeychainTaskSecrets().find(QStringLiteral("1-1"))), std::nullopt);
        QCOMPARE(storedInKeyring(QStringLiteral("1-1")), QString());
        QProcess grep;
        grep.start(QStringLiteral("grep"), {QStringLiteral("-r"), QStringLiteral("-l"), QStringLiteral("s3cr3t"),
                                            qEnvironmentVariable("HOME")});
        QVERIFY(grep.waitForFinished(10000));
        QCOMPARE(grep.readAllStandardOutput(), QByteArray());
    }
};

QTEST_GUILESS_MAIN(KeychainTaskSecretsTest)
#include "tst_keychain_task_secrets.moc"
