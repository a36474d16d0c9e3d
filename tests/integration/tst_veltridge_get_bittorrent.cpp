#include "child_processes.h"
#include "bt_peers.h"
#include "nginx_fixture.h"
#include "patterned_data.h"
#include "temp_folder.h"

#include <QDirIterator>
#include <QProcess>
#include <QtTest>

#include <csignal>

#include <sys/prctl.h>
#include <sys/stat.h>

using namespace std::chrono_literals;

namespace {

struct Outcome
{
    int exitCode = -1;
    QString err;
};

// The files below a folder, relative to it, sorted.
QStringList filesBelow(const QString &folder)
{
    QStringList found;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        found.append(QDir(folder).relativeFilePath(it.next()));
    found.sort();
    return found;
}

} // namespace

using namespace ChildProcesses;

// veltridge-get with BitTorrent links, end to end: the engine runs the real bt_agent against a
// libtorrent seed on loopback.
class VeltridgeGetBitTorrentTest : public QObject
{
    Q_OBJECT

private:
    void prepare(QProcess &process, const TempFolder &home) const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home.path());
        env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("VELTRIDGE_BT_LOOPBACK"), QStringLiteral("1"));
        process.setProcessEnvironment(env);
        process.setStandardInputFile(QProcess::nullDevice());
        // A test that is ended on a timeout takes veltridge-get, and so its worker, with it.
        process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    }

    QStringList download(const TempFolder &home, const QString &name, const QString &link) const
    {
        return {QStringLiteral("-d"), home.filePath(QStringLiteral("out")), QStringLiteral("-o"), name,
                QStringLiteral("--state"), home.filePath(QStringLiteral("state")), link};
    }

    Outcome run(const TempFolder &home, const QStringList &arguments) const
    {
        QProcess process;
        prepare(process, home);
        process.start(QStringLiteral(VELTRIDGE_GET_PATH), arguments);
        Outcome outcome;
        if (!process.waitForFinished(180000)) {
            process.kill();
            process.waitForFinished();
            return outcome;
        }
        outcome.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        outcome.err = QString::fromUtf8(process.readAllStandardError());
        return outcome;
    }

    // Seeds the file or folder for a link of the kind ("magnet", "local", "http"). A .torrent
    // file names no peer, so for those the seed is found through the loopback tracker.
    void startSeedFor(const QString &kind, const QString &shared, LoopbackTracker &tracker, LibtorrentSeed &seed) const
    {
        const bool tracked = kind != QLatin1String("magnet");
        if (tracked)
            QVERIFY2(tracker.start(), qPrintable(tracker.errorString()));
        LibtorrentSeed::Options options;
        options.data = shared;
        options.tracker = tracked ? tracker.announceUrl() : QString();
        QVERIFY2(seed.start(options), qPrintable(seed.errorString()));
        if (tracked)
            QVERIFY2(registerSeed(tracker, seed), qPrintable(tracker.errorString()));
    }

    // Seeds big.bin (8 MiB) from the data folder at 1 MiB a second, so that a run can be stopped
    // half-way; the served file's path, or empty when the file or the seed could not be made.
    static constexpr qint64 slowSize = 8 * 1024 * 1024;
    QString startSlowSeed(const TempFolder &data, LibtorrentSeed &seed) const
    {
        const QString served = data.filePath(QStringLiteral("big.bin"));
        LibtorrentSeed::Options options;
        options.data = served;
        options.uploadRate = 1024 * 1024;
        return writePatternedFile(served, slowSize) && seed.start(options) ? served : QString();
    }

    // Waits until the run's bt_agent has staged at least `bytes` of the file; its process id.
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

private slots:
    void singleFileArrivesByEachKindOfSource_data();
    void singleFileArrivesByEachKindOfSource();
    void multiFileTorrentBecomesAFolder();
    void checksumOfATorrent_data();
    void checksumOfATorrent();
    void resultIsNamedByItsTorrent_data();
    void resultIsNamedByItsTorrent();
    void checksumForAFolderIsRefusedBeforeAdding();
    void interruptedRunContinuesWhereItStopped();
    void workerEndsWithItsKilledParentAndSavesItsState();
};

void VeltridgeGetBitTorrentTest::singleFileArrivesByEachKindOfSource_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("magnet link") << "magnet";
    QTest::newRow("local .torrent file") << "local";
    QTest::newRow("http .torrent URL") << "http";
}

void VeltridgeGetBitTorrentTest::singleFileArrivesByEachKindOfSource()
{
    QFETCH(QString, kind);

    TempFolder data;
    const QString served = data.filePath(QStringLiteral("movie.bin"));
    QVERIFY(writePatternedFile(served, 3 * 1024 * 1024 + 17));
    LoopbackTracker tracker;
    LibtorrentSeed seed;
    startSeedFor(kind, served, tracker, seed);
    if (QTest::currentTestFailed())
        return;

    TempFolder home;
    QString link = seed.magnet();
    NginxServer nginx;
    if (kind == "local")
        link = seed.torrentFile();
    if (kind == "http") {
        QVERIFY2(nginx.start(), qPrintable(nginx.errorString()));
        QVERIFY(writeFileBytes(nginx.documentPath(QStringLiteral("/t/movie.torrent")), fileBytes(seed.torrentFile())));
        link = nginx.url(QStringLiteral("/t/movie.torrent")).toString();
    }
    const Outcome outcome = run(home, download(home, QStringLiteral("movie.bin"), link));
    QVERIFY2(outcome.exitCode == 0, qPrintable(outcome.err));
    QCOMPARE(fileSha256(home.filePath(QStringLiteral("out/movie.bin"))), fileSha256(served));
    // Only the result is left.
    QCOMPARE(QDir(home.filePath(QStringLiteral("out"))).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList{QStringLiteral("movie.bin")});
}

void VeltridgeGetBitTorrentTest::multiFileTorrentBecomesAFolder()
{
    TempFolder data;
    const QString album = data.filePath(QStringLiteral("Album"));
    QVERIFY(QDir().mkpath(album + QStringLiteral("/disc 2")));
    QVERIFY(writePatternedFile(album + QStringLiteral("/a.flac"), 700000));
    QVERIFY(writePatternedFile(album + QStringLiteral("/disc 2/b.flac"), 1500001));
    LibtorrentSeed seed;
    LibtorrentSeed::Options options;
    options.data = album;
    QVERIFY2(seed.start(options), qPrintable(seed.errorString()));

    TempFolder home;
    const Outcome outcome = run(home, download(home, QStringLiteral("My Album"), seed.magnet()));
    QVERIFY2(outcome.exitCode == 0, qPrintable(outcome.err));
    // The target takes the place of the torrent's own folder: no "My Album/Album" level.
    const QString target = home.filePath(QStringLiteral("out/My Album"));
    QVERIFY(QFileInfo(target).isDir());
    const QStringList files = filesBelow(target);
    QCOMPARE(files, (QStringList{QStringLiteral("a.flac"), QStringLiteral("disc 2/b.flac")}));
    for (const QString &file : files)
        QCOMPARE(fileSha256(target + QLatin1Char('/') + file), fileSha256(album + QLatin1Char('/') + file));
}

// A checksum is checked on a torrent's one file before it becomes the target; a torrent of
// several files with a checksum fails as soon as its file list is known, before its data.
void VeltridgeGetBitTorrentTest::checksumOfATorrent_data()
{
    QTest::addColumn<QString>("layout");
    QTest::addColumn<bool>("matching");
    // What veltridge-get says of the failure; empty for a success.
    QTest::addColumn<QString>("message");
    QTest::newRow("one file, matching") << "file" << true << "";
    QTest::newRow("one file, differing") << "file" << false << "File verification failed.";
    QTest::newRow("several files") << "folder" << true << "result failed:";
}

void VeltridgeGetBitTorrentTest::checksumOfATorrent()
{
    QFETCH(QString, layout);
    QFETCH(bool, matching);
    QFETCH(QString, message);

    TempFolder data;
    constexpr qint64 part = 4 * 1024 * 1024;
    const QString shared = data.filePath(layout == "file" ? QStringLiteral("movie.bin") : QStringLiteral("Show"));
    if (layout == "file") {
        QVERIFY(writePatternedFile(shared, part + 5));
    } else {
        QVERIFY(QDir().mkpath(shared));
        QVERIFY(writePatternedFile(shared + QStringLiteral("/one.bin"), part));
        QVERIFY(writePatternedFile(shared + QStringLiteral("/two.bin"), part + 1));
    }
    LibtorrentSeed seed;
    LibtorrentSeed::Options options;
    options.data = shared;
    // Slow enough that a run stopped at the metadata has fetched little of the data.
    options.uploadRate = layout == "file" ? 0 : 1024 * 1024;
    QVERIFY2(seed.start(options), qPrintable(seed.errorString()));
    const QString digest = layout == "file" && matching ? fileSha256(shared) : QString(64, QLatin1Char('a'));

    TempFolder home;
    QStringList arguments = download(home, QStringLiteral("result"), seed.magnet());
    arguments.insert(0, digest);
    arguments.insert(0, QStringLiteral("--sha256"));
    const Outcome outcome = run(home, arguments);
    const QString target = home.filePath(QStringLiteral("out/result"));
    if (message.isEmpty()) {
        QVERIFY2(outcome.exitCode == 0, qPrintable(outcome.err));
        QCOMPARE(fileSha256(target), fileSha256(shared));
        return;
    }
    QVERIFY2(outcome.exitCode > 0, qPrintable(outcome.err));
    QVERIFY2(outcome.err.contains(message), qPrintable(outcome.err));
    QVERIFY(!QFileInfo::exists(target));
    if (layout == "file")
        QVERIFY2(outcome.err.contains(QStringLiteral("expected ") + digest), qPrintable(outcome.err));
    else
        QVERIFY2(seed.uploadedBytes() < part, qPrintable(QString::number(seed.uploadedBytes())));
}

void VeltridgeGetBitTorrentTest::resultIsNamedByItsTorrent_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("folder");
    QTest::newRow("magnet, one file") << "magnet" << false;
    QTest::newRow("magnet, folder") << "magnet" << true;
    QTest::newRow("local .torrent by a relative path, folder") << "local" << true;
    QTest::newRow("http .torrent, one file") << "http" << false;
}

// Without -o the result takes the magnet's dn= or the torrent's own name, never "download" nor
// the .torrent file's name; a folder result is the torrent's folder with nothing between.
void VeltridgeGetBitTorrentTest::resultIsNamedByItsTorrent()
{
    QFETCH(QString, kind);
    QFETCH(bool, folder);

    TempFolder data;
    const QString shared = data.filePath(folder ? QStringLiteral("Concert") : QStringLiteral("movie.bin"));
    if (folder) {
        QVERIFY(QDir().mkpath(shared + QStringLiteral("/disc 2")));
        QVERIFY(writePatternedFile(shared + QStringLiteral("/a.flac"), 300001));
        QVERIFY(writePatternedFile(shared + QStringLiteral("/disc 2/b.flac"), 200000));
    } else {
        QVERIFY(writePatternedFile(shared, 1024 * 1024 + 3));
    }
    LoopbackTracker tracker;
    LibtorrentSeed seed;
    startSeedFor(kind, shared, tracker, seed);
    if (QTest::currentTestFailed())
        return;

    TempFolder home;
    QString link = seed.magnet();
    NginxServer nginx;
    if (kind == "local") {
        QVERIFY(writeFileBytes(home.filePath(QStringLiteral("flip.torrent")), fileBytes(seed.torrentFile())));
        link = QStringLiteral("flip.torrent");
    }
    if (kind == "http") {
        QVERIFY2(nginx.start(), qPrintable(nginx.errorString()));
        QVERIFY(writeFileBytes(nginx.documentPath(QStringLiteral("/t/flip.torrent")), fileBytes(seed.torrentFile())));
        link = nginx.url(QStringLiteral("/t/flip.torrent")).toString();
    }
    QProcess process;
    prepare(process, home);
    process.setWorkingDirectory(home.path());
    process.start(QStringLiteral(VELTRIDGE_GET_PATH),
                  {QStringLiteral("-d"), home.filePath(QStringLiteral("out")), QStringLiteral("--state"),
                   home.filePath(QStringLiteral("state")), link});
    QVERIFY(process.waitForFinished(180000));
    const QString err = QString::fromUtf8(process.readAllStandardError());
    QVERIFY2(process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0, qPrintable(err));

    const QString out = home.filePath(QStringLiteral("out"));
    const QString name = QFileInfo(shared).fileName();
    QCOMPARE(QDir(out).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{name});
    if (!folder) {
        QCOMPARE(fileSha256(out + QLatin1Char('/') + name), fileSha256(shared));
        return;
    }
    QCOMPARE(filesBelow(out + QLatin1Char('/') + name), (QStringList{"a.flac", "disc 2/b.flac"}));
    for (const QString &file : {QStringLiteral("a.flac"), QStringLiteral("disc 2/b.flac")})
        QCOMPARE(fileSha256(out + QLatin1Char('/') + name + QLatin1Char('/') + file), fileSha256(shared + QLatin1Char('/') + file));
}

// A .torrent that is known to make a folder refuses a checksum before any task exists.
void VeltridgeGetBitTorrentTest::checksumForAFolderIsRefusedBeforeAdding()
{
    TempFolder data;
    const QString shared = data.filePath(QStringLiteral("Show"));
    QVERIFY(QDir().mkpath(shared));
    QVERIFY(writePatternedFile(shared + QStringLiteral("/one.bin"), 20000));
    QVERIFY(writePatternedFile(shared + QStringLiteral("/two.bin"), 30000));
    LibtorrentSeed seed;
    LibtorrentSeed::Options options;
    options.data = shared;
    QVERIFY2(seed.start(options), qPrintable(seed.errorString()));

    TempFolder home;
    const Outcome outcome = run(home, {QStringLiteral("--sha256"), QString(64, QLatin1Char('a')), QStringLiteral("-d"),
                                       home.filePath(QStringLiteral("out")), QStringLiteral("--state"),
                                       home.filePath(QStringLiteral("state")), seed.torrentFile()});
    QCOMPARE(outcome.exitCode, 2);
    QVERIFY2(outcome.err.contains(QStringLiteral(
                 "A checksum can be checked only when the download is one file; this torrent is a folder.")),
             qPrintable(outcome.err));
    QVERIFY(!QFileInfo::exists(home.filePath(QStringLiteral("out"))));
}

// SIGINT pauses the run (the worker is told "PAUSE" and saves its state); the same command
// fetches only what was missing.
void VeltridgeGetBitTorrentTest::interruptedRunContinuesWhereItStopped()
{
    TempFolder data;
    LibtorrentSeed seed;
    const QString served = startSlowSeed(data, seed);
    QVERIFY2(!served.isEmpty(), qPrintable(seed.errorString()));

    TempFolder home;
    const QStringList arguments = download(home, QStringLiteral("big.bin"), seed.magnet());
    QProcess first;
    prepare(first, home);
    first.start(QStringLiteral(VELTRIDGE_GET_PATH), arguments);
    const QString staged = home.filePath(QStringLiteral("out/big.bin.veltpart/big.bin"));
    QVERIFY(workerWhenStaged(first, staged, 2 * 1024 * 1024) != 0);
    ::kill(pid_t(first.processId()), SIGINT);
    QVERIFY(first.waitForFinished(30000));
    QCOMPARE(first.exitCode(), 130);
    QVERIFY(fileBytes(home.filePath(QStringLiteral("out/big.bin.veltresume"))).contains("4:info"));
    const qint64 uploadedBefore = seed.uploadedBytes();
    QVERIFY(uploadedBefore > 0 && uploadedBefore < slowSize);

    const Outcome second = run(home, arguments);
    QVERIFY2(second.exitCode == 0, qPrintable(second.err));
    QCOMPARE(fileSha256(home.filePath(QStringLiteral("out/big.bin"))), fileSha256(served));
    // Pieces in flight at the pause may come twice; nothing more.
    const qint64 uploaded = seed.uploadedBytes();
    QVERIFY2(uploaded < slowSize + 1024 * 1024, qPrintable(QString::number(uploaded)));
}

// A parent killed outright takes its worker with it: the worker saves its state and ends
// within seconds, so no orphan writes beside the next run's worker.
void VeltridgeGetBitTorrentTest::workerEndsWithItsKilledParentAndSavesItsState()
{
    TempFolder data;
    LibtorrentSeed seed;
    const QString served = startSlowSeed(data, seed);
    QVERIFY2(!served.isEmpty(), qPrintable(seed.errorString()));

    TempFolder home;
    const QStringList arguments = download(home, QStringLiteral("big.bin"), seed.magnet());
    QProcess parent;
    prepare(parent, home);
    parent.start(QStringLiteral(VELTRIDGE_GET_PATH), arguments);
    const QString resume = home.filePath(QStringLiteral("out/big.bin.veltresume"));
    const qint64 worker = workerWhenStaged(parent, home.filePath(QStringLiteral("out/big.bin.veltpart/big.bin")), 1024 * 1024);
    QVERIFY(worker != 0);
    QFile::remove(resume); // whatever the worker writes from here on, it wrote after the kill
    ::kill(pid_t(parent.processId()), SIGKILL);
    QVERIFY(parent.waitForFinished(10000));
    QTRY_VERIFY_WITH_TIMEOUT(!processExists(worker), 10000);
    QVERIFY(fileBytes(resume).contains("4:info"));

    const Outcome next = run(home, arguments);
    QVERIFY2(next.exitCode == 0, qPrintable(next.err));
    QCOMPARE(fileSha256(home.filePath(QStringLiteral("out/big.bin"))), fileSha256(served));
}

QTEST_GUILESS_MAIN(VeltridgeGetBitTorrentTest)
#include "tst_veltridge_get_bittorrent.moc"
