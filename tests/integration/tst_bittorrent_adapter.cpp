#include "bittorrent_adapter.h"
#include "coro_test.h"
#include "download_task.h"
#include "fault_replies.h"
#include "loopback_servers.h"
#include "run_outcome.h"
#include "side_files.h"
#include "temp_folder.h"

#include <QtTest>

using namespace std::chrono_literals;

namespace {

const QString magnet = QStringLiteral("magnet:?xt=urn:btih:0123456789abcdef0123456789abcdef01234567");
const QString completeWithOneFile = QStringLiteral("file sub/only.bin 20\nout COMPLETE\\n\nexit 0");

TaskPtr makeTask(const QString &source, const QString &targetPath)
{
    auto task = std::make_shared<DownloadTask>();
    task->id = QStringLiteral("bt-task");
    task->source = source;
    task->targetPath = targetPath;
    task->protocol = QStringLiteral("bittorrent");
    return task;
}

QString readText(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
}

// What the task looked like at one progress call.
struct Snapshot
{
    qint64 done;
    std::optional<qint64> total;
    std::optional<QString> phase;
    bool operator==(const Snapshot &) const = default;
};

} // namespace

class BitTorrentAdapterTest : public QObject
{
    Q_OBJECT

private:
    // One task folder, a worker script, and the engine that runs the scripted stand-in.
    struct Fixture
    {
        TempFolder folder;
        TaskPtr task;
        std::unique_ptr<BitTorrentAdapter> engine;
        QList<Snapshot> progress;

        Fixture(const QString &script, const QString &source = magnet, HttpClientSettings http = {},
                std::chrono::milliseconds killDelay = WorkerProcess::defaultKillDelay)
        {
            writeFile(folder.filePath("script"), script.toUtf8() + '\n');
            qputenv("VELTRIDGE_SCRIPTED_WORKER", QFile::encodeName(folder.filePath("script")));
            qputenv("VELTRIDGE_SCRIPTED_WORKER_INPUT", QFile::encodeName(folder.filePath("input")));
            task = makeTask(source, target());
            engine = std::make_unique<BitTorrentAdapter>(QStringLiteral(VELTRIDGE_SCRIPTED_WORKER_PATH), http, killDelay);
        }

        QString target() const { return folder.filePath("out/result"); }
        QString side(const QString &suffix) const { return SideFile::pathOf(target(), suffix); }

        QCoro::Task<> run()
        {
            return engine->download(task, [this](DownloadTask &t) {
                progress.append({t.bytesDownloaded, t.bytesTotal, t.phase});
            });
        }
    };

private slots:
    void completedWorkerResultBecomesTheTarget_data();
    void completedWorkerResultBecomesTheTarget();
    void workerLinesSetCountersAndPhase();
    void unsuccessfulRunsFail_data();
    void unsuccessfulRunsFail();
    void workerGetsSourceStagingAndResume_data();
    void workerGetsSourceStagingAndResume();
    void pauseStopsTheWorker_data();
    void pauseStopsTheWorker();
    void fetchedTorrentIsKeptForLaterRuns();
    void torrentFetchRefusals_data();
    void torrentFetchRefusals();
};

void BitTorrentAdapterTest::completedWorkerResultBecomesTheTarget_data()
{
    QTest::addColumn<QString>("files");
    QTest::addColumn<QStringList>("targetFiles");

    // One file, wherever the worker put it, becomes the target itself.
    QTest::newRow("one file in a subfolder") << "file sub/only.bin 20" << QStringList{};
    QTest::newRow("several files keep the layout")
        << "file Album/a.flac 5\nfile Album/disc2/b.flac 7\nfile .hidden 3"
        << QStringList{".hidden", "Album/a.flac", "Album/disc2/b.flac"};
}

void BitTorrentAdapterTest::completedWorkerResultBecomesTheTarget()
{
    QFETCH(QString, files);
    QFETCH(QStringList, targetFiles);

    Fixture f(QStringLiteral("out PROGRESS 20 20\\n\n") + files + QStringLiteral("\nout COMPLETE\\n\nexit 0"));
    QVERIFY(QDir().mkpath(f.folder.filePath("out")));
    writeFile(f.side(SideFile::torrentResume), "d4:infod4:name1:xee");
    const RunOutcome outcome = outcomeOf(f.run());
    QCOMPARE(outcome.kind, QString());

    const QFileInfo target(f.target());
    if (targetFiles.isEmpty()) {
        QVERIFY(target.isFile());
        QCOMPARE(target.size(), 20);
    } else {
        QVERIFY(target.isDir());
        QStringList found;
        QDirIterator it(f.target(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext())
            found.append(QDir(f.target()).relativeFilePath(it.next()));
        found.sort();
        QCOMPARE(found, targetFiles);
    }
    QVERIFY(!QFileInfo::exists(f.side(SideFile::partial)));
    QVERIFY(!QFileInfo::exists(f.side(SideFile::torrentResume)));
    QCOMPARE(f.task->bytesDownloaded, 20);
    QCOMPARE(f.progress.size(), 2); // the PROGRESS line, then once at the end
}

void BitTorrentAdapterTest::workerLinesSetCountersAndPhase()
{
    Fixture f(QStringLiteral("out PROGRESS 5 100 300 2\\n\nout PROGRESS 7 0\\r\\n\nout PROGRESS 9\\n\n"
                             "out STATE METADATA\\rout STATE DOWNLOADING now\\n\nout PROGRESS x -1\\n\n"
                             "out STATE DOWNLOADING\\n\nout NOTICE something\\n\nout STATE NEW_STAGE\\n\n") +
              completeWithOneFile);
    const RunOutcome outcome = outcomeOf(f.run());
    QCOMPARE(outcome.kind, QString());
    const QList<Snapshot> expected{
        {5, 100, std::nullopt},
        {7, 100, std::nullopt},                          // a total of 0 leaves the total
        {7, 100, QStringLiteral("btMetadata")},          // "PROGRESS 9" and "STATE DOWNLOADING now" ignored
        {0, 100, QStringLiteral("btMetadata")},          // fields that are not numbers count as 0
        {0, 100, QStringLiteral("downloading")},
        {0, 100, std::nullopt},                          // an unknown stage clears the phase
        {0, 100, std::nullopt},                          // the end
    };
    QCOMPARE(f.progress, expected);
}

void BitTorrentAdapterTest::unsuccessfulRunsFail_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("message");

    QTest::newRow("exit 0 without COMPLETE") << "file a.bin 3\nerr   Tracker refused the torrent\\n\nexit 0" << ""
                                             << "state" << "Tracker refused the torrent";
    QTest::newRow("COMPLETE but exit code 3") << "file a.bin 3\nout COMPLETE\\n\nexit 3" << ""
                                              << "state" << "BitTorrent download stopped before completion.";
    QTest::newRow("COMPLETE without files") << "out COMPLETE\\n\nexit 0" << ""
                                            << "state" << "Torrent completed without files.";
    QTest::newRow("a folder at the target") << completeWithOneFile << "folder at target"
                                            << "state" << "Target already exists. Choose another filename.";
    QTest::newRow("worker missing") << completeWithOneFile << "no worker"
                                    << "state" << "BitTorrent worker is not installed in this build.";
}

void BitTorrentAdapterTest::unsuccessfulRunsFail()
{
    QFETCH(QString, script);
    QFETCH(QString, setup);
    QFETCH(QString, kind);
    QFETCH(QString, message);

    Fixture f(script);
    if (setup == "folder at target")
        QVERIFY(QDir().mkpath(f.target()));
    if (setup == "no worker")
        f.engine = std::make_unique<BitTorrentAdapter>(f.folder.filePath("bt_agent"));
    const RunOutcome outcome = outcomeOf(f.run());
    QCOMPARE(outcome.kind, kind);
    QCOMPARE(outcome.message, message);
    if (setup.isEmpty()) // what the worker staged stays for a later run or the clean-up
        QVERIFY(QFileInfo(f.side(SideFile::partial)).isDir());
    if (setup == "folder at target")
        QVERIFY(!QFileInfo::exists(f.side(SideFile::partial)));
}

void BitTorrentAdapterTest::workerGetsSourceStagingAndResume_data()
{
    QTest::addColumn<QString>("source");

    QTest::newRow("magnet link") << magnet;
    QTest::newRow("local torrent file") << QStringLiteral("/data/torrents/Some Album.TORRENT");
}

void BitTorrentAdapterTest::workerGetsSourceStagingAndResume()
{
    QFETCH(QString, source);

    Fixture f(QStringLiteral("args ARGS\n") + completeWithOneFile, source);
    f.engine = std::make_unique<BitTorrentAdapter>(QStringLiteral(VELTRIDGE_SCRIPTED_WORKER_PATH));
    QFile script(f.folder.filePath("script"));
    writeFile(script.fileName(), readText(script.fileName()).replace("ARGS", f.folder.filePath("args")).toUtf8());
    QCOMPARE(outcomeOf(f.run()).kind, QString());
    const QStringList expected{source, f.side(SideFile::partial), f.side(SideFile::torrentResume), ""};
    QCOMPARE(readText(f.folder.filePath("args")).split('\n'), expected);
    QCOMPARE(f.task->source, source); // the run leaves the task's own fields alone
}

void BitTorrentAdapterTest::pauseStopsTheWorker_data()
{
    QTest::addColumn<QString>("script");

    // The worker saves and exits on "PAUSE"; it reported completion just before: still paused.
    QTest::newRow("worker stops by itself") << "file a.bin 3\nout STATE DOWNLOADING\\n\nawait-line\nout COMPLETE\\n\nexit 0";
    // Without the kill this worker would sleep for a minute.
    QTest::newRow("worker ignores PAUSE and is killed") << "ignore-term\nfile a.bin 3\nout STATE DOWNLOADING\\n\nsleep 60000";
}

void BitTorrentAdapterTest::pauseStopsTheWorker()
{
    QFETCH(QString, script);

    Fixture f(script, magnet, {}, 300ms);
    QCoro::Task<> run = f.run();
    QTRY_VERIFY(!f.progress.isEmpty());
    f.engine->pause(f.task->id);
    const RunOutcome outcome = outcomeOf(std::move(run));
    QCOMPARE(outcome.kind, QStringLiteral("paused"));
    QVERIFY(QFileInfo::exists(f.side(SideFile::partial) + "/a.bin"));
    QVERIFY(!QFileInfo::exists(f.target()));
    if (script.contains("await-line"))
        QCOMPARE(readText(f.folder.filePath("input")), QStringLiteral("PAUSE\n"));
}

void BitTorrentAdapterTest::fetchedTorrentIsKeptForLaterRuns()
{
    LoopbackServers servers;
    QVERIFY2(servers.start(), qPrintable(servers.errorString()));
    const QByteArray torrent = "d4:infod6:lengthi3e4:name5:a.bin12:piece lengthi16384e6:pieces20:aaaaaaaaaaaaaaaaaaaaee";
    servers.tls().on(QStringLiteral("/t/Some.Torrent"), serve({torrent, {}, {}}));
    const QString source = servers.tls().url(QStringLiteral("/t/Some.Torrent")).toString();

    // The first run fetches the file and the worker fails; the second uses the kept file.
    Fixture f(QStringLiteral("args ARGS\nerr no peers\\n\nexit 1"), source, servers.clientSettings(5s));
    writeFile(f.folder.filePath("script"), readText(f.folder.filePath("script")).replace("ARGS", f.folder.filePath("args")).toUtf8());
    QCOMPARE(outcomeOf(f.run()).message, QStringLiteral("no peers"));
    QCOMPARE(readText(f.side(SideFile::torrentMeta)).toUtf8(), torrent);
    QCOMPARE(readText(f.folder.filePath("args")).section('\n', 0, 0), f.side(SideFile::torrentMeta));
    QCOMPARE(servers.tls().requestsFor(QStringLiteral("/t/Some.Torrent")).size(), 1);

    writeFile(f.folder.filePath("script"), completeWithOneFile.toUtf8() + '\n');
    QCOMPARE(outcomeOf(f.run()).kind, QString());
    QCOMPARE(servers.tls().requestsFor(QStringLiteral("/t/Some.Torrent")).size(), 1);
    QVERIFY(!QFileInfo::exists(f.side(SideFile::torrentMeta)));
}

void BitTorrentAdapterTest::torrentFetchRefusals_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<qint64>("bodySize");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("message");

    QTest::newRow("404") << "/missing.torrent" << qint64(0) << "http" << "Torrent descriptor HTTP 404";
    QTest::newRow("over 16 MiB") << "/huge.torrent" << BitTorrentAdapter::descriptorLimit + 1 << "state"
                                 << "Torrent descriptor exceeds 16 MiB.";
    QTest::newRow("https to http") << "/downgrade.torrent" << qint64(0) << "state" << "HTTPS to HTTP redirect refused.";
    QTest::newRow("not a .torrent path") << "/file.torrent.html" << qint64(0) << "state" << "Expected a .torrent URL.";
    // Exactly the limit is allowed; the scripted worker then fails on purpose.
    QTest::newRow("exactly 16 MiB") << "/limit.torrent" << BitTorrentAdapter::descriptorLimit << "state" << "worker ran";
}

void BitTorrentAdapterTest::torrentFetchRefusals()
{
    QFETCH(QString, path);
    QFETCH(qint64, bodySize);
    QFETCH(QString, kind);
    QFETCH(QString, message);

    LoopbackServers servers;
    QVERIFY2(servers.start(), qPrintable(servers.errorString()));
    servers.tls().on(path, serve({QByteArray(bodySize, 'd'), {}, {}}));
    servers.tls().on(QStringLiteral("/downgrade.torrent"), redirectingTo(servers.plain(), QStringLiteral("/t.torrent")));
    servers.plain().on(QStringLiteral("/t.torrent"), serve({"d4:infodee", {}, {}}));
    servers.tls().on(QStringLiteral("/missing.torrent"), [](const RecordedRequest &) { return statusOnly(404); });

    Fixture f(QStringLiteral("err worker ran\\n\nexit 1"), servers.tls().url(path).toString(), servers.clientSettings(5s));
    const RunOutcome outcome = outcomeOf(f.run());
    QCOMPARE(outcome.kind, kind);
    QCOMPARE(outcome.message, message);
    // A refused answer leaves nothing that a later run would take for the torrent.
    QCOMPARE(QFileInfo::exists(f.side(SideFile::torrentMeta)), message == "worker ran");
    QVERIFY(!QFileInfo::exists(f.side(SideFile::torrentMetaPending)));
    QVERIFY(servers.plain().requestsFor(QStringLiteral("/t.torrent")).isEmpty());
}

QTEST_GUILESS_MAIN(BitTorrentAdapterTest)
#include "tst_bittorrent_adapter.moc"
