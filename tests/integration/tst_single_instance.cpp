#include "handoff_block.h"
#include "relay_server.h"
#include "runtime_folder.h"
#include "session_lock.h"
#include "temp_folder.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QRegularExpression>
#include <QtTest>

#include <sys/wait.h>

#include <memory>
#include <vector>

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString hostProgram = QStringLiteral(VELTRIDGE_DOWNLOAD_PATH);
const QString probeProgram = QStringLiteral(RELAY_PROBE_PATH);
// Stands for the user's home folder in table rows (made per test run).
const QString homeToken = QStringLiteral("{home}");

const QByteArray validHandoff = R"({"kind": "net.veltridge.download.handoff", "version": 1,
    "source": "https://example.org/files/report.pdf", "displayName": "report.pdf"})";

// An absolute path of exactly `bytes` UTF-8 bytes that ends with ".veltload".
QString pathOfLength(int bytes)
{
    return QStringLiteral("/tmp/") + QString(bytes - 5 - 9, QLatin1Char('a')) + QStringLiteral(".veltload");
}

QStringList resolved(QStringList texts, const QString &home)
{
    for (QString &text : texts)
        text.replace(homeToken, home);
    return texts;
}

QStringList takenPaths(const QString &line)
{
    QStringList paths;
    for (const QJsonValue &value : QJsonDocument::fromJson(line.mid(6).toUtf8()).array())
        paths.append(value.toString());
    return paths;
}

// One user's session: runtime, data, config and home folders of its own, so that the copies a
// test starts meet only each other.
class UserSession
{
public:
    UserSession()
    {
        for (const char *name : {"runtime", "data", "config", "home"})
            QVERIFY(QDir(m_root.path()).mkpath(QString::fromLatin1(name)));
        QVERIFY(::chmod(QFile::encodeName(runtimeRoot()).constData(), 0700) == 0);
    }

    QString root() const { return m_root.path(); }
    QString home() const { return m_root.filePath(QStringLiteral("home")); }
    QString runtimeRoot() const { return m_root.filePath(QStringLiteral("runtime")); }
    QString relayFolder() const { return RuntimeFolder::pathFor(runtimeRoot(), ::geteuid()); }
    QString socketPath() const { return QDir(relayFolder()).filePath(RelayServer::socketName); }

    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeRoot());
        env.insert(QStringLiteral("XDG_DATA_HOME"), m_root.filePath(QStringLiteral("data")));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_root.filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("HOME"), home());
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.remove(QStringLiteral("VELTRIDGE_QUIT_AFTER_FIRST_FRAME"));
        return env;
    }

    // Sends one request from this test process (which is not a copy of the program) and
    // returns the answer byte; none when nothing answers.
    std::optional<char> ask(const QByteArray &request) const
    {
        QLocalSocket socket;
        socket.connectToServer(socketPath());
        if (!socket.waitForConnected(1000))
            return std::nullopt;
        socket.write(request);
        if (!socket.waitForBytesWritten(5000) || !socket.waitForReadyRead(10000))
            return std::nullopt;
        const QByteArray answer = socket.read(1);
        return answer.isEmpty() ? std::nullopt : std::optional<char>(answer.at(0));
    }

private:
    TempFolder m_root;
};

// A running relay_probe first copy and the lines it has written.
class ProbeLines
{
public:
    explicit ProbeLines(QProcess &probe) : m_probe(probe) {}

    // The lines written since the last call, up to and including the first that starts with
    // `prefix`; empty when no such line comes.
    QStringList until(const QString &prefix)
    {
        QStringList lines;
        const bool found = QTest::qWaitFor(
            [&] {
                while (m_probe.canReadLine()) {
                    lines.append(QString::fromUtf8(m_probe.readLine()).chopped(1));
                    if (lines.constLast().startsWith(prefix))
                        return true;
                }
                return m_probe.state() != QProcess::Running && !m_probe.canReadLine();
            },
            30000);
        return found && !lines.isEmpty() && lines.constLast().startsWith(prefix) ? lines : QStringList();
    }

    // Asks the probe for "takePending" and returns the lines up to its answer.
    QStringList take()
    {
        m_probe.write("take\n");
        return until(QStringLiteral("taken "));
    }

private:
    QProcess &m_probe;
};

// Sees, through inotify, a process open the session lock file, close it and open it again.
class LockFileWatch
{
public:
    explicit LockFileWatch(const QString &path)
        : m_descriptor(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        if (m_descriptor >= 0)
            m_watch = ::inotify_add_watch(m_descriptor, QFile::encodeName(path).constData(), IN_OPEN | IN_CLOSE);
    }

    ~LockFileWatch()
    {
        if (m_descriptor >= 0)
            ::close(m_descriptor);
    }

    LockFileWatch(const LockFileWatch &) = delete;
    LockFileWatch &operator=(const LockFileWatch &) = delete;

    bool watching() const { return m_watch >= 0; }

    // True once the file was opened after a close (reads the events that arrived).
    bool reopened()
    {
        alignas(inotify_event) char buffer[4096];
        ssize_t count;
        while (!m_reopened && (count = ::read(m_descriptor, buffer, sizeof buffer)) > 0) {
            for (ssize_t at = 0; at < count;) {
                const auto *event = reinterpret_cast<const inotify_event *>(buffer + at);
                m_reopened = m_reopened || (m_closed && (event->mask & IN_OPEN));
                m_closed = m_closed || (event->mask & IN_CLOSE);
                at += ssize_t(sizeof(inotify_event) + event->len);
            }
        }
        return m_reopened;
    }

private:
    int m_descriptor;
    int m_watch = -1;
    bool m_closed = false;
    bool m_reopened = false;
};

} // namespace

// The single running copy of veltridge_download, the handoff relay between copies and the
// host's end of the handoff channel, with real processes in private user sessions.
class SingleInstanceTest : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<UserSession> m_session;
    // Why the last startServing() gave no serving copy.
    QString m_servingFailure;
    std::vector<std::unique_ptr<QProcess>> m_processes;

    QProcess &start(const QString &program, const QStringList &arguments, const QProcessEnvironment &extra = {})
    {
        auto process = std::make_unique<QProcess>();
        QProcessEnvironment env = m_session->environment();
        env.insert(extra);
        process->setProcessEnvironment(env);
        process->setWorkingDirectory(m_session->home());
        process->start(program, arguments);
        m_processes.push_back(std::move(process));
        return *m_processes.back();
    }

    // Runs a copy to its end (this process's event loop keeps running meanwhile); its exit
    // code, or -1 when it crashed or did not end.
    int run(const QString &program, const QStringList &arguments, const QProcessEnvironment &extra = {})
    {
        QProcess &process = start(program, arguments, extra);
        if (!QTest::qWaitFor([&] { return process.state() == QProcess::NotRunning; }, 60000))
            return -1;
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    }

    // Starts a first copy and waits until its relay socket answers.
    QProcess *startServing(const QString &program)
    {
        QProcess &first = start(program, {});
        // Asks only once QProcess has seen the start: a copy can answer before this event loop
        // has taken the start notification, and it would then still read as Starting.
        const bool serving = QTest::qWaitFor(
            [&] {
                return first.state() == QProcess::NotRunning
                    || (first.state() == QProcess::Running && m_session->ask(HandoffBlock::encodeActivation()));
            },
            60000);
        if (!(serving && first.state() == QProcess::Running)) {
            // What the copy did instead, for the failure message: its end as QProcess saw it,
            // whether it is in fact still running (not yet reaped), and what it printed.
            const pid_t pid = pid_t(first.processId());
            const bool unreaped = pid > 0 && ::waitpid(pid, nullptr, WNOHANG) == 0;
            m_servingFailure = QStringLiteral("%1 did not serve its relay socket: state %2, exit code %3, still running %4, "
                                              "error output \"%5\"")
                                   .arg(QFileInfo(program).fileName())
                                   .arg(int(first.state()))
                                   .arg(first.exitCode())
                                   .arg(unreaped ? QStringLiteral("yes") : QStringLiteral("no"),
                                        QString::fromLocal8Bit(first.readAllStandardError()));
        }
        return serving && first.state() == QProcess::Running ? &first : nullptr;
    }

    void writeHandoffFile(const QString &name)
    {
        QFile file(QDir(m_session->home()).filePath(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
        QVERIFY(file.write(validHandoff) == validHandoff.size());
    }

    void addSecondCopyRows()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QStringList>("delivered");

        const QString valid = homeToken + QStringLiteral("/handoff.veltload");
        QTest::newRow("no argument") << QStringList() << 0 << QStringList();
        QTest::newRow("handoff file") << QStringList{valid} << 0 << QStringList{valid};
        QTest::newRow("relative path, made absolute")
            << QStringList{QStringLiteral("relative.veltload")} << 0
            << QStringList{homeToken + QStringLiteral("/relative.veltload")};
        QTest::newRow("non-ASCII name") << QStringList{homeToken + QStringLiteral("/Bericht-über-東京.veltload")} << 0
                                        << QStringList{homeToken + QStringLiteral("/Bericht-über-東京.veltload")};
        QTest::newRow("upper-case extension") << QStringList{homeToken + QStringLiteral("/handoff.VELTLOAD")} << 1
                                              << QStringList();
        QTest::newRow(".json") << QStringList{homeToken + QStringLiteral("/handoff.json")} << 1 << QStringList();
        QTest::newRow("two arguments") << QStringList{valid, valid} << 1 << QStringList();
        QTest::newRow("empty argument") << QStringList{QString()} << 1 << QStringList();
        QTest::newRow("8191-byte path") << QStringList{pathOfLength(8191)} << 0 << QStringList{pathOfLength(8191)};
        QTest::newRow("8192-byte path") << QStringList{pathOfLength(8192)} << 1 << QStringList();
    }

    void writeRowFiles()
    {
        for (const char *name : {"handoff.veltload", "handoff.VELTLOAD", "handoff.json", "relative.veltload"})
            writeHandoffFile(QString::fromLatin1(name));
        writeHandoffFile(QStringLiteral("Bericht-über-東京.veltload"));
    }

private slots:
    void init()
    {
        m_session = std::make_unique<UserSession>();
    }

    void cleanup()
    {
        for (const auto &process : m_processes) {
            if (process->state() != QProcess::NotRunning) {
                process->kill();
                process->waitForFinished(10000);
            }
        }
        m_processes.clear();
        m_session.reset();
    }

    // --- veltridge_download itself ---

    void secondCopyExitCodes_data() { addSecondCopyRows(); }

    void secondCopyExitCodes()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, exitCode);
        QFETCH(QStringList, delivered);
        writeRowFiles();
        QStringList handoffFiles;
        for (const QString &path : resolved(delivered, m_session->home())) {
            if (QFileInfo::exists(path))
                handoffFiles.append(path);
        }

        const QProcess *serving = startServing(hostProgram);
        QVERIFY2(serving, qPrintable(m_servingFailure));
        QCOMPARE(run(hostProgram, resolved(arguments, m_session->home())), exitCode);
        // The application reads a handoff file it was given and deletes it.
        for (const QString &path : handoffFiles)
            QTRY_VERIFY2_WITH_TIMEOUT(!QFileInfo::exists(path), qPrintable(path), 20000);
    }

    void refusesSenderThatIsNoCopy_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<bool>("handoff");
        QTest::newRow("veltridge_download, handoff") << hostProgram << true;
        QTest::newRow("veltridge_download, activation") << hostProgram << false;
        QTest::newRow("relay_probe, handoff") << probeProgram << true;
        QTest::newRow("relay_probe, activation") << probeProgram << false;
    }

    // This test process is not a copy of the program: the running copy answers 0 and neither
    // takes the path nor raises its window.
    void refusesSenderThatIsNoCopy()
    {
        QFETCH(QString, program);
        QFETCH(bool, handoff);
        writeRowFiles();
        const QString path = QDir(m_session->home()).filePath(QStringLiteral("handoff.veltload"));

        QProcess *first = startServing(program);
        QVERIFY2(first, qPrintable(m_servingFailure));
        const QByteArray request = handoff ? HandoffBlock::encodeHandoff(path.toUtf8()) : HandoffBlock::encodeActivation();
        QCOMPARE(m_session->ask(request), std::optional<char>(HandoffBlock::refused));
        if (program == probeProgram) {
            ProbeLines lines(*first);
            QCOMPARE(lines.until(QStringLiteral("listening")).size(), 1);
            QCOMPARE(lines.take(), QStringList{QStringLiteral("taken []")});
        } else {
            // A handoff from a real second copy is read and deleted; the refused one is not.
            const QString relayed = QDir(m_session->home()).filePath(QStringLiteral("relative.veltload"));
            QCOMPARE(run(hostProgram, {relayed}), 0);
            QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(relayed), 20000);
            QVERIFY(QFileInfo::exists(path));
        }
    }

    // Another installation of the program is another executable: neither side accepts the
    // other, so the second copy gives up after its attempts.
    void anotherInstallationIsNoPeer()
    {
        writeRowFiles();
        const QString other = QDir(m_session->root()).filePath(QStringLiteral("veltridge_download"));
        QVERIFY(QFile::copy(hostProgram, other));
        QVERIFY(QFile::setPermissions(other, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));

        const QProcess *serving = startServing(hostProgram);
        QVERIFY2(serving, qPrintable(m_servingFailure));
        QCOMPARE(run(other, {QDir(m_session->home()).filePath(QStringLiteral("handoff.veltload"))}), 1);
    }

    // The lock is held but nobody serves the relay: the second copy keeps trying (as for a first
    // copy that is still starting, or ending), then gives up.
    void lockWithoutRelayGivesUp()
    {
        RuntimeFolder::makePrivate(m_session->relayFolder());
        SessionLock lock(m_session->relayFolder());
        QVERIFY(lock.held());
        QCOMPARE(run(hostProgram, {}), 1);
    }

    // Somebody else holds the lock and listens on the relay socket, accepting everything: a
    // second copy never sends it the path and gives up.
    void impostorGetsNothing()
    {
        writeRowFiles();
        RuntimeFolder::makePrivate(m_session->relayFolder());
        SessionLock lock(m_session->relayFolder());
        QVERIFY(lock.held());
        QLocalServer impostor;
        QVERIFY(impostor.listen(m_session->socketPath()));
        QByteArray heard;
        connect(&impostor, &QLocalServer::newConnection, &impostor, [&] {
            while (QLocalSocket *socket = impostor.nextPendingConnection()) {
                connect(socket, &QLocalSocket::readyRead, socket, [&heard, socket] {
                    heard += socket->readAll();
                    socket->write(QByteArray(1, HandoffBlock::accepted));
                });
            }
        });

        QCOMPARE(run(hostProgram, {QDir(m_session->home()).filePath(QStringLiteral("handoff.veltload"))}), 1);
        QCOMPARE(heard, QByteArray());
    }

    // A copy that is ending has closed its relay but still holds the lock while it stores its
    // work: a second start waits for the lock, becomes the running copy and takes its own
    // handoff, instead of giving up and losing it.
    void startDuringAnEndingCopyKeepsItsHandoff()
    {
        writeRowFiles();
        QProcess *ending = startServing(probeProgram);
        QVERIFY2(ending, qPrintable(m_servingFailure));
        ProbeLines lines(*ending);
        QCOMPARE(lines.until(QStringLiteral("listening")).size(), 1);
        ending->write("close\n");
        QCOMPARE(lines.until(QStringLiteral("closed")).size(), 1);

        const QString path = QDir(m_session->home()).filePath(QStringLiteral("handoff.veltload"));
        LockFileWatch lockFile(QDir(m_session->relayFolder()).filePath(SessionLock::fileName));
        QVERIFY(lockFile.watching());
        QProcess &second = start(hostProgram, {path});
        // The second copy finds the lock held, looks for the relay in vain, lets the lock file go
        // and opens it again: it keeps waiting for the lock instead of giving up.
        QVERIFY2(QTest::qWaitFor([&] { return lockFile.reopened() || second.state() == QProcess::NotRunning; }, 60000),
                 "the second copy neither came back for the lock nor ended");
        QVERIFY(lockFile.reopened());
        QCOMPARE(second.state(), QProcess::Running);
        QVERIFY(QFileInfo::exists(path));

        ending->closeWriteChannel(); // the ending copy finishes and lets the lock go
        QVERIFY(ending->waitForFinished(10000));
        // The new running copy reads the handoff file and deletes it.
        QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(path), 30000);
        QCOMPARE(second.state(), QProcess::Running);
    }

    void crashedCopyLeavesNoObstacle()
    {
        QProcess *crashed = startServing(hostProgram);
        QVERIFY2(crashed, qPrintable(m_servingFailure));
        crashed->kill();
        QVERIFY(crashed->waitForFinished(10000));
        QVERIFY(QFileInfo::exists(m_session->socketPath()));

        QVERIFY2(startServing(hostProgram), "a new start after a crash does not serve the relay");
        QCOMPARE(run(hostProgram, {}), 0);
    }

    // The benchmark switch: report the first frame, end normally, and leave the session free
    // for the next start.
    void normalEndFreesTheSession()
    {
        QProcessEnvironment quit;
        quit.insert(QStringLiteral("VELTRIDGE_QUIT_AFTER_FIRST_FRAME"), QStringLiteral("1"));
        QCOMPARE(run(hostProgram, {}, quit), 0);
        const QString output = QString::fromUtf8(m_processes.back()->readAllStandardOutput());
        QVERIFY2(QRegularExpression(QStringLiteral("^first-frame-ms \\d+\\n$")).match(output).hasMatch(), qPrintable(output));

        QVERIFY(!QFileInfo::exists(m_session->socketPath()));
        QVERIFY(SessionLock(m_session->relayFolder()).held());
    }

    // The application cannot start (its data folder lies under a file): exit code 1, and the
    // session is free again.
    void failedStartFreesTheSession()
    {
        QFile blocker(QDir(m_session->root()).filePath(QStringLiteral("not-a-folder")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        QProcessEnvironment env;
        env.insert(QStringLiteral("XDG_DATA_HOME"), blocker.fileName() + QStringLiteral("/data"));
        QCOMPARE(run(hostProgram, {}, env), 1);
        QVERIFY(!QFileInfo::exists(m_session->socketPath()));
        QVERIFY(SessionLock(m_session->relayFolder()).held());
    }

    void refusesUnsafeRuntimeFolder_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("symbolic link") << QStringLiteral("link");
        QTest::newRow("open to others") << QStringLiteral("open");
        QTest::newRow("a file") << QStringLiteral("file");
        QTest::newRow("another user's") << QStringLiteral("foreign");
    }

    void refusesUnsafeRuntimeFolder()
    {
        QFETCH(QString, kind);
        const QByteArray folder = QFile::encodeName(m_session->relayFolder());
        if (kind == QLatin1String("link")) {
            const QString target = QDir(m_session->root()).filePath(QStringLiteral("elsewhere"));
            QVERIFY(QDir().mkdir(target));
            QVERIFY(::chmod(QFile::encodeName(target).constData(), 0700) == 0);
            QVERIFY(QFile::link(target, m_session->relayFolder()));
        } else if (kind == QLatin1String("open")) {
            QVERIFY(QDir().mkdir(m_session->relayFolder()));
            QVERIFY(::chmod(folder.constData(), 0755) == 0);
        } else if (kind == QLatin1String("file")) {
            QFile file(m_session->relayFolder());
            QVERIFY(file.open(QIODevice::WriteOnly));
        } else {
            if (::geteuid() != 0)
                QSKIP("giving a folder to another user needs root");
            QVERIFY(QDir().mkdir(m_session->relayFolder()));
            QVERIFY(::chmod(folder.constData(), 0700) == 0);
            QVERIFY(::chown(folder.constData(), 65534, 65534) == 0);
        }

        QCOMPARE(run(hostProgram, {}), 1);
        QVERIFY(m_processes.back()->readAllStandardError().contains("cannot start"));
        QVERIFY(!QFileInfo::exists(m_session->socketPath()));
    }

    // --- The relay and the host's queue, watched through relay_probe ---

    void relayIsPrivateToTheUser()
    {
        const QProcess *serving = startServing(probeProgram);
        QVERIFY2(serving, qPrintable(m_servingFailure));
        struct stat status {};
        QCOMPARE(::stat(QFile::encodeName(m_session->relayFolder()).constData(), &status), 0);
        QCOMPARE(status.st_mode & 0777, mode_t(0700));
        QCOMPARE(::stat(QFile::encodeName(m_session->socketPath()).constData(), &status), 0);
        QVERIFY(S_ISSOCK(status.st_mode));
        QCOMPARE(status.st_mode & 0077, mode_t(0));
    }

    void relaysToTheRunningCopy_data() { addSecondCopyRows(); }

    // What each second start hands over, and that it brings the window forward exactly once
    // whether its path was accepted or not.
    void relaysToTheRunningCopy()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, exitCode);
        QFETCH(QStringList, delivered);
        writeRowFiles();

        QProcess *probe = startServing(probeProgram);
        QVERIFY2(probe, qPrintable(m_servingFailure));
        ProbeLines lines(*probe);
        QCOMPARE(lines.until(QStringLiteral("listening")).size(), 1);

        QCOMPARE(run(probeProgram, resolved(arguments, m_session->home())), exitCode);
        const QStringList seen = lines.take();
        QVERIFY2(!seen.isEmpty(), "no answer to takePending");
        QCOMPARE(seen.count(QStringLiteral("raise")), 1);
        QCOMPARE(takenPaths(seen.constLast()), resolved(delivered, m_session->home()));
    }

    // Nine handoffs before the application asks: eight wait and come back in order, the ninth
    // is refused; once asked, each new one is pushed at once.
    void queuesEightBeforeTheApplicationAsks()
    {
        QProcess *probe = startServing(probeProgram);
        QVERIFY2(probe, qPrintable(m_servingFailure));
        ProbeLines lines(*probe);
        QCOMPARE(lines.until(QStringLiteral("listening")).size(), 1);

        QStringList paths;
        for (int i = 1; i <= 9; ++i)
            paths.append(QDir(m_session->home()).filePath(QStringLiteral("handoff-%1.veltload").arg(i)));
        for (int i = 0; i < 8; ++i)
            QCOMPARE(run(probeProgram, {paths.at(i)}), 0);
        QCOMPARE(run(probeProgram, {paths.at(8)}), 1);

        QStringList seen = lines.take();
        QVERIFY2(!seen.isEmpty(), "no answer to takePending");
        QCOMPARE(takenPaths(seen.constLast()), paths.mid(0, 8));

        const QString later = QDir(m_session->home()).filePath(QStringLiteral("later.veltload"));
        QCOMPARE(run(probeProgram, {later}), 0);
        seen = lines.until(QStringLiteral("received "));
        QCOMPARE(seen.constLast(), QStringLiteral("received \"%1\"").arg(later));
        QCOMPARE(takenPaths(lines.take().constLast()), QStringList());
    }
};

QTEST_GUILESS_MAIN(SingleInstanceTest)
#include "tst_single_instance.moc"
