#include "child_processes.h"
#include "amule_peer.h"
#include "ed2k_counting_relay.h"
#include "ed2k_script_fixtures.h"
#include "patterned_data.h"
#include "temp_folder.h"

#include <QProcess>
#include <QtTest>

#include <csignal>

#include <sys/prctl.h>
#include <sys/stat.h>

namespace {

struct Outcome
{
    int exitCode = -1;
    QString err;
};

bool copyExecutable(const QString &from, const QString &to)
{
    return QFile::copy(from, to) &&
           QFile::setPermissions(to, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

} // namespace

using namespace ChildProcesses;

// veltridge-get with ED2K links, end to end: the engine runs the worker, which finds aMule's
// daemon through our loopback server and downloads from it. The worker is its test build (its
// built-in servers and node list come from the environment, so nothing here reaches the
// internet), placed beside a copy of veltridge-get, where the engine looks for it.
class VeltridgeGetEd2kTest : public QObject
{
    Q_OBJECT

private:
    TempFolder m_programs;
    QString m_program;

    void prepare(QProcess &process, const TempFolder &home, const Ed2kServerFixture &server) const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home.path());
        env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("VELTRIDGE_ED2K_SERVERS"), server.endpoint());
        env.remove(QStringLiteral("VELTRIDGE_ED2K_TEST_BUILTIN_SERVERS"));
        env.remove(QStringLiteral("VELTRIDGE_ED2K_TEST_BUILTIN_NODES_URL"));
        env.remove(QStringLiteral("QA_ED2K_DHT_NODE"));
        process.setProcessEnvironment(env);
        process.setStandardInputFile(QProcess::nullDevice());
        // A test that is ended on a timeout takes veltridge-get, and so its worker, with it.
        process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    }

    QStringList download(const TempFolder &home, const QString &link) const
    {
        return {QStringLiteral("-d"), home.filePath(QStringLiteral("out")), QStringLiteral("--state"),
                home.filePath(QStringLiteral("state")), link};
    }

    Outcome run(const TempFolder &home, const Ed2kServerFixture &server, const QStringList &arguments) const
    {
        QProcess process;
        prepare(process, home, server);
        process.start(m_program, arguments);
        Outcome outcome;
        // Waits with the event loop running: a relay of the test's own carries the peer's data.
        if (!QTest::qWaitFor([&] { return process.state() == QProcess::NotRunning; }, 180000)) {
            process.kill();
            process.waitForFinished();
            return outcome;
        }
        outcome.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        outcome.err = QString::fromUtf8(process.readAllStandardError());
        return outcome;
    }

    // Waits until the run's worker has staged at least `bytes`; its process id.
    qint64 workerWhenStaged(QProcess &process, const QString &staged, qint64 bytes) const
    {
        qint64 worker = 0;
        const bool staging = QTest::qWaitFor(
            [&] {
                const QList<qint64> children = childrenOf(process.processId());
                worker = children.isEmpty() ? 0 : children.first();
                return worker != 0 && writtenBytes(staged) >= bytes;
            },
            60000);
        return staging ? worker : 0;
    }

    // A daemon sharing big.bin at 1 MiB a second, so that a run can be stopped half-way.
    static constexpr qint64 slowSize = 8 * 1024 * 1024;

private slots:
    void initTestCase();
    void fileArrivesUnderTheNameInItsLink();
    void interruptedRunContinuesWhereItStopped();
    void workerEndsWithItsKilledParentAndSavesItsState();
};

void VeltridgeGetEd2kTest::initTestCase()
{
    m_program = m_programs.filePath(QStringLiteral("veltridge-get"));
    QVERIFY(copyExecutable(QStringLiteral(VELTRIDGE_GET_PATH), m_program));
    QVERIFY(copyExecutable(QStringLiteral(VELTRIDGE_ED2K_TEST_AGENT_PATH), m_programs.filePath(QStringLiteral("ed2k_agent"))));
}

void VeltridgeGetEd2kTest::fileArrivesUnderTheNameInItsLink()
{
    AmulePeer peer;
    const QString name = QStringLiteral("Holiday Video 2026.bin");
    const QString served = peer.sharedFolder() + QLatin1Char('/') + name;
    QVERIFY(writePatternedFile(served, 3 * 1024 * 1024 + 17));
    QVERIFY2(peer.start(), qPrintable(peer.errorString()));
    const QString link = peer.link(name);
    QVERIFY2(!link.isEmpty(), qPrintable(peer.errorString()));
    Ed2kServerFixture server;
    QVERIFY2(server.start({peer.endpoint()}), qPrintable(server.errorString()));

    TempFolder home;
    const Outcome outcome = run(home, server, download(home, link));
    QVERIFY2(outcome.exitCode == 0, qPrintable(outcome.err));
    QCOMPARE(fileSha256(home.filePath(QStringLiteral("out/") + name)), fileSha256(served));
    // Only the result is left: the staging folder and the worker's state file are gone.
    QCOMPARE(QDir(home.filePath(QStringLiteral("out"))).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList{name});
    // The daemon was found through the server: the worker logged in and asked for sources.
    const QString hash = link.section(QLatin1Char('|'), 4, 4).toLower();
    QVERIFY(server.waitForEvent([](const QString &line) { return line.startsWith(QLatin1String("login ")); }, 10000));
    QVERIFY2(server.waitForEvent([&](const QString &line) { return line.toLower().startsWith("getsources " + hash); }, 10000),
             qPrintable(server.events().join(QLatin1Char('\n'))));
}

// SIGINT pauses the run (the worker is told "PAUSE" and saves its state); the same command
// fetches only what was missing. The peer is reached through a relay that counts what it sends.
void VeltridgeGetEd2kTest::interruptedRunContinuesWhereItStopped()
{
    AmulePeer peer;
    peer.setUploadLimit(1024);
    const QString served = peer.sharedFolder() + QStringLiteral("/big.bin");
    QVERIFY(writePatternedFile(served, slowSize));
    QVERIFY2(peer.start(), qPrintable(peer.errorString()));
    const QString link = peer.link(QStringLiteral("big.bin"));
    QVERIFY2(!link.isEmpty(), qPrintable(peer.errorString()));
    Ed2kCountingRelay relay(peer.port());
    QVERIFY(relay.start());
    Ed2kServerFixture server;
    QVERIFY2(server.start({relay.endpoint()}), qPrintable(server.errorString()));

    TempFolder home;
    const QStringList arguments = download(home, link);
    QProcess first;
    prepare(first, home, server);
    first.start(m_program, arguments);
    const QString staged = home.filePath(QStringLiteral("out/big.bin.veltpart/big.bin"));
    QVERIFY(workerWhenStaged(first, staged, 2 * 1024 * 1024) != 0);
    ::kill(pid_t(first.processId()), SIGINT);
    QVERIFY(QTest::qWaitFor([&] { return first.state() == QProcess::NotRunning; }, 30000));
    QCOMPARE(first.exitCode(), 130);
    QVERIFY(QFileInfo(home.filePath(QStringLiteral("out/big.bin.veltstate"))).size() > 0);
    const qint64 stagedBefore = writtenBytes(staged);
    QVERIFY2(stagedBefore < slowSize, qPrintable(QString::number(stagedBefore)));
    // The data came through the relay (it does not compress: every byte depends on its place).
    const qint64 sentBefore = relay.bytesFromTarget();
    QVERIFY2(sentBefore >= stagedBefore, qPrintable(QString::number(sentBefore)));

    const Outcome second = run(home, server, arguments);
    QVERIFY2(second.exitCode == 0, qPrintable(second.err));
    QCOMPARE(fileSha256(home.filePath(QStringLiteral("out/big.bin"))), fileSha256(served));
    // Only the missing bytes came again; blocks in flight at the pause and the messages around
    // them stay well under a megabyte. A run that started over would fetch the whole file.
    const qint64 sentAfter = relay.bytesFromTarget() - sentBefore;
    QVERIFY2(sentAfter < slowSize - stagedBefore + 1024 * 1024,
             qPrintable(QStringLiteral("%1 bytes sent after %2 were kept").arg(sentAfter).arg(stagedBefore)));
}

// A parent killed outright takes its worker with it: the worker saves its state and ends, so no
// orphan writes beside the next run's worker.
void VeltridgeGetEd2kTest::workerEndsWithItsKilledParentAndSavesItsState()
{
    AmulePeer peer;
    peer.setUploadLimit(1024);
    const QString served = peer.sharedFolder() + QStringLiteral("/big.bin");
    QVERIFY(writePatternedFile(served, slowSize));
    QVERIFY2(peer.start(), qPrintable(peer.errorString()));
    const QString link = peer.link(QStringLiteral("big.bin"));
    QVERIFY2(!link.isEmpty(), qPrintable(peer.errorString()));
    Ed2kServerFixture server;
    QVERIFY2(server.start({peer.endpoint()}), qPrintable(server.errorString()));

    TempFolder home;
    const QStringList arguments = download(home, link);
    QProcess parent;
    prepare(parent, home, server);
    parent.start(m_program, arguments);
    const QString state = home.filePath(QStringLiteral("out/big.bin.veltstate"));
    const qint64 worker = workerWhenStaged(parent, home.filePath(QStringLiteral("out/big.bin.veltpart/big.bin")), 1024 * 1024);
    QVERIFY(worker != 0);
    QFile::remove(state); // whatever the worker writes from here on, it wrote after the kill
    ::kill(pid_t(parent.processId()), SIGKILL);
    QVERIFY(parent.waitForFinished(10000));
    QTRY_VERIFY_WITH_TIMEOUT(!processExists(worker), 10000);
    QVERIFY(QFileInfo(state).size() > 0);

    const Outcome next = run(home, server, arguments);
    QVERIFY2(next.exitCode == 0, qPrintable(next.err));
    QCOMPARE(fileSha256(home.filePath(QStringLiteral("out/big.bin"))), fileSha256(served));
}

QTEST_GUILESS_MAIN(VeltridgeGetEd2kTest)
#include "tst_veltridge_get_ed2k.moc"
