#include "engine/download_errors.h"
#include "store/download_task.h"
#include "coro_test.h"
#include "ftp_adapter.h"
#include "ftp_fixture.h"
#include "ftp_link.h"
#include "ftp_resume.h"
#include "patterned_data.h"
#include "run_outcome.h"
#include "files/side_files.h"
#include "temp_folder.h"
#include "test_ca.h"
#include "queue/wakeup.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTcpServer>
#include <QtTest>

#include <algorithm>
#include <map>
#include <memory>
#include <unistd.h>

namespace {

constexpr qint64 fileSize = 3 * 1024 * 1024 + 17;
// The paced server sends about four seconds' worth of the file, so a pause lands mid-transfer.
constexpr qint64 pacedRate = 768 * 1024;

TaskPtr makeTask(const QUrl &source, const QString &targetPath)
{
    auto task = std::make_shared<DownloadTask>();
    task->id = QStringLiteral("ftp-task");
    task->source = source.toString(QUrl::FullyEncoded);
    task->targetPath = targetPath;
    task->protocol = QStringLiteral("ftp");
    return task;
}

void ignoreProgress(DownloadTask &) {}

// The command lines of this process's running curl children.
QList<QByteArray> childCurlCommandLines()
{
    QList<QByteArray> lines;
    const QString self = QString::number(::getpid());
    for (const QString &pid : QDir(QStringLiteral("/proc")).entryList({QStringLiteral("[0-9]*")}, QDir::Dirs)) {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        // "pid (name) state ppid ...": the name may hold blanks, so count from its closing bracket.
        const QByteArray fields = stat.readAll();
        const QList<QByteArray> after = fields.mid(fields.lastIndexOf(')') + 2).split(' ');
        if (after.size() < 2 || after[1] != self.toLatin1())
            continue;
        if (!QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).symLinkTarget().endsWith(QLatin1String("/curl")))
            continue;
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
        if (cmdline.open(QIODevice::ReadOnly))
            lines.append(cmdline.readAll());
    }
    return lines;
}

quint16 closedPort()
{
    QTcpServer probe;
    return probe.listen(QHostAddress::LocalHost, 0) ? probe.serverPort() : 0;
}

// How a run ended, with whether its failure is the refusal that only a restart can continue.
struct RefusableOutcome
{
    RunOutcome outcome;
    bool resumeRefused = false;
};

RefusableOutcome refusableOutcomeOf(QCoro::Task<> &&run)
{
    try {
        await(std::move(run));
        return {};
    } catch (const ResumeRefused &) {
        return {outcomeOf(std::current_exception()), true};
    } catch (...) {
        return {outcomeOf(std::current_exception()), false};
    }
}

// Runs a download in the background and keeps its outcome once it has ended.
QCoro::Task<> keepOutcome(QCoro::Task<> run, std::shared_ptr<std::optional<RunOutcome>> outcome)
{
    try {
        co_await run;
        *outcome = RunOutcome{};
    } catch (...) {
        *outcome = outcomeOf(std::current_exception());
    }
}

// A password source that records what it was asked and answers at once.
struct RecordingSource
{
    QList<QStringList> asked;
    std::optional<QString> answer;
};

QCoro::Task<std::optional<QString>> answerNow(std::optional<QString> answer)
{
    co_return answer;
}

FtpPasswordSource recordingSource(const std::shared_ptr<RecordingSource> &source)
{
    return [source](QString taskId, QString host, int port, QString user) {
        source->asked.append({taskId, host, QString::number(port), user});
        return answerNow(source->answer);
    };
}

QCoro::Task<std::optional<QString>> answerWhenWoken(Wakeup *answered)
{
    co_await answered->wait();
    co_return FtpServer::password;
}

// Gives a file another modification time, in whole seconds as MDTM tells it.
bool setModified(const QString &path, const QDateTime &time)
{
    QFile file(path);
    return file.open(QIODevice::ReadWrite) && file.setFileTime(time, QFileDevice::FileModificationTime);
}

QString stateFileText(const QString &target)
{
    return QString::fromUtf8(fileBytes(target + SideFile::state));
}

} // namespace

class FtpAdapterTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void downloadsEachMode_data();
    void downloadsEachMode();
    void emptyFileDownloads();
    void failures_data();
    void failures();
    void refusalsBeforeCurl_data();
    void refusalsBeforeCurl();
    void pauseThenResumeContinuesThePartialFile();
    void resumeAgainstAChangedFile_data();
    void resumeAgainstAChangedFile();
    void resumeWithoutSizeOrTime_data();
    void resumeWithoutSizeOrTime();
    void folderLinksRefused_data();
    void folderLinksRefused();
    void stalledServerEndsAsNetworkFailure();
    void passwordSource_data();
    void passwordSource();
    void pauseWhileThePasswordIsAsked();
    void credentialsNeverOnTheCommandLine_data();
    void credentialsNeverOnTheCommandLine();

private:
    FtpServer &server(const QString &name) { return *m_servers.at(name); }
    // Puts the test file on every server; returns its bytes.
    void serveFile(const QString &path);
    // Runs a download until curl has written part of the file, then pauses it; `kept` is the
    // partial file's size.
    void pausePartway(FtpAdapter &engine, const TaskPtr &task, qint64 &kept);

    std::unique_ptr<TestCa> m_ca;
    std::unique_ptr<TestCa> m_unknownCa;
    std::map<QString, std::unique_ptr<FtpServer>> m_servers;
    QByteArray m_body = patternedBytes(0, fileSize);
};

void FtpAdapterTest::initTestCase()
{
    m_ca = std::make_unique<TestCa>(QStringLiteral("VELTRIDGE FTP Test CA"));
    m_unknownCa = std::make_unique<TestCa>(QStringLiteral("Unknown CA"));
    QVERIFY2(m_ca->isValid(), qPrintable(m_ca->errorString()));
    QVERIFY2(m_unknownCa->isValid(), qPrintable(m_unknownCa->errorString()));
    // curl checks certificates against the system's store; the test's authority joins it
    // through curl's own environment variable, which the engine's child inherits.
    qputenv("CURL_CA_BUNDLE", m_ca->certificateFile().toLocal8Bit());

    using Mode = FtpServer::Mode;
    const QStringList noSize{QStringLiteral("SIZE")};
    const QStringList noTime{QStringLiteral("MDTM")};
    const std::map<QString, FtpServer::Options> servers{
        {QStringLiteral("plain"), {.mode = Mode::plain, .anonymous = true}},
        {QStringLiteral("explicit"), {.mode = Mode::explicitTls, .ca = m_ca.get()}},
        {QStringLiteral("implicit"), {.mode = Mode::implicitTls, .ca = m_ca.get()}},
        {QStringLiteral("paced"), {.mode = Mode::explicitTls, .ca = m_ca.get(), .rate = pacedRate}},
        {QStringLiteral("unknown-ca"), {.mode = Mode::implicitTls, .ca = m_unknownCa.get()}},
        // Servers need not know SIZE and MDTM (RFC 3659).
        {QStringLiteral("no-size"), {.mode = Mode::plain, .rate = pacedRate, .without = noSize}},
        {QStringLiteral("no-time"), {.mode = Mode::plain, .rate = pacedRate, .without = noTime}},
        {QStringLiteral("bare"), {.mode = Mode::plain, .rate = pacedRate, .without = noSize + noTime}},
    };
    for (const auto &[name, options] : servers) {
        auto server = std::make_unique<FtpServer>();
        QVERIFY2(server->start(options), qPrintable(name + QStringLiteral(": ") + server->errorString()));
        m_servers.emplace(name, std::move(server));
    }
    serveFile(QStringLiteral("/pub/file.bin"));
    for (const auto &[name, server] : m_servers)
        QVERIFY(writeFileBytes(server->documentPath(QStringLiteral("/pub/adir/inside.txt")), "inside"));
}

void FtpAdapterTest::serveFile(const QString &path)
{
    for (const auto &[name, server] : m_servers)
        QVERIFY(writeFileBytes(server->documentPath(path), m_body));
}

void FtpAdapterTest::pausePartway(FtpAdapter &engine, const TaskPtr &task, qint64 &kept)
{
    kept = 0;
    QCoro::Task<> running = engine.download(task, ignoreProgress);
    QTRY_VERIFY_WITH_TIMEOUT(task->bytesDownloaded > 0, 20000);
    engine.pause(task->id);
    QCOMPARE(outcomeOf(std::move(running)).kind, QStringLiteral("paused"));
    const QString partial = task->targetPath + SideFile::partial;
    kept = QFileInfo(partial).size();
    QVERIFY2(kept > 0 && kept < fileSize, qPrintable(QString::number(kept)));
    QCOMPARE(fileBytes(partial), m_body.left(kept));
}

void FtpAdapterTest::downloadsEachMode_data()
{
    QTest::addColumn<QString>("serverName");
    QTest::addColumn<QString>("scheme");
    QTest::addColumn<bool>("withCredentials");
    QTest::addColumn<QString>("checksum");
    const QString sha256 =
        QString::fromLatin1(QCryptographicHash::hash(patternedBytes(0, fileSize), QCryptographicHash::Sha256).toHex());
    QTest::newRow("plain FTP") << "plain" << "ftp" << true << QString();
    QTest::newRow("explicit TLS (ftpes)") << "explicit" << "ftpes" << true << QString();
    QTest::newRow("implicit TLS (ftps)") << "implicit" << "ftps" << true << QString();
    QTest::newRow("checksum that matches, in upper case") << "implicit" << "ftps" << true << sha256.toUpper();
}

void FtpAdapterTest::downloadsEachMode()
{
    QFETCH(QString, serverName);
    QFETCH(QString, scheme);
    QFETCH(bool, withCredentials);
    QFETCH(QString, checksum);
    TempFolder folder;
    const QString target = folder.filePath(QStringLiteral("sub/file.bin"));
    const TaskPtr task = makeTask(server(serverName).url(scheme, QStringLiteral("/pub/file.bin"), withCredentials), target);
    if (!checksum.isEmpty()) {
        task->checksumAlgorithm = QStringLiteral("SHA-256");
        task->checksumExpected = checksum;
    }
    qint64 lastReported = -1;
    FtpAdapter engine;
    const RunOutcome outcome = outcomeOf(engine.download(task, [&](DownloadTask &reported) {
        lastReported = reported.bytesDownloaded;
    }));
    QCOMPARE(outcome.message, QString());
    QCOMPARE(outcome.kind, QString());
    QCOMPARE(fileBytes(target), m_body);
    QVERIFY(!QFile::exists(target + SideFile::partial));
    QCOMPARE(task->bytesDownloaded, fileSize);
    QCOMPARE(task->bytesTotal, std::optional<qint64>(fileSize));
    QCOMPARE(lastReported, fileSize);
}

void FtpAdapterTest::emptyFileDownloads()
{
    FtpServer &plain = server(QStringLiteral("plain"));
    QVERIFY(writeFileBytes(plain.documentPath(QStringLiteral("/pub/empty.bin")), {}));
    TempFolder folder;
    const QString target = folder.filePath(QStringLiteral("empty.bin"));
    FtpAdapter engine;
    const TaskPtr task = makeTask(plain.url(QStringLiteral("ftp"), QStringLiteral("/pub/empty.bin")), target);
    QCOMPARE(outcomeOf(engine.download(task, ignoreProgress)).message, QString());
    QVERIFY(QFile::exists(target));
    QCOMPARE(QFileInfo(target).size(), qint64(0));
    QVERIFY(!QFile::exists(target + SideFile::state));
}

void FtpAdapterTest::failures_data()
{
    QTest::addColumn<QString>("serverName");
    QTest::addColumn<QString>("scheme");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("password"); // empty: the right one
    QTest::addColumn<QString>("checksum");
    QTest::addColumn<RunOutcome>("expected"); // the message: a part of it
    QTest::addColumn<bool>("partialKept");

    // The detail: what the user reads under the key, a part of it; none to compare when empty.
    const QString file = QStringLiteral("/pub/file.bin");
    const auto refused = [](const char *message, const char *detail) {
        return RunOutcome{"state", message, "errorServer", false, detail};
    };
    QTest::newRow("wrong password: the server's 530")
        << "explicit" << "ftpes" << file << "wrong" << QString()
        << refused("Access denied", "FTP server: the login was refused (530)") << false;
    QTest::newRow("missing file: the server's 550")
        << "plain" << "ftp" << "/pub/missing.bin" << QString() << QString()
        << refused("does not exist", "No such file on the server: /pub/missing.bin") << false;
    QTest::newRow("missing folder on the path")
        << "plain" << "ftp" << "/nowhere/file.bin" << QString() << QString()
        << refused("change to the given directory", "No such folder on the server, or it may not be entered: /nowhere/")
        << false;
    QTest::newRow("a folder's name without a slash")
        << "plain" << "ftp" << "/pub" << QString() << QString()
        << refused("This link names a folder, not a file.", "This link names a folder, not a file.") << false;
    QTest::newRow("server without TLS on an ftpes link")
        << "plain" << "ftpes" << file << QString() << QString()
        << refused("Requested SSL level failed", "The server does not offer TLS (ftpes://)") << false;
    QTest::newRow("explicit-TLS server on an ftps link")
        << "explicit" << "ftps" << file << QString() << QString()
        << refused("wrong version number", "The server does not speak TLS from the first byte (ftps://)") << false;
    QTest::newRow("certificate from an unknown authority")
        << "unknown-ca" << "ftps" << file << QString() << QString()
        << RunOutcome{"tls", "SSL certificate problem", "errorTls"} << false;
    QTest::newRow("nobody listens") << "closed" << "ftp" << file << QString() << QString()
                                    << RunOutcome{"network", "Failed to connect", "errorNetwork"} << false;
    QTest::newRow("checksum mismatch")
        << "implicit" << "ftps" << file << QString() << QString(64, QLatin1Char('0'))
        << RunOutcome{"state", "Checksum mismatch; partial file retained.", "errorChecksum"} << true;
}

void FtpAdapterTest::failures()
{
    QFETCH(QString, serverName);
    QFETCH(QString, scheme);
    QFETCH(QString, path);
    QFETCH(QString, password);
    QFETCH(QString, checksum);
    QFETCH(RunOutcome, expected);
    QFETCH(bool, partialKept);

    QUrl url = server(serverName == QLatin1String("closed") ? QStringLiteral("plain") : serverName).url(scheme, path);
    if (serverName == QLatin1String("closed"))
        url.setPort(closedPort());
    if (!password.isEmpty())
        url.setPassword(password);
    TempFolder folder;
    const QString target = folder.filePath(QStringLiteral("file.bin"));
    const TaskPtr task = makeTask(url, target);
    if (!checksum.isEmpty()) {
        task->checksumAlgorithm = QStringLiteral("sha256");
        task->checksumExpected = checksum;
    }
    FtpAdapter engine;
    const RunOutcome outcome = outcomeOf(engine.download(task, ignoreProgress));
    QCOMPARE(outcome.kind, expected.kind);
    QVERIFY2(outcome.message.contains(expected.message), qPrintable(outcome.message));
    QCOMPARE(outcome.errorKey, expected.errorKey);
    QVERIFY2(outcome.detail.contains(expected.detail), qPrintable(outcome.detail));
    // The link's password never reaches the words shown.
    QVERIFY(!outcome.detail.contains(url.password()) || url.password().isEmpty());
    QVERIFY(!QFile::exists(target));
    if (partialKept)
        QCOMPARE(fileBytes(target + SideFile::partial), m_body);
}

void FtpAdapterTest::refusalsBeforeCurl_data()
{
    QTest::addColumn<QString>("link");
    QTest::addColumn<bool>("targetExists");
    QTest::addColumn<bool>("curlMissing");
    QTest::addColumn<RunOutcome>("expected");
    QTest::newRow("target exists") << "ftp://127.0.0.1:1/a.bin" << true << false
                                   << RunOutcome{"state", "Target already exists. Choose another filename.", "errorUnknown"};
    QTest::newRow("another scheme") << "sftp://127.0.0.1:1/a.bin" << false << false
                                    << RunOutcome{"state", "SFTP is not supported in this build; an SSH engine is required.",
                                                  "errorUnsupported"};
    QTest::newRow("no curl program") << "ftp://127.0.0.1:1/a.bin" << false << true
                                     << RunOutcome{"state", "The operating system FTP engine is unavailable.", "errorUnknown"};
    QTest::newRow("a link that is no URL, shown without its password")
        << "ftp://someone:s3cret@127.0.0.1:99999/a.bin" << false << false
        << RunOutcome{"format", "Invalid URL: ftp://***@127.0.0.1:99999/a.bin", "errorUnknown"};
}

void FtpAdapterTest::refusalsBeforeCurl()
{
    QFETCH(QString, link);
    QFETCH(bool, targetExists);
    QFETCH(bool, curlMissing);
    QFETCH(RunOutcome, expected);
    TempFolder folder;
    const QString target = folder.filePath(QStringLiteral("a.bin"));
    if (targetExists)
        QVERIFY(writeFileBytes(target, "mine"));
    CurlCommand::Location location;
    if (curlMissing)
        location = {folder.filePath(QStringLiteral("no/curl")), folder.filePath(QStringLiteral("no"))};
    FtpAdapter engine(FtpSettings{location});
    const TaskPtr task = makeTask(QUrl(link), target);
    task->source = link;
    const RunOutcome outcome = outcomeOf(engine.download(task, ignoreProgress));
    QCOMPARE(outcome.kind, expected.kind);
    QCOMPARE(outcome.message, expected.message);
    QCOMPARE(outcome.errorKey, expected.errorKey);
    QCOMPARE(fileBytes(target), QByteArray(targetExists ? "mine" : ""));
    QVERIFY(!QFile::exists(target + SideFile::partial));
    QVERIFY(!QFile::exists(target + SideFile::state));
}

void FtpAdapterTest::pauseThenResumeContinuesThePartialFile()
{
    FtpServer &paced = server(QStringLiteral("paced"));
    TempFolder folder;
    const QString target = folder.filePath(QStringLiteral("file.bin"));
    const QString partial = target + SideFile::partial;
    const TaskPtr task = makeTask(paced.url(QStringLiteral("ftpes"), QStringLiteral("/pub/file.bin")), target);
    QList<qint64> reports;
    const auto progress = [&](DownloadTask &reported) { reports.append(reported.bytesDownloaded); };
    FtpAdapter engine;

    QCoro::Task<> running = engine.download(task, progress);
    // Progress is the partial file's size, reported while curl writes it.
    QTRY_VERIFY_WITH_TIMEOUT(reports.size() >= 2 && reports.last() > 0, 20000);
    engine.pause(task->id);
    QCOMPARE(outcomeOf(std::move(running)).kind, QStringLiteral("paused"));
    QVERIFY(std::is_sorted(reports.begin(), reports.end()));

    const qint64 kept = QFileInfo(partial).size();
    QVERIFY2(kept > 0 && kept < fileSize, qPrintable(QString::number(kept)));
    QCOMPARE(fileBytes(partial), m_body.left(kept));
    QVERIFY(!QFile::exists(target));
    // What the data came from, as the server answered SIZE and MDTM.
    const qint64 modified = QFileInfo(paced.documentPath(QStringLiteral("/pub/file.bin"))).lastModified().toSecsSinceEpoch();
    QCOMPARE(stateFileText(target),
             QStringLiteral(R"({"path":"/pub/file.bin","size":%1,"modified":%2})").arg(fileSize).arg(modified));

    // The next run asks the server for the rest only.
    reports.clear();
    QCOMPARE(outcomeOf(engine.download(task, progress)).kind, QString());
    QCOMPARE(fileBytes(target), m_body);
    QVERIFY(!QFile::exists(partial));
    QVERIFY(!QFile::exists(target + SideFile::state));
    QVERIFY2(paced.log().filter(QStringLiteral("REST %1 350").arg(kept)).size() == 1,
             qPrintable(paced.log().join(QLatin1Char('\n'))));
}

void FtpAdapterTest::resumeAgainstAChangedFile_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<QString>("refusal"); // empty: the download completes
    QTest::newRow("other content of another size") << "longer" << FtpResume::changedMessage;
    QTest::newRow("other content of the same size, newer") << "newer" << FtpResume::changedMessage;
    QTest::newRow("smaller than the partial file") << "shorter" << FtpResume::shrankMessage;
    QTest::newRow("state file lost") << "state lost" << FtpResume::missingMessage;
    QTest::newRow("state file unreadable") << "state broken" << FtpResume::missingMessage;
    QTest::newRow("partial file already whole: checked and renamed") << "whole" << QString();
}

void FtpAdapterTest::resumeAgainstAChangedFile()
{
    QFETCH(QString, change);
    QFETCH(QString, refusal);
    FtpServer &paced = server(QStringLiteral("paced"));
    // A file of its own per case, since the case changes it.
    const QString remotePath = QStringLiteral("/pub/changing-%1.bin").arg(QString(change).replace(QLatin1Char(' '), QLatin1Char('-')));
    const QString remoteFile = paced.documentPath(remotePath);
    QVERIFY(writeFileBytes(remoteFile, m_body));
    const QDateTime written = QFileInfo(remoteFile).lastModified();
    TempFolder folder;
    const QString target = folder.filePath(QStringLiteral("file.bin"));
    const QString partial = target + SideFile::partial;
    const TaskPtr task = makeTask(paced.url(QStringLiteral("ftpes"), remotePath), target);
    FtpAdapter engine;
    qint64 kept = 0;
    pausePartway(engine, task, kept);
    if (QTest::currentTestFailed())
        return;

    if (change == QLatin1String("longer")) {
        QVERIFY(writeFileBytes(remoteFile, patternedBytes(7, fileSize + 1000)));
    } else if (change == QLatin1String("newer")) {
        QVERIFY(writeFileBytes(remoteFile, patternedBytes(7, fileSize)));
        QVERIFY(setModified(remoteFile, written.addSecs(3600)));
    } else if (change == QLatin1String("shorter")) {
        QVERIFY(writeFileBytes(remoteFile, m_body.left(kept / 2)));
    } else if (change == QLatin1String("state lost")) {
        QVERIFY(QFile::remove(target + SideFile::state));
    } else if (change == QLatin1String("state broken")) {
        QVERIFY(writeFileBytes(target + SideFile::state, "{\"path\":"));
    } else if (change == QLatin1String("whole")) {
        QVERIFY(writeFileBytes(partial, m_body));
    }
    const QByteArray partialBefore = fileBytes(partial);
    const QString stateBefore = stateFileText(target);

    const RefusableOutcome ended = refusableOutcomeOf(engine.download(task, ignoreProgress));
    // The server logs each ended transfer once.
    const QStringList retrieved =
        paced.log().filter(QStringLiteral("RETR ")).filter(remotePath + QStringLiteral(" completed="));
    if (refusal.isEmpty()) {
        QCOMPARE(ended.outcome.message, QString());
        QCOMPARE(ended.outcome.kind, QString());
        QCOMPARE(fileBytes(target), m_body);
        QVERIFY(!QFile::exists(target + SideFile::state));
        // The whole file was there: no second transfer.
        QCOMPARE(retrieved.size(), 1);
        return;
    }
    QCOMPARE(ended.outcome.kind, QStringLiteral("state"));
    QCOMPARE(ended.outcome.message, refusal);
    QVERIFY(ended.resumeRefused);
    // Nothing fetched, nothing lost.
    QCOMPARE(retrieved.size(), 1);
    QVERIFY(!QFile::exists(target));
    QCOMPARE(fileBytes(partial), partialBefore);
    QCOMPARE(stateFileText(target), stateBefore);
}

void FtpAdapterTest::resumeWithoutSizeOrTime_data()
{
    QTest::addColumn<QString>("serverName");
    QTest::addColumn<bool>("sizeKnown");
    QTest::addColumn<bool>("timeKnown");
    QTest::newRow("without SIZE") << "no-size" << false << true;
    QTest::newRow("without MDTM") << "no-time" << true << false;
    QTest::newRow("without either") << "bare" << false << false;
}

void FtpAdapterTest::resumeWithoutSizeOrTime()
{
    QFETCH(QString, serverName);
    QFETCH(bool, sizeKnown);
    QFETCH(bool, timeKnown);
    FtpServer &bare = server(serverName);
    TempFolder folder;
    const QString target = folder.filePath(QStringLiteral("file.bin"));
    const TaskPtr task = makeTask(bare.url(QStringLiteral("ftp"), QStringLiteral("/pub/file.bin")), target);
    FtpAdapter engine;
    qint64 kept = 0;
    pausePartway(engine, task, kept);
    if (QTest::currentTestFailed())
        return;

    // What the server did not answer is recorded as null, and leaves nothing to compare.
    const qint64 modified = QFileInfo(bare.documentPath(QStringLiteral("/pub/file.bin"))).lastModified().toSecsSinceEpoch();
    QCOMPARE(stateFileText(target), QStringLiteral(R"({"path":"/pub/file.bin","size":%1,"modified":%2})")
                                        .arg(sizeKnown ? QString::number(fileSize) : QStringLiteral("null"),
                                             timeKnown ? QString::number(modified) : QStringLiteral("null")));
    QCOMPARE(outcomeOf(engine.download(task, ignoreProgress)).kind, QString());
    QCOMPARE(fileBytes(target), m_body);
    QVERIFY(!QFile::exists(target + SideFile::state));
}

void FtpAdapterTest::folderLinksRefused_data()
{
    QTest::addColumn<QString>("serverName");
    QTest::addColumn<QString>("scheme");
    QTest::addColumn<QString>("path"); // as it stands in the link
    QTest::newRow("a trailing slash") << "plain" << "ftp" << "/pub/adir/";
    QTest::newRow("the parent of a folder") << "plain" << "ftp" << "/pub/adir/..";
    QTest::newRow("the parent of a file") << "plain" << "ftp" << "/pub/file.bin/..";
    QTest::newRow("the folder itself") << "plain" << "ftp" << "/pub/adir/.";
    QTest::newRow("the root") << "plain" << "ftp" << "/";
    QTest::newRow("no path") << "plain" << "ftp" << "";
    QTest::newRow("an encoded slash at the end") << "plain" << "ftp" << "/pub/adir%2F";
    QTest::newRow("a listing asked for by type") << "plain" << "ftp" << "/pub/file.bin;type=d";
    QTest::newRow("a name the server holds as a folder") << "plain" << "ftp" << "/pub/adir";
    QTest::newRow("the same over explicit TLS") << "explicit" << "ftpes" << "/pub/adir";
    QTest::newRow("the same on a server without SIZE and MDTM") << "bare" << "ftp" << "/pub/adir";
}

void FtpAdapterTest::folderLinksRefused()
{
    QFETCH(QString, serverName);
    QFETCH(QString, scheme);
    QFETCH(QString, path);
    QUrl url = server(serverName).url(scheme, QStringLiteral("/"));
    url.setPath(path, QUrl::TolerantMode);
    TempFolder folder;
    const QString target = folder.filePath(QStringLiteral("sub/adir"));
    FtpAdapter engine;
    const TaskPtr task = makeTask(url, target);
    const RunOutcome outcome = outcomeOf(engine.download(task, ignoreProgress));
    QCOMPARE(outcome.kind, QStringLiteral("state"));
    QCOMPARE(outcome.message, FtpLink::folderMessage);
    // Nothing written at all, not even the target's folder.
    QVERIFY(!QFile::exists(folder.filePath(QStringLiteral("sub"))));
}

void FtpAdapterTest::stalledServerEndsAsNetworkFailure()
{
    // A server of its own: this one is frozen.
    FtpServer stalled;
    QVERIFY2(stalled.start({.mode = FtpServer::Mode::plain, .rate = pacedRate}), qPrintable(stalled.errorString()));
    QVERIFY(writeFileBytes(stalled.documentPath(QStringLiteral("/pub/file.bin")), m_body));
    TempFolder folder;
    const QString target = folder.filePath(QStringLiteral("file.bin"));
    const TaskPtr task = makeTask(stalled.url(QStringLiteral("ftp"), QStringLiteral("/pub/file.bin")), target);
    FtpAdapter engine(FtpSettings{{}, std::chrono::seconds(2)});
    auto ended = std::make_shared<std::optional<RunOutcome>>();
    QCoro::Task<> running = keepOutcome(engine.download(task, ignoreProgress), ended);
    // Whatever fails below, the run ends before the engine goes, and the server runs again.
    const auto endRun = qScopeGuard([&] {
        engine.pause(task->id);
        if (!QTest::qWaitFor([&] { return ended->has_value(); }, 20000))
            qWarning("the stalled run did not end");
    });
    QTRY_VERIFY_WITH_TIMEOUT(task->bytesDownloaded > 0, 20000);
    QVERIFY(stalled.freeze());
    const auto thaw = qScopeGuard([&] { stalled.thaw(); });

    // The stall time, and the few seconds over which curl judges the rate.
    QTRY_VERIFY_WITH_TIMEOUT(ended->has_value(), 60000);
    QCOMPARE((*ended)->kind, QStringLiteral("network"));
    QVERIFY2((*ended)->message.contains(QLatin1String("too slow")), qPrintable((*ended)->message));
    QCOMPARE((*ended)->errorKey, QStringLiteral("errorNetwork"));
    const qint64 kept = QFileInfo(target + SideFile::partial).size();
    QVERIFY2(kept > 0 && kept < fileSize, qPrintable(QString::number(kept)));
    QCOMPARE(fileBytes(target + SideFile::partial), m_body.left(kept));

    // Once the server answers again, the next run continues the kept data.
    QVERIFY(stalled.thaw());
    QCOMPARE(outcomeOf(engine.download(task, ignoreProgress)).kind, QString());
    QCOMPARE(fileBytes(target), m_body);
    QVERIFY(stalled.log().filter(QStringLiteral("REST %1 350").arg(kept)).size() == 1);
}

void FtpAdapterTest::passwordSource_data()
{
    QTest::addColumn<QString>("userInfo"); // "user", "user and password" or "none"
    QTest::addColumn<QVariant>("answer");  // invalid: no answer
    QTest::addColumn<QString>("kind");     // how the run ends
    QTest::addColumn<QString>("message");  // a part of the failure's message
    QTest::addColumn<bool>("asked");
    QTest::addColumn<bool>("refused"); // the source is told that the server refused its password
    const QVariant right(FtpServer::password);
    QTest::newRow("a user alone: the source's password") << "user" << right << "" << "" << true << false;
    QTest::newRow("a user alone: no answer pauses") << "user" << QVariant() << "paused" << "" << true << false;
    QTest::newRow("a user alone: an empty answer is an empty password")
        << "user" << QVariant(QStringLiteral("")) << "state" << "Access denied" << true << true;
    QTest::newRow("a user alone: a wrong password is refused")
        << "user" << QVariant(QStringLiteral("wrong")) << "state" << "Access denied" << true << true;
    QTest::newRow("a stored password: nothing asked") << "user and password" << QVariant() << "" << "" << false
                                                      << false;
    QTest::newRow("anonymous: nothing asked") << "none" << QVariant() << "" << "" << false << false;
}

void FtpAdapterTest::passwordSource()
{
    QFETCH(QString, userInfo);
    QFETCH(QVariant, answer);
    QFETCH(QString, kind);
    QFETCH(QString, message);
    QFETCH(bool, asked);
    QFETCH(bool, refused);
    FtpServer &plain = server(QStringLiteral("plain"));
    QUrl url = plain.url(QStringLiteral("ftp"), QStringLiteral("/pub/file.bin"), userInfo != QLatin1String("none"));
    if (userInfo == QLatin1String("user"))
        url.setPassword(QString());
    auto source = std::make_shared<RecordingSource>();
    if (answer.isValid())
        source->answer = answer.toString();
    TempFolder folder;
    const QString target = folder.filePath(QStringLiteral("sub/file.bin"));
    const TaskPtr task = makeTask(url, target);
    const qsizetype loginsBefore = plain.log().filter(QStringLiteral("USER ")).size();
    QStringList refusals;
    FtpAdapter engine({}, recordingSource(source), [&refusals](QString taskId) { refusals << taskId; });

    const RunOutcome outcome = outcomeOf(engine.download(task, ignoreProgress));
    QCOMPARE(outcome.kind, kind);
    QVERIFY2(outcome.message.contains(message), qPrintable(outcome.message));
    QCOMPARE(refusals, refused ? QStringList{task->id} : QStringList());
    const QList<QStringList> expectedAsked{
        {task->id, QStringLiteral("127.0.0.1"), QString::number(url.port()), FtpServer::user}};
    QCOMPARE(source->asked, asked ? expectedAsked : QList<QStringList>());
    if (kind.isEmpty())
        QCOMPARE(fileBytes(target), m_body);
    if (kind == QLatin1String("paused")) {
        // Paused before curl ran: no login, nothing written.
        QCOMPARE(plain.log().filter(QStringLiteral("USER ")).size(), loginsBefore);
        QVERIFY(!QFile::exists(folder.filePath(QStringLiteral("sub"))));
    }
}

void FtpAdapterTest::pauseWhileThePasswordIsAsked()
{
    FtpServer &plain = server(QStringLiteral("plain"));
    QUrl url = plain.url(QStringLiteral("ftp"), QStringLiteral("/pub/file.bin"));
    url.setPassword(QString());
    TempFolder folder;
    const QString target = folder.filePath(QStringLiteral("sub/file.bin"));
    const TaskPtr task = makeTask(url, target);
    Wakeup answered;
    int asked = 0;
    FtpAdapter engine({}, [&](QString, QString, int, QString) {
        ++asked;
        return answerWhenWoken(&answered);
    });
    const qsizetype loginsBefore = plain.log().filter(QStringLiteral("USER ")).size();

    QCoro::Task<> running = engine.download(task, ignoreProgress);
    QCOMPARE(asked, 1);
    engine.pause(task->id);
    // The answer comes after the pause: the run still ends paused, before curl runs.
    answered.wake();
    QCOMPARE(outcomeOf(std::move(running)).kind, QStringLiteral("paused"));
    QCOMPARE(plain.log().filter(QStringLiteral("USER ")).size(), loginsBefore);
    QVERIFY(!QFile::exists(folder.filePath(QStringLiteral("sub"))));
}

void FtpAdapterTest::credentialsNeverOnTheCommandLine_data()
{
    QTest::addColumn<bool>("fromSource");
    QTest::newRow("a password in the link") << false;
    QTest::newRow("a password from the source") << true;
}

void FtpAdapterTest::credentialsNeverOnTheCommandLine()
{
    QFETCH(bool, fromSource);
    TempFolder folder;
    QUrl url = server(QStringLiteral("paced")).url(QStringLiteral("ftpes"), QStringLiteral("/pub/file.bin"));
    auto source = std::make_shared<RecordingSource>();
    source->answer = FtpServer::password;
    if (fromSource)
        url.setPassword(QString());
    const TaskPtr task = makeTask(url, folder.filePath(QStringLiteral("file.bin")));
    FtpAdapter engine({}, recordingSource(source));
    QCoro::Task<> running = engine.download(task, ignoreProgress);
    // Seen while the password-protected transfer runs.
    QTRY_VERIFY_WITH_TIMEOUT(task->bytesDownloaded > 0, 20000);
    const QList<QByteArray> commandLines = childCurlCommandLines();
    engine.pause(task->id);
    QCOMPARE(outcomeOf(std::move(running)).kind, QStringLiteral("paused"));
    QCOMPARE(source->asked.size(), fromSource ? 1 : 0);

    QCOMPARE(commandLines.size(), 1);
    const QByteArray &line = commandLines.first();
    QVERIFY2(line.contains(QByteArray("--config\0-\0", 11)), line.constData());
    // The password's first letters, which read the same in every spelling of a URL. (curl
    // blanks a "--user" value in its own argument memory once it runs, so a check from outside
    // would miss that one; the argument list itself is checked in tst_curl_command.)
    QVERIFY(FtpServer::password.startsWith(QLatin1String("pa55")));
    QVERIFY(!line.contains("pa55"));
    QVERIFY(!line.contains(FtpServer::user.toUtf8()));
    QVERIFY(!line.contains("127.0.0.1"));
}

QTEST_GUILESS_MAIN(FtpAdapterTest)
#include "tst_ftp_adapter.moc"
