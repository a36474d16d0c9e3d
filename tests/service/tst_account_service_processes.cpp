// Two service processes on one PostgreSQL server behave as one: a session made by one is known to
// the other, and a ticket used on one is spent on the other. Also the program itself: the admin
// commands, plain HTTP refused, and a large body refused without being held in memory.
#include "postgres_cluster.h"
#include "service_client.h"
#include "test_ca.h"

#include <QProcess>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QtTest>

namespace {
const QString password = QStringLiteral("correct horse battery");
const QString service = QStringLiteral(VELTRIDGE_ACCOUNT_SERVICE_PATH);
} // namespace

class TestAccountServiceProcesses : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        m_ca = std::make_unique<TestCa>(QStringLiteral("account service processes"));
        QVERIFY2(m_ca->isValid(), qPrintable(m_ca->errorString()));
        QVERIFY2(m_postgres.start(), qPrintable(m_postgres.errorString()));
        QVERIFY2(m_postgres.createDatabase(QStringLiteral("accounts")), qPrintable(m_postgres.errorString()));
        m_url = m_postgres.url(QStringLiteral("accounts"));
        // The password comes on standard input, never on the command line.
        QProcess addUser;
        addUser.start(service, {QStringLiteral("--db"), m_url, QStringLiteral("add-user"), QStringLiteral("ann"),
                                QStringLiteral("ann@example.org")});
        addUser.write(password.toUtf8() + "\n");
        addUser.closeWriteChannel();
        QVERIFY(addUser.waitForFinished(60000));
        QVERIFY2(addUser.exitCode() == 0, addUser.readAllStandardError().constData());
        // One after the other: the first makes the tables.
        for (auto &process : m_processes)
            QVERIFY(startService(process, m_url));
    }

    void cleanupTestCase()
    {
        for (auto &process : m_processes) {
            if (process.process) {
                process.process->terminate();
                process.process->waitForFinished(10000);
            }
        }
    }

    void sessionFromOneProcessWorksOnTheOther()
    {
        ServiceClient first(m_ca->clientConfiguration(), m_processes[0].port);
        ServiceClient second(m_ca->clientConfiguration(), m_processes[1].port);
        const auto login = first.post(QStringLiteral("/api/account/login"),
                                      {{QStringLiteral("username"), QStringLiteral("ann")}, {QStringLiteral("password"), password}});
        QCOMPARE(login.status, 200);
        const QByteArray token = login.body[QStringLiteral("session_token")].toString().toLatin1();
        const auto profile = second.get(QStringLiteral("/api/account/player-center/profile"), token);
        QCOMPARE(profile.status, 200);
        QCOMPARE(profile.body[QStringLiteral("username")].toString(), QStringLiteral("ann"));

        const auto ticket = first.post(QStringLiteral("/api/account/browser/web-sso/ticket"),
                                       {{QStringLiteral("target_path"), QStringLiteral("/en/support/account/")}}, token);
        const QUrl url(ticket.body[QStringLiteral("exchange_url")].toString());
        const QString exchange = url.path() + QLatin1Char('?') + url.query(QUrl::FullyEncoded);
        QCOMPARE(first.get(exchange).status, 303);
        QCOMPARE(second.get(exchange).status, 403);

        // Signing out on the second ends the session on the first.
        QCOMPARE(second.post(QStringLiteral("/api/account/logout"), {}, token).status, 200);
        QCOMPARE(first.get(QStringLiteral("/api/account/player-center/profile"), token).status, 401);
    }

    void plainHttpIsNotServed()
    {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, m_processes[0].port);
        QTRY_COMPARE_WITH_TIMEOUT(socket.state(), QAbstractSocket::ConnectedState, 10000);
        socket.write("GET /api/account/player-center/profile HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        QTRY_COMPARE_WITH_TIMEOUT(socket.state(), QAbstractSocket::UnconnectedState, 10000);
        QVERIFY(!socket.readAll().contains("HTTP/"));
    }

    // curl streams 256 MiB at the service; it answers 413 on the head and closes. The service's
    // peak memory must not have grown by anything near the body.
    void largeBodyIsRefusedWithoutHoldingIt()
    {
        const qint64 pid = m_processes[1].process->processId();
        const qint64 before = peakKiB(pid);
        QVERIFY(before > 0);
        QProcess curl;
        curl.start(QStringLiteral("sh"),
                   {QStringLiteral("-c"),
                    QStringLiteral("head -c 268435456 /dev/zero | curl -s -o /dev/null -w '%{http_code}' --cacert %1 "
                                   "-H 'Content-Type: application/json' --data-binary @- https://127.0.0.1:%2/api/account/login")
                        .arg(m_ca->certificateFile())
                        .arg(m_processes[1].port)});
        QVERIFY(curl.waitForFinished(120000));
        const qint64 grown = peakKiB(pid) - before;
        qInfo("peak memory of the service grew by %lld KiB", grown);
        QVERIFY2(grown < 16 * 1024, qPrintable(QStringLiteral("peak memory grew by %1 KiB").arg(grown)));
        QCOMPARE(curl.readAllStandardOutput(), QByteArray("413"));
    }

    // Two processes started at the same moment on an empty database both make the schema; both
    // must come up and serve from it. A few rounds, as the race is a matter of timing.
    void processesStartingTogetherOnAnEmptyDatabase()
    {
        for (int round = 0; round < 5; ++round) {
            const QString name = QStringLiteral("fresh%1").arg(round);
            QVERIFY2(m_postgres.createDatabase(name), qPrintable(m_postgres.errorString()));
            Service pair[2];
            for (auto &entry : pair)
                launch(entry, m_postgres.url(name));
            for (auto &entry : pair) {
                QVERIFY2(waitListening(entry), qPrintable(QStringLiteral("round %1: a process did not come up").arg(round)));
                // An unknown user is looked up and the failure recorded: both need the tables.
                ServiceClient client(m_ca->clientConfiguration(), entry.port);
                const auto login = client.post(QStringLiteral("/api/account/login"),
                                               {{QStringLiteral("username"), QStringLiteral("nobody")},
                                                {QStringLiteral("password"), password}});
                QCOMPARE(login.status, 401);
            }
            for (auto &entry : pair) {
                entry.process->terminate();
                QVERIFY(entry.process->waitForFinished(10000));
            }
        }
    }

private:
    struct Service
    {
        std::unique_ptr<QProcess> process;
        quint16 port = 0;
    };

    bool startService(Service &entry, const QString &url)
    {
        launch(entry, url);
        return waitListening(entry);
    }

    void launch(Service &entry, const QString &url)
    {
        entry.process = std::make_unique<QProcess>();
        entry.process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        entry.process->start(service, {QStringLiteral("--db"), url, QStringLiteral("serve"), QStringLiteral("--listen"),
                                       QStringLiteral("127.0.0.1:0"), QStringLiteral("--cert"), m_ca->serverCertificateFile(),
                                       QStringLiteral("--key"), m_ca->serverKeyFile()});
    }

    // Reads the "listening on" line; false when the process ended (or said nothing) instead.
    bool waitListening(Service &entry)
    {
        if (!QTest::qWaitFor([&] { return entry.process->canReadLine() || entry.process->state() == QProcess::NotRunning; },
                             30000))
            return false;
        const auto match = QRegularExpression(QStringLiteral("^listening on 127\\.0\\.0\\.1:(\\d+)$"))
                               .match(QString::fromLatin1(entry.process->readLine()).trimmed());
        entry.port = match.hasMatch() ? quint16(match.captured(1).toUInt()) : 0;
        return entry.port != 0;
    }

    // The process's peak resident memory (VmHWM) in KiB.
    static qint64 peakKiB(qint64 pid)
    {
        QFile status(QStringLiteral("/proc/%1/status").arg(pid));
        if (!status.open(QIODevice::ReadOnly))
            return -1;
        for (const QByteArray &line : status.readAll().split('\n')) {
            if (line.startsWith("VmHWM:"))
                return line.mid(6).trimmed().split(' ').first().toLongLong();
        }
        return -1;
    }

    std::unique_ptr<TestCa> m_ca;
    PostgresCluster m_postgres;
    QString m_url;
    Service m_processes[2];
};

QTEST_GUILESS_MAIN(TestAccountServiceProcesses)
#include "tst_account_service_processes.moc"
