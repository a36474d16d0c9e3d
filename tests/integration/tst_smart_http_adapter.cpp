/*
 * Drives SmartHttpAdapter downloads end to end, against a real nginx for genuine ranges, sizes and
 * connection reuse, and against loopback FaultServer instances (plain, TLS, and one whose
 * certificate comes from an unknown CA) for scripted faults. Each test builds a DownloadTask aimed
 * at a temporary target, runs the engine, then checks the RunOutcome, the files left in the
 * folder, and the Range headers the servers recorded or nginx logged. The faults test is
 * table-driven: each Case row names a request handler, the side files to lay down before the run
 * (plan, two segments, single-stream partial, an existing target) and what must remain afterwards.
 * init gives every fault server an empty request log and the default /file handler, because
 * several tests replace that handler. cleanup requires every request seen anywhere to have asked
 * for identity encoding.
 */
#include "store/download_task.h"
#include "fault_replies.h"
#include "fault_server.h"
#include "loopback_servers.h"
#include "nginx_fixture.h"
#include "patterned_data.h"
#include "run_outcome.h"
#include "files/side_files.h"
#include "smart_http_adapter.h"
#include "temp_folder.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTcpServer>
#include <QtTest>

#include <algorithm>
#include <memory>

using namespace std::chrono_literals;

namespace {

// Small enough to be quick; a plan left by an earlier run splits it at `half`.
const ServedResource resource{patternedBytes(0, 20000), "\"v1\"", "Tue, 01 Apr 2025 10:00:00 GMT"};
// The resource body is 20000 bytes, so a plan splits it into segment 0 at bytes 0-9999 and segment
// 1 at bytes 10000-19999, which is where the table's Range strings come from.
constexpr qint64 half = 10000;

QString sha256Of(const QByteArray &bytes)
{
    // toHex gives lower-case hex; the "any case" row upper-cases this to show that digest
    // comparison ignores case.
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

QByteArray jsonString(const QString &text)
{
    // Serialises a one-element array and strips its brackets, leaving the text as a quoted,
    // escaped JSON string. For example, abc becomes ["abc"] and then "abc", quotes included.
    return QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact).mid(1).chopped(1);
}

// The plan file as an earlier run leaves it: compact JSON, keys in this order.
QByteArray planText(const QUrl &source, qint64 size, const std::optional<QByteArray> &etag)
{
    // Built by hand so the key order and spacing are fixed and can be compared byte for byte. For
    // a 20000-byte resource with ETag "v1" the result is
    // {"source":"<url>","size":20000,"etag":"\"v1\""}. Without an ETag the value is the literal
    // null.
    return "{\"source\":" + jsonString(source.toString()) + ",\"size\":" + QByteArray::number(size) +
           ",\"etag\":" + (etag ? jsonString(QString::fromLatin1(*etag)) : QByteArray("null")) + '}';
}

// A server whose probe answer claims a resource above the threshold for parallel ranges.
FaultReply probeClaimingLargeFile(const RecordedRequest &request)
{
    FaultReply reply = answerAsServer(request, resource);
    // Only the total is changed; the body stays the small resource. The redirect test expects the
    // ranges 0-16777215 and 16777216-33554431, so this total is 33554432 bytes, and the routing
    // rows show that a total this size already takes the two-range path. Rows that use this
    // handler stop before any segment data matters.
    reply.setHeader("Content-Range", "bytes 0-0/" + QByteArray::number(SmartHttpAdapter::segmentedThreshold));
    return reply;
}

bool isProbe(const RecordedRequest &request)
{
    // The probe is the one-byte request bytes=0-0, which tells it apart from the real transfers in
    // handlers and filters.
    return request.header("Range") == QByteArray("bytes=0-0");
}

QStringList sorted(QStringList list)
{
    list.sort();
    return list;
}

// The distinct Range headers of the requests, "-" for none, sorted. (Qt may quietly repeat a
// request whose connection broke.)
QStringList rangesOf(const QList<RecordedRequest> &requests)
{
    // A missing Range header counts as "-", which is how a whole-file request appears in the
    // expected lists.
    QStringList ranges;
    for (const RecordedRequest &request : requests)
        ranges << QString::fromLatin1(request.header("Range").value_or("-"));
    // Duplicates are removed before sorting, so a request Qt repeated after a broken connection is
    // counted only once.
    ranges.removeDuplicates();
    return sorted(ranges);
}

QStringList rangesOf(const QList<NginxAccess> &entries)
{
    // Unlike the recorded-request version, this one does not remove duplicates, so every nginx log
    // line shows up in the comparison.
    QStringList ranges;
    for (const NginxAccess &entry : entries)
        ranges << entry.range.value_or(QStringLiteral("-"));
    return sorted(ranges);
}

QStringList filesIn(const TempFolder &folder)
{
    // Folders are listed as well as files, so any side file or folder that a run leaves behind
    // makes the comparison fail.
    return QDir(folder.path()).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
}

TaskPtr makeTask(const QUrl &source, const QString &targetPath)
{
    auto task = std::make_shared<DownloadTask>();
    // The fixed id is what pause() is later given to name this task.
    task->id = QStringLiteral("smart-task");
    task->source = source.toString();
    task->targetPath = targetPath;
    task->protocol = QStringLiteral("http");
    return task;
}

// Progress callback that does nothing, for runs where progress is not under test.
void ignoreProgress(DownloadTask &) {}

struct Case
{
    // By default the server answers like an ordinary server for the 20000-byte resource.
    FaultHandler handler = serve(resource);
    // A plan left by an earlier run, naming `planPath` on the same server.
    bool planned = false;
    QString planPath = QStringLiteral("/file");
    // Defaults to the server's own ETag, so a planned row matches the source unless it says
    // otherwise.
    std::optional<QByteArray> planEtag = resource.etag;
    // Replaces the plan's text, for a plan that is not what a run writes.
    std::optional<QByteArray> planOverride{};
    // Contents of the side files written before the run; nullopt leaves that file absent.
    std::optional<QByteArray> segment0{};
    std::optional<QByteArray> segment1{};
    std::optional<QByteArray> partialBefore{};
    // Writes earlierTarget at the target path before the run, so the test can check that a failed
    // run leaves it untouched.
    bool targetExists = false;
    // Copied onto the task before the run.
    std::optional<QString> checksumAlgorithm{};
    std::optional<QString> checksumExpected{};

    // Empty kind: the run completes and only the target remains.
    RunOutcome expected{};
    // The Range header of every request for the file ("-" for none), in any order.
    QStringList ranges{};
    // What a failed run leaves.
    bool planAfter = false;
    // Expected contents after a failed run; nullopt means the file must not exist.
    std::optional<QByteArray> segment0After{};
    std::optional<QByteArray> segment1After{};
    std::optional<QByteArray> partialAfter{};
};

} // namespace

// Lets Case be used as a QTest data column.
Q_DECLARE_METATYPE(Case)

// The engine for every http task: two parallel ranges for large files, the single-stream
// engine for the rest. Against nginx for real ranges and sizes, and against our own server
// (HTTP and HTTPS) for the faults.
class SmartHttpAdapterTest : public QObject
{
    Q_OBJECT

private:
    HttpClientSettings settings() const { return m_servers.clientSettings(5s); }

    // Chooses the TLS server or the plain one, following the row's tls flag.
    FaultServer &server(bool tls) { return m_servers.server(tls); }

    // Started once for the whole test case and shared by every test.
    LoopbackServers m_servers;
    std::unique_ptr<NginxServer> m_nginx;

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void routesBySizeAndRangeSupport_data();
    void routesBySizeAndRangeSupport();
    void pausedSegmentsResumeWithTheirMissingTails();
    void probesAndTransfersReuseOneConnection();

    void faults_data();
    void faults();
    void joinChecksTheSegmentFilesOnDisk();
    void probeFailureEndsTheRun_data();
    void probeFailureEndsTheRun();
    void segmentRedirectToHttpIsRefused();
    void missingFileShowsTheServersStatus();
    void cutOffTransferSaysWhetherARerunCanContinue_data();
    void cutOffTransferSaysWhetherARerunCanContinue();
};

void SmartHttpAdapterTest::initTestCase()
{
    // If the loopback servers cannot start, the whole test case fails at this point with their
    // error text.
    QVERIFY2(m_servers.start(), qPrintable(m_servers.errorString()));

    m_nginx = std::make_unique<NginxServer>();
    // Also started once; each test writes its own files into the document root.
    QVERIFY2(m_nginx->start(), qPrintable(m_nginx->errorString()));
}

void SmartHttpAdapterTest::init()
{
    // Every test starts with an empty request log and the default /file handler, so a handler
    // installed by the previous test cannot leak into the next one.
    for (FaultServer *server : m_servers.all()) {
        server->clearRequests();
        server->on(QStringLiteral("/file"), serve(resource));
    }
}

void SmartHttpAdapterTest::cleanup()
{
    // A missing header reads as "<absent>", so a request without Accept-Encoding fails with a
    // readable value instead of an empty one.
    for (FaultServer *server : m_servers.all()) {
        for (const RecordedRequest &request : server->requests())
            QCOMPARE(request.header("Accept-Encoding").value_or("<absent>"), QByteArray("identity"));
    }
    // Covers every entry nginx has logged during the run, not only the entries for one path.
    for (const NginxAccess &entry : m_nginx->accessLog())
        QCOMPARE(entry.acceptEncoding.value_or(QStringLiteral("<absent>")), QStringLiteral("identity"));
}

void SmartHttpAdapterTest::routesBySizeAndRangeSupport_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<qint64>("size");
    QTest::addColumn<QStringList>("ranges");

    // 10 MiB is below the threshold: the probe is followed by one request without a Range header.
    QTest::newRow("10 MiB with ranges: one stream")
        << "/ten.bin" << qint64(10 * 1024 * 1024) << QStringList{"bytes=0-0", "-"};
    // 33554432 bytes is split at size/2 = 16777216, giving 0-16777215 and 16777216-33554431.
    QTest::newRow("exactly 32 MiB: two ranges")
        << "/threshold.bin" << qint64(33'554'432)
        << QStringList{"bytes=0-0", "bytes=0-16777215", "bytes=16777216-33554431"};
    // With an odd size, integer division still puts the split at 16777216, so the second range
    // gets the extra byte and ends at 33554432.
    QTest::newRow("32 MiB and a byte: two ranges")
        << "/odd.bin" << qint64(33'554'433) << QStringList{"bytes=0-0", "bytes=0-16777215", "bytes=16777216-33554432"};
    // This location ignores ranges, so the probe is answered with the whole file and the engine
    // falls back to a single stream despite the size.
    QTest::newRow("server ignores ranges: one stream")
        << "/noranges/odd.bin" << qint64(33'554'433) << QStringList{"bytes=0-0", "-"};
}

void SmartHttpAdapterTest::routesBySizeAndRangeSupport()
{
    QFETCH(QString, path);
    QFETCH(qint64, size);
    QFETCH(QStringList, ranges);

    const QString source = m_nginx->documentPath(path);
    // Fills the source with patterned bytes, so the hashes below compare real content.
    QVERIFY(writePatternedFile(source, size));
    TempFolder folder;
    const QString target = folder.filePath(QStringLiteral("file.bin"));
    const TaskPtr task = makeTask(m_nginx->url(path), target);
    SmartHttpAdapter engine(settings());

    // An empty kind means the run completed.
    const RunOutcome outcome = outcomeOf(engine.download(task, ignoreProgress));
    QCOMPARE(outcome.kind, QString());
    QCOMPARE(fileSha256(target), fileSha256(source));
    QCOMPARE(filesIn(folder), QStringList{QStringLiteral("file.bin")});
    // The total comes from the probe and must equal the real file size.
    QCOMPARE(task->bytesTotal, std::optional<qint64>(size));
    QCOMPARE(task->bytesDownloaded, size);
    // nginx logs a request when it has finished with it; the probe of a server without
    // ranges is cut off by the engine and may be logged last.
    QTRY_COMPARE(m_nginx->accessLog(path).size(), ranges.size());
    // Both lists are sorted, because parallel requests can be logged in any order.
    QCOMPARE(rangesOf(m_nginx->accessLog(path)), sorted(ranges));
}

void SmartHttpAdapterTest::pausedSegmentsResumeWithTheirMissingTails()
{
    // The paced location sends each response's first pacedFastBytes at full speed and then
    // slowly, so the pause finds both segments part-way.
    constexpr qint64 size = 33'554'433;
    // 16777216, the offset where segment 1 starts.
    constexpr qint64 firstHalf = size / 2;
    const QString path = QStringLiteral("/paced/big.bin");
    const QString source = m_nginx->documentPath(path);
    QVERIFY(writePatternedFile(source, size));
    TempFolder folder;
    const QString target = folder.filePath(QStringLiteral("big.bin"));
    const QString segment0 = target + SideFile::segment(0);
    const QString segment1 = target + SideFile::segment(1);
    const TaskPtr task = makeTask(m_nginx->url(path), target);

    SmartHttpAdapter engine(settings());
    QCoro::Task<> running = engine.download(task, ignoreProgress);
    // Waits until the total received covers two fast portions, so that the pause most likely lands
    // in the slow part; the size checks below confirm that both segments are part-way.
    QTRY_VERIFY_WITH_TIMEOUT(task->bytesDownloaded >= 2 * NginxServer::pacedFastBytes, 30000);
    engine.pause(task->id);
    // Pausing ends the run with kind "paused", not with an error.
    QCOMPARE(outcomeOf(std::move(running)).kind, QStringLiteral("paused"));

    const qint64 have0 = QFileInfo(segment0).size();
    const qint64 have1 = QFileInfo(segment1).size();
    // Each segment file holds some bytes but not its whole range.
    QVERIFY2(have0 > 0 && have0 < firstHalf, qPrintable(QString::number(have0)));
    QVERIFY2(have1 > 0 && have1 < size - firstHalf, qPrintable(QString::number(have1)));
    QCOMPARE(fileBytes(segment0), patternedBytes(0, have0));
    // Segment 1 starts at firstHalf, so its bytes must match the pattern from that offset, not
    // from zero.
    QCOMPARE(fileBytes(segment1), patternedBytes(firstHalf, have1));
    QVERIFY(!QFile::exists(target));
    // Neither the final file nor a single-stream partial exists while segments are pending.
    QVERIFY(!QFile::exists(target + SideFile::partial));

    // Three entries: the probe and the two segment requests that were cut off by the pause.
    QTRY_COMPARE(m_nginx->accessLog(path).size(), 3);
    const QList<NginxAccess> firstRun = m_nginx->accessLog(path);
    // Returns a default entry when no log line has that range, so a missing range fails the
    // comparisons below instead of reading past the end.
    const auto entryFor = [](const QList<NginxAccess> &entries, const QString &range) {
        const auto found =
            std::find_if(entries.begin(), entries.end(), [&](const NginxAccess &e) { return e.range == range; });
        return found == entries.end() ? NginxAccess{} : *found;
    };
    const NginxAccess probe = entryFor(firstRun, QStringLiteral("bytes=0-0"));
    const NginxAccess early0 = entryFor(firstRun, QStringLiteral("bytes=0-16777215"));
    const NginxAccess early1 = entryFor(firstRun, QStringLiteral("bytes=16777216-33554432"));
    QVERIFY(probe.etag.has_value());
    // The plan stores the URL, the full size and the ETag that nginx sent with the probe.
    QCOMPARE(fileBytes(target + SideFile::segmentPlan), planText(m_nginx->url(path), size, probe.etag->toLatin1()));
    // Both ranges were in flight at once, each on a connection of its own.
    QVERIFY(early0.connection != early1.connection);
    // The two time spans overlap: each request started before the other one finished.
    QVERIFY(early0.startedAt < early1.finishedAt && early1.startedAt < early0.finishedAt);

    // As after a restart: a new engine finds the plan and asks only for what is missing.
    SmartHttpAdapter resumed(settings());
    // The second run completes with an empty kind.
    QCOMPARE(outcomeOf(resumed.download(task, ignoreProgress)).kind, QString());
    // Two new entries, one tail for each segment, and no second probe.
    QTRY_COMPARE(m_nginx->accessLog(path).size(), 5);
    const QString tail0 = QStringLiteral("bytes=%1-16777215").arg(have0);
    // For example, with have0 = 1000000 the first tail is bytes=1000000-16777215; the second tail
    // starts at 16777216 + have1.
    const QString tail1 = QStringLiteral("bytes=%1-33554432").arg(firstHalf + have1);
    QCOMPARE(rangesOf(m_nginx->accessLog(path)),
             sorted({"bytes=0-0", "bytes=0-16777215", "bytes=16777216-33554432", tail0, tail1}));
    // Each tail carries the plan's ETag as If-Range, so a changed file cannot be resumed
    // unnoticed.
    QCOMPARE(entryFor(m_nginx->accessLog(path), tail0).ifRange, probe.etag);
    QCOMPARE(entryFor(m_nginx->accessLog(path), tail1).ifRange, probe.etag);

    // After the join only the target is left; the plan and segment files are gone.
    QCOMPARE(filesIn(folder), QStringList{QStringLiteral("big.bin")});
    QCOMPARE(fileSha256(target), fileSha256(source));
    QCOMPARE(task->bytesDownloaded, size);
}

void SmartHttpAdapterTest::probesAndTransfersReuseOneConnection()
{
    const QString path = QStringLiteral("/reused.bin");
    const QString source = m_nginx->documentPath(path);
    // 100 KiB is below the threshold, so every run is a probe followed by one single-stream
    // transfer.
    QVERIFY(writePatternedFile(source, 100 * 1024));
    TempFolder folder;
    SmartHttpAdapter engine(settings());

    // Runs one after the other, as a queue of small files goes: each a probe and a transfer
    // by the single-stream engine this one owns.
    constexpr int runs = 3;
    for (int run = 0; run < runs; ++run) {
        const QString target = folder.filePath(QStringLiteral("file-%1.bin").arg(run));
        const TaskPtr task = makeTask(m_nginx->url(path), target);
        QCOMPARE(outcomeOf(engine.download(task, ignoreProgress)).kind, QString());
        QCOMPARE(fileSha256(target), fileSha256(source));
    }

    // Two log entries per run: a probe and a transfer.
    QTRY_COMPARE(m_nginx->accessLog(path).size(), 2 * runs);
    QSet<qint64> connections;
    for (const NginxAccess &entry : m_nginx->accessLog(path))
        connections.insert(entry.connection);
    // All six requests arrived on one nginx connection: the probe and the transfer share it, and
    // so do successive runs.
    QCOMPARE(connections.size(), 1);
}

void SmartHttpAdapterTest::faults_data()
{
    QTest::addColumn<Case>("row");
    QTest::addColumn<bool>("tls");

    const QByteArray body = resource.body;
    // A "state" outcome with a message and an optional error key.
    const auto state = [](const char *message, const char *key = "") {
        return RunOutcome{QStringLiteral("state"), QString::fromLatin1(message), QString::fromLatin1(key)};
    };
    // A resume the source will never continue: only a restart helps.
    const auto refused = [](const char *message, const char *key = "") {
        // The fourth value marks the outcome as resume refused.
        return RunOutcome{QStringLiteral("state"), QString::fromLatin1(message), QString::fromLatin1(key), true};
    };
    // Segments that an earlier run left part-way: 3000 of the first half, 4000 of the second.
    const QByteArray part0 = body.left(3000);
    // part1 is bytes 10000-13999, so the tails left to fetch are 3000-9999 and 14000-19999.
    const QByteArray part1 = body.mid(half, 4000);
    const QStringList tails{"bytes=3000-9999", "bytes=14000-19999"};
    const QStringList probeThenWhole{"bytes=0-0", "-"};

    // Rows with no ranges listed expect no request for /file at all, for example when the plan
    // names another source or a segment file is already too long (10001 bytes against a 10000-byte
    // segment).
    const QList<std::pair<const char *, Case>> cases{
        // Resuming from a plan: no probe, only what is missing.
        {"plan without segment files",
         {.planned = true, .ranges = {"bytes=0-9999", "bytes=10000-19999"}}},
        {"both segments part-way",
         {.planned = true, .segment0 = part0, .segment1 = part1, .ranges = tails}},
        {"first segment complete is not asked for again",
         {.planned = true, .segment0 = body.left(half), .segment1 = part1, .ranges = {"bytes=14000-19999"}}},
        {"plan without ETag sends no If-Range",
         {.planned = true, .planEtag = std::nullopt, .segment0 = part0, .segment1 = part1, .ranges = tails}},
        {"plan names another source",
         {.planned = true, .planPath = "/moved", .segment0 = part0, .segment1 = part1,
          .expected = refused("Range source changed; resume refused."), .planAfter = true, .segment0After = part0,
          .segment1After = part1}},
        {"plan that is not JSON",
         {.planned = true, .planOverride = "{\"source\":", .segment0 = part0, .segment1 = part1,
          .expected = {QStringLiteral("format"), {}, {}}, .planAfter = true, .segment0After = part0,
          .segment1After = part1}},
        {"segment file longer than its segment",
         {.planned = true, .segment0 = body.left(half + 1), .segment1 = part1,
          .expected = state("Range segment is larger than expected."), .planAfter = true,
          .segment0After = body.left(half + 1), .segment1After = part1}},
        {"200 to a Range request",
         {.handler = [](const RecordedRequest &) { return answerAsServer({}, resource); }, .planned = true,
          .segment0 = part0, .segment1 = part1, .expected = refused("Source refused or changed Range response."),
          .ranges = tails, .planAfter = true, .segment0After = part0, .segment1After = part1}},
        // A segment not begun yet fares no better: the same plan meets the same refusal on every
        // run, so only a restart can continue.
        {"200 to a Range request for a segment not begun",
         {.handler = [](const RecordedRequest &) { return answerAsServer({}, resource); }, .planned = true,
          .segment1 = part1, .expected = refused("Source refused or changed Range response."),
          .ranges = {"bytes=0-9999", "bytes=14000-19999"}, .planAfter = true, .segment1After = part1}},
        {"Content-Range with another total",
         {.handler = serveThen(resource,
                               [](FaultReply &reply) {
                                   QByteArray range = reply.header("Content-Range").value_or(QByteArray());
                                   // Only the total changes: "bytes 3000-9999/20000" becomes
                                   // "bytes 3000-9999/20001", which no longer matches the 20000
                                   // bytes in the plan.
                                   reply.setHeader("Content-Range", range.replace("/20000", "/20001"));
                               }),
          .planned = true, .segment0 = part0, .segment1 = part1,
          .expected = refused("Source refused or changed Range response."), .ranges = tails, .planAfter = true,
          .segment0After = part0, .segment1After = part1}},
        {"changed ETag, If-Range honoured with 200",
         {.planned = true, .planEtag = "\"v0\"", .segment0 = part0, .segment1 = part1,
          .expected = refused("Source refused or changed Range response."), .ranges = tails, .planAfter = true,
          .segment0After = part0, .segment1After = part1}},
        {"changed ETag, If-Range ignored",
         {.handler = [](const RecordedRequest &request) {
              RecordedRequest withoutValidator = request;
              // With If-Range stripped, the server answers the range as if no validator had been
              // sent, so the reply reveals the current ETag "v1" against the plan's "v0".
              withoutValidator.headers.removeIf([](const auto &header) { return header.first == "If-Range"; });
              return answerAsServer(withoutValidator, resource);
          },
          .planned = true, .planEtag = "\"v0\"", .segment0 = part0, .segment1 = part1,
          .expected = refused("Source ETag changed."), .ranges = tails, .planAfter = true, .segment0After = part0,
          .segment1After = part1}},
        {"segment bodies cut short",
         {.handler = serveThen(resource,
                               [](FaultReply &reply) {
                                   // Each tail reply stops half-way. The 7000-byte tail 3000-9999
                                   // delivers 3500 bytes, and the 6000-byte tail 14000-19999
                                   // delivers 3000, giving segment files of 6500 and 7000 bytes.
                                   reply.deliver = reply.body.size() / 2;
                                   reply.ending = FaultReply::Ending::close;
                               }),
          .planned = true, .segment0 = part0, .segment1 = part1, .expected = state("Incomplete Range segment."),
          .ranges = tails, .planAfter = true, .segment0After = body.left(3000 + 3500),
          .segment1After = body.mid(half, 4000 + 3000)}},
        // A reset looks to the client like any other early end of a body with a declared length.
        {"connection reset mid-segment",
         {.handler = serveThen(resource,
                               [](FaultReply &reply) {
                                   reply.deliver = 1000;
                                   // The connection is reset after 1000 bytes of each tail, so
                                   // each segment file grows by exactly 1000 bytes.
                                   reply.ending = FaultReply::Ending::reset;
                               }),
          .planned = true, .segment0 = part0, .segment1 = part1, .expected = state("Incomplete Range segment."),
          .ranges = tails, .planAfter = true, .segment0After = body.left(3000 + 1000),
          .segment1After = body.mid(half, 4000 + 1000)}},
        {"target exists beside a plan",
         {.planned = true, .segment0 = part0, .targetExists = true,
          .expected = state("Target or another partial file already exists."), .planAfter = true,
          .segment0After = part0}},
        {"checksum matches, algorithm and digest in any case",
         {.planned = true, .checksumAlgorithm = "SHA-256", .checksumExpected = sha256Of(body).toUpper(),
          .ranges = {"bytes=0-9999", "bytes=10000-19999"}}},
        // The join turns segment 0 into the joined file, so after a failed check the joined
        // file holds everything and segment 0 no longer exists on its own.
        {"checksum mismatch keeps the joined file",
         {.planned = true, .segment0 = part0, .segment1 = part1, .checksumAlgorithm = "sha1",
          .checksumExpected = sha256Of(body).left(40),
          .expected = state("Checksum mismatch; partial file retained.", "errorChecksum"),
          .ranges = tails, .planAfter = true, .segment1After = body.mid(half), .partialAfter = body}},
        {"blank expected checksum is a mismatch",
         {.planned = true, .segment0 = part0, .segment1 = part1, .checksumAlgorithm = "sha256",
          .checksumExpected = "  ", .expected = state("Checksum mismatch; partial file retained.", "errorChecksum"),
          .ranges = tails, .planAfter = true, .segment1After = body.mid(half), .partialAfter = body}},
        {"unsupported checksum algorithm",
         {.planned = true, .segment0 = part0, .segment1 = part1, .checksumAlgorithm = "whirlpool",
          .checksumExpected = sha256Of(body), .expected = state("Unsupported checksum algorithm", "errorChecksum"),
          .ranges = tails, .planAfter = true, .segment1After = body.mid(half), .partialAfter = body}},

        // New downloads: the probe decides.
        {"small file goes to the single stream", {.ranges = probeThenWhole}},
        {"probe answered with 200 goes to the single stream",
         {.handler = [](const RecordedRequest &) { return answerAsServer({}, resource); }, .ranges = probeThenWhole}},
        {"probe without a numeric total goes to the single stream",
         {.handler = [](const RecordedRequest &request) {
              FaultReply reply = answerAsServer(request, resource);
              // Only the probe gets the "*" total; the transfer that follows is answered normally.
              if (isProbe(request))
                  reply.setHeader("Content-Range", "bytes 0-0/*");
              return reply;
          },
          .ranges = probeThenWhole}},
        {"single-stream partial file resumes without a probe",
         {.partialBefore = body.left(1000), .ranges = {"bytes=1000-"}}},
        {"target exists, small file",
         {.targetExists = true, .expected = state("Target already exists. Choose another filename."),
          .ranges = {"bytes=0-0"}}},
        {"target exists, large file",
         {.handler = probeClaimingLargeFile, .targetExists = true,
          .expected = state("Target or another partial file already exists."), .ranges = {"bytes=0-0"}}},
    };
    // Every case runs twice, over plain HTTP and over HTTPS, with the scheme added to the row
    // name.
    for (const bool tls : {false, true}) {
        for (const auto &[name, row] : cases)
            QTest::newRow(qPrintable(QString::fromLatin1(name) + (tls ? " (https)" : " (http)"))) << row << tls;
    }
}

void SmartHttpAdapterTest::faults()
{
    QFETCH(Case, row);
    QFETCH(bool, tls);
    FaultServer &server = this->server(tls);
    // This replaces /file only for this row; init restores the default before the next test.
    server.on(QStringLiteral("/file"), row.handler);

    TempFolder folder;
    const QString target = folder.filePath(QStringLiteral("file.bin"));
    const QString plan = target + SideFile::segmentPlan;
    const QString segment0 = target + SideFile::segment(0);
    const QString segment1 = target + SideFile::segment(1);
    const QString partial = target + SideFile::partial;
    const QByteArray earlierTarget = "a file the user already has";
    const QByteArray planBefore =
        row.planOverride.value_or(planText(server.url(row.planPath), resource.body.size(), row.planEtag));
    // The side files are laid down before the engine is made, so they look like the remains of an
    // earlier run.
    if (row.planned)
        QVERIFY(writeFileBytes(plan, planBefore));
    if (row.segment0)
        QVERIFY(writeFileBytes(segment0, *row.segment0));
    if (row.segment1)
        QVERIFY(writeFileBytes(segment1, *row.segment1));
    if (row.partialBefore)
        QVERIFY(writeFileBytes(partial, *row.partialBefore));
    if (row.targetExists)
        QVERIFY(writeFileBytes(target, earlierTarget));

    const TaskPtr task = makeTask(server.url(QStringLiteral("/file")), target);
    task->checksumAlgorithm = row.checksumAlgorithm;
    task->checksumExpected = row.checksumExpected;
    RunOutcome outcome;
    {
        // The engine lives in its own scope, so it is destroyed before the open connections are
        // counted.
        SmartHttpAdapter engine(settings());
        outcome = outcomeOf(engine.download(task, ignoreProgress));
    }
    // The engine's connections are gone, so every request it sent is in this row's log and
    // none (Qt repeats a request whose connection broke) turns up in a later row's.
    QTRY_COMPARE(server.openConnectionCount(), 0);

    QCOMPARE(outcome.kind, row.expected.kind);
    QCOMPARE(outcome.resumeRefused, row.expected.resumeRefused);
    // The message and the error key are compared only when the row names them; the "not JSON" row
    // checks the kind alone.
    if (!row.expected.message.isEmpty())
        QCOMPARE(outcome.message, row.expected.message);
    if (!row.expected.errorKey.isEmpty())
        QCOMPARE(outcome.errorKey, row.expected.errorKey);

    // On success only the target remains, and the byte count covers the whole body.
    if (outcome.kind.isEmpty()) {
        QCOMPARE(fileBytes(target), resource.body);
        QCOMPARE(filesIn(folder), QStringList{QStringLiteral("file.bin")});
        QCOMPARE(task->bytesDownloaded, resource.body.size());
    } else {
        QCOMPARE(QFile::exists(target), row.targetExists);
        // An existing target keeps the user's bytes; otherwise no target may appear.
        QCOMPARE(fileBytes(target), row.targetExists ? earlierTarget : QByteArray());
        QCOMPARE(QFile::exists(plan), row.planAfter);
        // A plan the row wrote must survive byte for byte, including the hand-made text of
        // planOverride.
        if (row.planned && row.planAfter)
            QCOMPARE(fileBytes(plan), planBefore);
        QCOMPARE(QFile::exists(segment0), row.segment0After.has_value());
        QCOMPARE(fileBytes(segment0), row.segment0After.value_or(QByteArray()));
        QCOMPARE(QFile::exists(segment1), row.segment1After.has_value());
        QCOMPARE(fileBytes(segment1), row.segment1After.value_or(QByteArray()));
        QCOMPARE(QFile::exists(partial), row.partialAfter.has_value());
        QCOMPARE(fileBytes(partial), row.partialAfter.value_or(QByteArray()));
    }

    const QList<RecordedRequest> requests = server.requestsFor(QStringLiteral("/file"));
    // A row with no ranges listed demands that no request reached /file.
    QCOMPARE(rangesOf(requests), sorted(row.ranges));
    // Segment requests of a planned run carry the plan's ETag, so a changed file is noticed.
    if (row.planned) {
        // Planned runs send no probe, so every request here is a segment request; the "no ETag"
        // row expects no If-Range header at all.
        for (const RecordedRequest &request : requests)
            QCOMPARE(request.header("If-Range").value_or("<absent>"), row.planEtag.value_or("<absent>"));
    }
    // The /moved path, named only in a plan, is never requested.
    QVERIFY(server.requestsFor(QStringLiteral("/moved")).isEmpty());
}

void SmartHttpAdapterTest::joinChecksTheSegmentFilesOnDisk()
{
    // Each segment is checked against its bounds while it downloads, so the joined size can
    // only be wrong when a segment file changes on disk during the run. Here segment 1 is
    // already complete and grows by a byte as the run begins.
    FaultServer &server = m_servers.plain();
    TempFolder folder;
    const QString target = folder.filePath(QStringLiteral("file.bin"));
    const QString segment1 = target + SideFile::segment(1);
    const QUrl source = server.url(QStringLiteral("/file"));
    // The plan matches the server, segment 0 holds 3000 bytes, and segment 1 is already complete
    // at 10000 bytes, so only 3000-9999 needs fetching.
    QVERIFY(writeFileBytes(target + SideFile::segmentPlan, planText(source, resource.body.size(), resource.etag)));
    QVERIFY(writeFileBytes(target + SideFile::segment(0), resource.body.left(3000)));
    QVERIFY(writeFileBytes(segment1, resource.body.mid(half)));

    bool grown = false;
    // The first progress call appends one byte to the complete segment 1, after its bounds were
    // checked and before the join.
    const auto growSegment1 = [&](DownloadTask &) {
        if (grown)
            return;
        grown = true;
        QFile file(segment1);
        QVERIFY(file.open(QIODevice::Append) && file.write("!") == 1);
    };
    const TaskPtr task = makeTask(source, target);
    SmartHttpAdapter engine(settings());
    const RunOutcome outcome = outcomeOf(engine.download(task, growSegment1));

    QVERIFY(grown);
    // The joined size is 3000 + 7000 + 10001 = 20001 against 20000, so the join fails.
    QCOMPARE(outcome.message, QStringLiteral("Combined file size mismatch."));
    // Segment 1 is not asked for again; only the tail of segment 0 is fetched.
    QCOMPARE(rangesOf(server.requestsFor(QStringLiteral("/file"))), QStringList{"bytes=3000-9999"});
    QVERIFY(!QFile::exists(target));
    QVERIFY(QFile::exists(target + SideFile::segmentPlan));
    // The joined bytes stay in the partial file, including the extra byte, and no target is
    // created.
    QCOMPARE(fileBytes(target + SideFile::partial), resource.body + '!');
}

void SmartHttpAdapterTest::probeFailureEndsTheRun_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<RunOutcome>("expected");

    QTest::newRow("certificate from an unknown CA")
        << "unknown CA" << RunOutcome{QStringLiteral("tls"), {}, QStringLiteral("errorTls")};
    QTest::newRow("https redirected to http")
        << "downgrade" << RunOutcome{QStringLiteral("state"), QStringLiteral("HTTPS to HTTP redirect refused."), {}};
    QTest::newRow("connection refused")
        << "refused" << RunOutcome{QStringLiteral("network"), {}, QStringLiteral("errorNetwork")};
}

void SmartHttpAdapterTest::probeFailureEndsTheRun()
{
    QFETCH(QString, kind);
    QFETCH(RunOutcome, expected);

    QUrl source;
    if (kind == QLatin1String("unknown CA")) {
        // This server's certificate comes from a CA the client settings do not trust, so the TLS
        // handshake of the probe fails.
        source = m_servers.unknownCa().url(QStringLiteral("/file"));
    } else if (kind == QLatin1String("downgrade")) {
        FaultServer &plain = m_servers.plain();
        // The TLS server answers the probe with a redirect to the plain server, which the engine
        // must not follow.
        m_servers.tls().on(QStringLiteral("/file"), redirectingTo(plain, QStringLiteral("/file")));
        source = m_servers.tls().url(QStringLiteral("/file"));
    } else {
        // A port that was free a moment ago and has no listener now.
        QTcpServer vacated;
        // Listening on any free port and then closing it yields a local URL where connecting is
        // refused.
        QVERIFY(vacated.listen(QHostAddress::LocalHost));
        source = QUrl(QStringLiteral("http://127.0.0.1:%1/file").arg(vacated.serverPort()));
        vacated.close();
    }
    TempFolder folder;
    const TaskPtr task = makeTask(source, folder.filePath(QStringLiteral("file.bin")));
    SmartHttpAdapter engine(settings());
    const RunOutcome outcome = outcomeOf(engine.download(task, ignoreProgress));

    QCOMPARE(outcome.kind, expected.kind);
    if (!expected.message.isEmpty())
        QCOMPARE(outcome.message, expected.message);
    if (!expected.errorKey.isEmpty())
        QCOMPARE(outcome.errorKey, expected.errorKey);
    // No fallback to the single stream: one probe, nothing on disk.
    QCOMPARE(filesIn(folder), QStringList());
    // The plain server never saw the redirected probe, and the unknown-CA server logged no
    // request.
    QVERIFY(m_servers.plain().requests().isEmpty());
    QVERIFY(m_servers.unknownCa().requests().isEmpty());
    // Only the downgrade case reaches the TLS server, with its one probe.
    QCOMPARE(m_servers.tls().requests().size(), kind == QLatin1String("downgrade") ? 1 : 0);
}

// nginx answers a missing file with "404 Not Found": the user reads the status and its reason,
// and nothing is left on disk.
void SmartHttpAdapterTest::missingFileShowsTheServersStatus()
{
    TempFolder folder;
    const TaskPtr task = makeTask(m_nginx->url(QStringLiteral("/no-such.iso")), folder.filePath(QStringLiteral("x.iso")));
    SmartHttpAdapter engine(settings());
    const RunOutcome outcome = outcomeOf(engine.download(task, ignoreProgress));
    QCOMPARE(outcome.kind, QStringLiteral("http"));
    QCOMPARE(outcome.message, QStringLiteral("HTTP 404"));
    QCOMPARE(outcome.errorKey, QStringLiteral("errorServer"));
    // The detail adds nginx's reason phrase to the status the message shows.
    QCOMPARE(outcome.detail, QStringLiteral("HTTP 404 Not Found"));
    QCOMPARE(filesIn(folder), QStringList());
}

void SmartHttpAdapterTest::cutOffTransferSaysWhetherARerunCanContinue_data()
{
    QTest::addColumn<bool>("servesRanges");
    QTest::newRow("server with ranges") << true;
    QTest::newRow("server that sends whole files only") << false;
}

// A transfer cut off half-way keeps its data either way. Only a server that answered the range
// probe with the whole file marks it as one a rerun cannot continue.
void SmartHttpAdapterTest::cutOffTransferSaysWhetherARerunCanContinue()
{
    QFETCH(bool, servesRanges);
    m_servers.plain().on(QStringLiteral("/file"), [servesRanges](const RecordedRequest &request) {
        // With ranges, the probe gets a normal one-byte answer and only the transfer is cut off;
        // without them, the probe itself gets the whole-file 200 reply.
        if (servesRanges && isProbe(request))
            return answerAsServer(request, resource);
        // An empty request has no Range header, so the answer is a 200 with the whole body, reset
        // after 5000 of its 20000 bytes.
        FaultReply reply = answerAsServer(RecordedRequest{}, resource); // the whole body, 200
        reply.ending = FaultReply::Ending::reset;
        reply.deliver = 5000;
        return reply;
    });
    TempFolder folder;
    const TaskPtr task = makeTask(m_servers.plain().url(QStringLiteral("/file")), folder.filePath(QStringLiteral("file.bin")));
    SmartHttpAdapter engine(settings());
    const RunOutcome outcome = outcomeOf(engine.download(task, ignoreProgress));
    // Any failure except a pause is accepted; only what the task records matters here.
    QVERIFY2(!outcome.kind.isEmpty() && outcome.kind != QLatin1String("paused"), qPrintable(outcome.message));
    QVERIFY(!outcome.resumeRefused); // this run itself resumed nothing
    // The bytes received before the reset are kept.
    QVERIFY(task->bytesDownloaded > 0);
    // The task is marked unable to resume only when the probe was answered with the whole file.
    QCOMPARE(task->resumeRefused, !servesRanges);
}

void SmartHttpAdapterTest::segmentRedirectToHttpIsRefused()
{
    FaultServer &plain = m_servers.plain();
    m_servers.tls().on(QStringLiteral("/file"), [&plain](const RecordedRequest &request) {
        // The probe leads the engine to the two-range path; every segment request is then
        // redirected to the plain server.
        return isProbe(request) ? probeClaimingLargeFile(request) : redirectTo(plain.url(QStringLiteral("/file")));
    });
    TempFolder folder;
    const QString target = folder.filePath(QStringLiteral("file.bin"));
    const TaskPtr task = makeTask(m_servers.tls().url(QStringLiteral("/file")), target);
    SmartHttpAdapter engine(settings());
    const RunOutcome outcome = outcomeOf(engine.download(task, ignoreProgress));

    // The downgrade is refused for segment requests just as it is for the probe.
    QCOMPARE(outcome.message, QStringLiteral("HTTPS to HTTP redirect refused."));
    QCOMPARE(rangesOf(m_servers.tls().requests()),
             sorted({"bytes=0-0", "bytes=0-16777215", "bytes=16777216-33554431"}));
    // Neither segment request ever reached the plain server.
    QVERIFY(plain.requests().isEmpty());
    // The plan of the segmented run stays for a later resume; nothing else was written.
    QCOMPARE(filesIn(folder), QStringList{QStringLiteral("file.bin") + SideFile::segmentPlan});
}

// Runs without a GUI application object.
QTEST_GUILESS_MAIN(SmartHttpAdapterTest)
#include "tst_smart_http_adapter.moc"
