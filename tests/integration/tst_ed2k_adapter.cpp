#include "coro_test.h"
#include "store/download_task.h"
#include "ed2k_adapter.h"
#include "run_outcome.h"
#include "files/side_files.h"
#include "temp_folder.h"

#include <QtTest>

using namespace std::chrono_literals;

namespace {

const QString ed2kLink = QStringLiteral("ed2k://|file|only.bin|20|0123456789ABCDEF0123456789ABCDEF|/");
const QString verifiedAndComplete = QStringLiteral("out PROGRESS 20 20 0 1\\n\nout HASH_OK\\nCOMPLETE\\n\nexit 0");

TaskPtr makeTask(const QString &targetPath)
{
    auto task = std::make_shared<DownloadTask>();
    task->id = QStringLiteral("ed2k-task");
    task->source = ed2kLink;
    task->targetPath = targetPath;
    task->protocol = QStringLiteral("ed2k");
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

class Ed2kAdapterTest : public QObject
{
    Q_OBJECT

private:
    // One task folder, a worker script, and the engine that runs the scripted stand-in.
    struct Fixture
    {
        TempFolder folder;
        TaskPtr task;
        std::unique_ptr<Ed2kAdapter> engine;
        QList<Snapshot> progress;

        explicit Fixture(const QString &script, std::chrono::milliseconds killDelay = WorkerProcess::defaultKillDelay)
        {
            // "ARGS" in a script stands for a file in this test's folder.
            writeFile(folder.filePath("script"), QString(script).replace("ARGS", folder.filePath("args")).toUtf8() + '\n');
            qputenv("VELTRIDGE_SCRIPTED_WORKER", QFile::encodeName(folder.filePath("script")));
            qputenv("VELTRIDGE_SCRIPTED_WORKER_INPUT", QFile::encodeName(folder.filePath("input")));
            task = makeTask(target());
            engine = std::make_unique<Ed2kAdapter>(QStringLiteral(VELTRIDGE_SCRIPTED_WORKER_PATH), killDelay);
        }

        QString target() const { return folder.filePath("out/only.bin"); }
        QString side(const QString &suffix) const { return SideFile::pathOf(target(), suffix); }

        QCoro::Task<> run()
        {
            return engine->download(task, [this](DownloadTask &t) {
                progress.append({t.bytesDownloaded, t.bytesTotal, t.phase});
            });
        }
    };

private slots:
    void verifiedFileBecomesTheTarget();
    void workerGetsLinkStagingAndState();
    void workerLinesSetCountersAndPhase();
    void unsuccessfulRunsFail_data();
    void unsuccessfulRunsFail();
    void pauseStopsTheWorker_data();
    void pauseStopsTheWorker();
    void checksumIsCheckedBeforePlacing_data();
    void checksumIsCheckedBeforePlacing();
    void failedRunLeavesNoEmptyStaging_data();
    void failedRunLeavesNoEmptyStaging();
};

void Ed2kAdapterTest::verifiedFileBecomesTheTarget()
{
    Fixture f(QStringLiteral("file only.bin 20\n") + verifiedAndComplete);
    // What an earlier run left: the worker resumes from it, so it must still be there.
    QVERIFY(QDir().mkpath(f.side(SideFile::partial)));
    writeFile(f.side(SideFile::partial) + "/only.bin", "earlier");
    writeFile(f.side(SideFile::state), "{\"version\":1}");

    const RunOutcome outcome = outcomeOf(f.run());
    QCOMPARE(outcome.kind, QString());
    QCOMPARE(QFileInfo(f.target()).size(), 20);
    QVERIFY(!QFileInfo::exists(f.side(SideFile::partial)));
    QVERIFY(!QFileInfo::exists(f.side(SideFile::state)));
    QCOMPARE(f.task->bytesDownloaded, 20);
    QCOMPARE(f.task->bytesTotal, 20);
    QCOMPARE(f.progress.size(), 2); // the PROGRESS line, then once at the end
}

void Ed2kAdapterTest::workerGetsLinkStagingAndState()
{
    Fixture f(QStringLiteral("args ARGS\nfile only.bin 20\n") + verifiedAndComplete);
    QCOMPARE(outcomeOf(f.run()).kind, QString());
    const QStringList expected{ed2kLink, f.side(SideFile::partial), f.side(SideFile::state), ""};
    QCOMPARE(readText(f.folder.filePath("args")).split('\n'), expected);
    QCOMPARE(f.task->source, ed2kLink); // the run leaves the task's own fields alone
}

void Ed2kAdapterTest::workerLinesSetCountersAndPhase()
{
    Fixture f(QStringLiteral("out STATE WAITING_SOURCES\\n\nout PROGRESS 0 20 0 0\\n\n"
                             "out STATE DOWNLOADING\\r\\nPROGRESS 5 20 4096 2 extra\\n\nout PROGRESS 7 0 1 1\\r\n"
                             "out STATE VERIFYING\\rSTATE VERIFYING now\\nDHT_STATUS 1 2 0 false\\nPAUSED\\n\n"
                             "out PROGRESS 9\\n\nout STATE CONNECTING\\n\nfile only.bin 20\n") +
              verifiedAndComplete);
    const RunOutcome outcome = outcomeOf(f.run());
    QCOMPARE(outcome.kind, QString());
    const QList<Snapshot> expected{
        {0, std::nullopt, QStringLiteral("ed2kSources")},
        {0, 20, QStringLiteral("ed2kSources")},
        {0, 20, QStringLiteral("downloading")},
        {5, 20, QStringLiteral("downloading")}, // rate, peers and anything further are not counters
        {7, 20, QStringLiteral("downloading")}, // a size of 0 leaves the total
        {7, 20, QStringLiteral("verifying")},   // "STATE VERIFYING now", DHT_STATUS, PAUSED and "PROGRESS 9" ignored
        {7, 20, std::nullopt},                  // a stage outside the table clears the phase
        {20, 20, std::nullopt},
        {20, 20, std::nullopt},                 // the end
    };
    QCOMPARE(f.progress, expected);
}

void Ed2kAdapterTest::unsuccessfulRunsFail_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("stagedFileStays");

    QTest::newRow("COMPLETE without HASH_OK") << "file only.bin 20\nout COMPLETE\\n\nexit 0" << ""
                                              << "ED2K download stopped before completion." << true;
    QTest::newRow("HASH_OK without COMPLETE") << "file only.bin 20\nout HASH_OK\\n\nexit 0" << ""
                                              << "ED2K download stopped before completion." << true;
    QTest::newRow("both lines but exit code 1") << "file only.bin 20\nout HASH_OK\\nCOMPLETE\\n\nexit 1" << ""
                                                << "ED2K download stopped before completion." << true;
    // The notices come ahead of the final error; the whole text, trimmed, is the message.
    QTest::newRow("hash mismatch") << "file only.bin 20\nerr SERVER_UNAVAILABLE\\n\nerr ED2K hash mismatch\\n\\n\nexit 1"
                                   << "" << "SERVER_UNAVAILABLE\nED2K hash mismatch" << true;
    QTest::newRow("two files staged") << "file only.bin 20\nfile other.bin 3\n" + verifiedAndComplete << ""
                                      << "ED2K staging has an invalid file count." << true;
    QTest::newRow("no file staged") << verifiedAndComplete << "" << "ED2K staging has an invalid file count." << false;
    // Only files directly in the folder count.
    QTest::newRow("file only in a subfolder") << "file sub/only.bin 20\n" + verifiedAndComplete << ""
                                              << "ED2K staging has an invalid file count." << false;
    QTest::newRow("a folder at the target") << "file only.bin 20\n" + verifiedAndComplete << "folder at target"
                                            << "Target already exists. Choose another filename." << false;
    QTest::newRow("worker missing") << verifiedAndComplete << "no worker"
                                    << "ED2K worker is not installed in this build." << false;
}

void Ed2kAdapterTest::unsuccessfulRunsFail()
{
    QFETCH(QString, script);
    QFETCH(QString, setup);
    QFETCH(QString, message);
    QFETCH(bool, stagedFileStays);

    Fixture f(script);
    if (setup == "folder at target")
        QVERIFY(QDir().mkpath(f.target()));
    if (setup == "no worker")
        f.engine = std::make_unique<Ed2kAdapter>(f.folder.filePath("ed2k_agent"));
    const RunOutcome outcome = outcomeOf(f.run());
    QCOMPARE(outcome.kind, QStringLiteral("state"));
    QCOMPARE(outcome.message, message);
    QCOMPARE(QFileInfo::exists(f.side(SideFile::partial) + "/only.bin"), stagedFileStays);
    if (setup != "folder at target")
        QVERIFY(!QFileInfo::exists(f.target()));
    else
        QVERIFY(!QFileInfo::exists(f.side(SideFile::partial)));
}

void Ed2kAdapterTest::pauseStopsTheWorker_data()
{
    QTest::addColumn<QString>("script");

    // The worker saves and exits on "PAUSE"; it reported success just before: still paused.
    QTest::newRow("worker stops by itself")
        << "file only.bin 20\nout STATE DOWNLOADING\\n\nawait-line\nout PAUSED\\nHASH_OK\\nCOMPLETE\\n\nexit 0";
    // Without the kill this worker would sleep for a minute.
    QTest::newRow("worker ignores PAUSE and is killed") << "ignore-term\nfile only.bin 20\nout STATE DOWNLOADING\\n\nsleep 60000";
}

void Ed2kAdapterTest::pauseStopsTheWorker()
{
    QFETCH(QString, script);

    Fixture f(script, 300ms);
    QCoro::Task<> run = f.run();
    QTRY_VERIFY(!f.progress.isEmpty());
    f.engine->pause(f.task->id);
    const RunOutcome outcome = outcomeOf(std::move(run));
    QCOMPARE(outcome.kind, QStringLiteral("paused"));
    QVERIFY(QFileInfo::exists(f.side(SideFile::partial) + "/only.bin"));
    QVERIFY(!QFileInfo::exists(f.target()));
    if (script.contains("await-line"))
        QCOMPARE(readText(f.folder.filePath("input")), QStringLiteral("PAUSE\n"));
}

void Ed2kAdapterTest::checksumIsCheckedBeforePlacing_data()
{
    QTest::addColumn<QString>("algorithm");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<QString>("message"); // empty: the run completes

    // The scripted worker stages 20 bytes of "x".
    const QString rightSha256 = QString::fromLatin1(
        QCryptographicHash::hash(QByteArray(20, 'x'), QCryptographicHash::Sha256).toHex());
    const QString rightMd5 = QString::fromLatin1(QCryptographicHash::hash(QByteArray(20, 'x'), QCryptographicHash::Md5).toHex());
    QTest::newRow("right SHA-256") << "SHA-256" << rightSha256 << "";
    QTest::newRow("right MD5, upper case") << "md5" << rightMd5.toUpper() << "";
    QTest::newRow("wrong SHA-256") << "sha256" << QString(64, '0') << "Checksum mismatch; partial file retained.";
    QTest::newRow("unknown algorithm") << "crc32" << "00000000" << "Unsupported checksum algorithm.";
}

void Ed2kAdapterTest::checksumIsCheckedBeforePlacing()
{
    QFETCH(QString, algorithm);
    QFETCH(QString, expected);
    QFETCH(QString, message);

    Fixture f(QStringLiteral("file only.bin 20\n") + verifiedAndComplete);
    f.task->checksumAlgorithm = algorithm;
    f.task->checksumExpected = expected;
    const RunOutcome outcome = outcomeOf(f.run());
    QCOMPARE(outcome.message, message);
    if (message.isEmpty()) {
        QCOMPARE(outcome.kind, QString());
        QCOMPARE(QFileInfo(f.target()).size(), 20);
        QVERIFY(!QFileInfo::exists(f.side(SideFile::partial)));
        return;
    }
    QCOMPARE(outcome.kind, QStringLiteral("state"));
    // Nothing is placed; the data and the worker's state stay for a look or another run.
    QVERIFY(!QFileInfo::exists(f.target()));
    QCOMPARE(QFileInfo(f.side(SideFile::partial) + "/only.bin").size(), 20);
}

void Ed2kAdapterTest::failedRunLeavesNoEmptyStaging_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("stagingStays");

    QTest::newRow("link refused for its name") << "err invalid ED2K filename\\n\nexit 1" << ""
                                               << "invalid ED2K filename" << false;
    QTest::newRow("link refused for its size")
        << "err invalid ED2K link: file size 0 out of range (1 to 274877906944 bytes)\\n\nexit 1" << ""
        << "invalid ED2K link: file size 0 out of range (1 to 274877906944 bytes)" << false;
    QTest::newRow("worker missing") << "" << "no worker" << "ED2K worker is not installed in this build." << false;
    QTest::newRow("data came, then an error") << "file only.bin 5\nerr ED2K hash mismatch\\n\nexit 1" << ""
                                              << "ED2K hash mismatch" << true;
    QTest::newRow("only a hidden file came") << "file .only.bin 0\nerr no sources\\n\nexit 1" << ""
                                             << "no sources" << true;
    QTest::newRow("data from an earlier run") << "err SERVER_UNAVAILABLE\\n\nexit 1" << "earlier data"
                                              << "SERVER_UNAVAILABLE" << true;
}

void Ed2kAdapterTest::failedRunLeavesNoEmptyStaging()
{
    QFETCH(QString, script);
    QFETCH(QString, setup);
    QFETCH(QString, message);
    QFETCH(bool, stagingStays);

    Fixture f(script);
    if (setup == "no worker")
        f.engine = std::make_unique<Ed2kAdapter>(f.folder.filePath("ed2k_agent"));
    if (setup == "earlier data") {
        QVERIFY(QDir().mkpath(f.side(SideFile::partial)));
        writeFile(f.side(SideFile::partial) + "/only.bin", "earlier");
    }
    const RunOutcome outcome = outcomeOf(f.run());
    QCOMPARE(outcome.kind, QStringLiteral("state"));
    QCOMPARE(outcome.message, message);
    QCOMPARE(QFileInfo(f.side(SideFile::partial)).isDir(), stagingStays);
    if (setup == "earlier data")
        QCOMPARE(readText(f.side(SideFile::partial) + "/only.bin"), QStringLiteral("earlier"));
    QVERIFY(!QFileInfo::exists(f.target()));
}

QTEST_GUILESS_MAIN(Ed2kAdapterTest)
#include "tst_ed2k_adapter.moc"
