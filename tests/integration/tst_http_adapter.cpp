/*
 * Integration tests that run HttpAdapter's single-stream download against loopback servers that
 * inject faults, over plain HTTP and over TLS. Each test builds a DownloadTask for a server path
 * and may seed a partial side file or an existing target. It may also swap that path's handler for
 * one that alters the correct answer. It then turns the download coroutine into a RunOutcome with
 * outcomeOf and checks the outcome, the files left on disk and the requests each server recorded.
 * All tests share one m_servers: initTestCase registers the routes once, init clears recorded
 * requests and restores /file before each row, and cleanup checks every recorded request.
 */
#include "store/download_task.h"
#include "fault_replies.h"
#include "fault_server.h"
#include "loopback_servers.h"
#include "http_adapter.h"
#include "patterned_data.h"
#include "run_outcome.h"
#include "files/side_files.h"
#include "temp_folder.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QtTest>

#include <memory>
#include <vector>

using namespace std::chrono_literals;

namespace {

// The file every server holds under /file. Its 20000-byte length is why the Content-Range rows
// below end in "/20000" and why cutShort stops at 10000 bytes. Its ETag is what resumed runs must
// send back as If-Range.
const ServedResource resource{patternedBytes(0, 20000), "\"v1\"", "Tue, 01 Apr 2025 10:00:00 GMT"};
// What the server holds after the file changed: other bytes, another ETag.
const ServedResource changedResource{patternedBytes(1, 20000), "\"v2\"", "Wed, 02 Apr 2025 10:00:00 GMT"};

// The client timeout given to every engine. The stall row requires at least 900 ms to pass, which
// is nine tenths of this. The concurrency test paces each body to take about two seconds, twice
// this value.
constexpr auto shortTimeout = 1s;

// QByteArray::toHex yields lowercase hex, so rows that test case-insensitive matching uppercase
// the result. The md5 row cuts it to 32 characters so the digest has an MD5 length but the wrong
// value.
QString sha256Of(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// The correct answer for `resource`, with one thing changed.
FaultHandler servedThen(std::function<void(FaultReply &)> change)
{
    // Most fault rows use this, so the reply differs from a correct one in exactly the fields the
    // lambda touches.
    return serveThen(resource, std::move(change));
}

// A server that answers every range for what it holds now, as if no If-Range had been sent.
FaultHandler ignoringIfRange(ServedResource resource)
{
    // The resource is captured by value, so the handler stays usable after the caller's argument
    // is gone. Removing If-Range from a copy makes answerAsServer treat the request as a plain
    // Range request and answer 206 from whatever it now holds, even when the validator no longer
    // matches.
    return [resource](const RecordedRequest &request) {
        RecordedRequest withoutValidator = request;
        withoutValidator.headers.removeIf([](const auto &header) { return header.first == "If-Range"; });
        return answerAsServer(withoutValidator, resource);
    };
}

// Shows an optional header in a comparison, absent as "<absent>".
QByteArray shown(const std::optional<QByteArray> &value)
{
    // Mapping absent to a marker lets QCOMPARE tell a missing header from an empty one and print
    // both readably on failure.
    return value.value_or("<absent>");
}

// Every task gets the same id and the protocol "http", even for https links. The concurrency test
// overrides the id so its sixteen tasks stay distinct for the engine.
TaskPtr makeTask(const QUrl &source, const QString &targetPath)
{
    auto task = std::make_shared<DownloadTask>();
    task->id = QStringLiteral("http-task");
    task->source = source.toString();
    task->targetPath = targetPath;
    task->protocol = QStringLiteral("http");
    return task;
}

// Tests read task->bytesDownloaded directly, so the progress callback has nothing to do.
void ignoreProgress(DownloadTask &) {}

// One row of the faults table. A default Case is a fresh download of resource that completes,
// sends neither Range nor If-Range, and learns the total size. Rows use designated initializers,
// so their fields must appear in declaration order.
struct Case
{
    // Installed on /file for the row; init puts the plain serve(resource) handler back before the
    // next row.
    FaultHandler handler = serve(resource);
    // Bytes in the partial file before the run; absent: no partial file.
    std::optional<QByteArray> partialBefore{};
    // The ETag and Last-Modified a previous run saw. They are copied into the task and decide what
    // If-Range the engine sends when resuming.
    std::optional<QString> etag{};
    std::optional<QString> lastModified{};
    // Copied into the task as given, untrimmed and in any case, so the rows can test how the
    // engine normalises them.
    std::optional<QString> checksumAlgorithm{};
    std::optional<QString> checksumExpected{};
    bool targetExists = false;
    // Replaces the server's scheme in the task's link.
    QString scheme{};
    // The link names a path the server does not know; the resolved source names the file.
    bool viaResolvedSource = false;

    // Empty kind: the run completes. Message and key are checked when given.
    RunOutcome expected{};
    // The partial file after a failed run; absent: there is none.
    std::optional<QByteArray> partialAfter{};
    // Whether the file was asked for at all. (Qt may quietly repeat a request whose
    // connection broke, so the count is not fixed.)
    bool requested = true;
    // The Range and If-Range headers expected on the first /file request; absent means the header
    // must not be sent at all.
    std::optional<QByteArray> range{};
    std::optional<QByteArray> ifRange{};
    // False where the body has no Content-Length (close-delimited or chunked), so task->bytesTotal
    // must stay empty after a completed run.
    bool totalKnown = true;
    // Set for the stall row, whose failure must come from the client timeout rather than from a
    // closed connection.
    bool endsByTimeout = false;
};

} // namespace

// QTest data columns can carry only types registered with the meta-type system, and all four of
// these are fetched with QFETCH.
Q_DECLARE_METATYPE(Case)
Q_DECLARE_METATYPE(FaultHandler)
Q_DECLARE_METATYPE(RunOutcome)
Q_DECLARE_METATYPE(ServedResource)

// The single-stream engine against our fault-injecting server, over HTTP and over HTTPS
// with a CA made for the test.
class HttpAdapterTest : public QObject
{
    Q_OBJECT

private:
    // Built fresh on each call, so a test that edits its copy, as tlsTrust does, leaves other
    // tests untouched.
    HttpClientSettings settings() const { return m_servers.clientSettings(shortTimeout); }
    FaultServer &server(bool tls) { return m_servers.server(tls); }

    // Started once for the whole test case and shared by every test, so the handlers and recorded
    // requests on these servers persist from one test to the next unless init resets them.
    LoopbackServers m_servers;

private slots:
    // QtTest calls initTestCase once, then init and cleanup around every data row of every test
    // slot below.
    void initTestCase();
    void init();
    void cleanup();

    void faults_data();
    void faults();
    void redirects_data();
    void redirects();
    void tlsTrust_data();
    void tlsTrust();
    void pauseKeepsReceivedBytesAndResumes_data();
    void pauseKeepsReceivedBytesAndResumes();
    void resumeAfterShortBodyChecksTheSource_data();
    void resumeAfterShortBodyChecksTheSource();
    void resumeRefusesAnotherSizeOrDate_data();
    void resumeRefusesAnotherSizeOrDate();
    void sixteenConcurrentRunsToOneServerComplete_data();
    void sixteenConcurrentRunsToOneServerComplete();
};

void HttpAdapterTest::initTestCase()
{
    // Without listening servers no test can run, so a start failure aborts the whole test case and
    // reports the servers' error text.
    QVERIFY2(m_servers.start(), qPrintable(m_servers.errorString()));
    // This covers every server, including the one with a certificate from an unknown CA, so
    // tlsTrust can ask any of them for /file.
    for (FaultServer *server : m_servers.all())
        server->on(QStringLiteral("/file"), serve(resource));

    // Redirects across the two servers, and a chain of hops: /hop-N takes N redirects.
    FaultServer &plain = m_servers.plain();
    // Each redirect route names the other server's URL, so following it changes scheme and port.
    // For example, /via-plain-to-tls on the TLS server sends the client to plain /to-tls-file,
    // which sends it back to TLS /file.
    FaultServer &tls = m_servers.tls();
    plain.on(QStringLiteral("/to-tls-file"), redirectingTo(tls, QStringLiteral("/file")));
    plain.on(QStringLiteral("/via-tls-to-plain"), redirectingTo(tls, QStringLiteral("/to-plain-file")));
    tls.on(QStringLiteral("/to-plain-file"), redirectingTo(plain, QStringLiteral("/file")));
    // This hop uses status 301, while the other cross-server redirects use redirectingTo's default
    // status.
    tls.on(QStringLiteral("/via-plain-to-tls"), redirectingTo(plain, QStringLiteral("/to-tls-file"), 301));
    plain.on(QStringLiteral("/hop-0"), serve(resource));
    // /hop-N redirects to /hop-(N-1) with 307, so /hop-8 takes eight redirects before /hop-0
    // serves the file, and /hop-9 takes nine.
    for (int hop = 1; hop <= 9; ++hop)
        plain.on(QStringLiteral("/hop-%1").arg(hop), redirectingTo(plain, QStringLiteral("/hop-%1").arg(hop - 1), 307));
}

void HttpAdapterTest::init()
{
    // Requests are cleared before each row, so requestsFor and cleanup see only what the current
    // row sent.
    for (FaultServer *server : m_servers.all()) {
        server->clearRequests();
        // This undoes any handler a previous row installed on /file, including the pacing handlers
        // of the pause and concurrency tests.
        server->on(QStringLiteral("/file"), serve(resource));
    }
}

void HttpAdapterTest::cleanup()
{
    // Ranges, lengths and checksums refer to the resource's own bytes only when no content
    // coding is negotiated: every request asks for the identity encoding.
    for (FaultServer *server : m_servers.all()) {
        // This runs after failing rows too, and for requests on every server, including redirect
        // hops.
        for (const RecordedRequest &request : server->requests())
            QCOMPARE(shown(request.header("Accept-Encoding")), QByteArray("identity"));
    }
}

void HttpAdapterTest::faults_data()
{
    QTest::addColumn<Case>("row");
    QTest::addColumn<bool>("tls");

    const QByteArray body = resource.body;
    // Builds a "state" outcome with resumeRefused left false. An empty key makes the check skip
    // errorKey.
    const auto state = [](const char *message, const char *key = "") {
        return RunOutcome{QStringLiteral("state"), QString::fromLatin1(message), QString::fromLatin1(key)};
    };
    // A resume the source will never continue: only a restart helps.
    const auto refused = [](const char *message, const char *key = "") {
        // The same as state, but with resumeRefused set to true, which faults compares for every
        // row.
        return RunOutcome{QStringLiteral("state"), QString::fromLatin1(message), QString::fromLatin1(key), true};
    };
    // The server declares all 20000 bytes but sends 10000 and then closes. The engine must report
    // the size mismatch and keep exactly those 10000 bytes as the partial file.
    const FaultHandler cutShort = servedThen([](FaultReply &reply) {
        reply.deliver = reply.body.size() / 2;
        reply.ending = FaultReply::Ending::close;
    });

    // In each row, expected.kind decides which branch of faults checks the files. Rows with a
    // non-empty kind must list partialAfter when a partial file should survive.
    const QList<std::pair<const char *, Case>> cases{
        {"fresh download", {}},
        {"resume asks for the rest with If-Range carrying the ETag",
         {.partialBefore = body.left(1000), .etag = "\"v1\"", .lastModified = "Tue, 01 Apr 2025 10:00:00 GMT",
          .range = "bytes=1000-", .ifRange = "\"v1\""}},
        {"resume without ETag sends Last-Modified as If-Range",
         {.partialBefore = body.left(1000), .lastModified = "Tue, 01 Apr 2025 10:00:00 GMT", .range = "bytes=1000-",
          .ifRange = "Tue, 01 Apr 2025 10:00:00 GMT"}},
        {"resume without validators sends no If-Range",
         {.partialBefore = body.left(1000), .range = "bytes=1000-"}},
        {"no length: absent total, no size check",
         {.handler = servedThen([](FaultReply &reply) { reply.framing = FaultReply::Framing::closeDelimited; }),
          .totalKnown = false}},
        {"chunked body, its end confirmed by a range answer",
         {.handler = servedThen([](FaultReply &reply) { reply.framing = FaultReply::Framing::chunked; }),
          .totalKnown = false}},
        {"chunked body from a server without ranges",
         {.handler =
              [](const RecordedRequest &request) {
                  // Without its Range header, answerAsServer treats the request as a plain GET and
                  // answers 200 with the whole file. So no range answer can confirm where the
                  // chunked body ends, and the run must still complete with an unknown total.
                  RecordedRequest withoutRange = request;
                  withoutRange.headers.removeIf([](const auto &header) { return header.first == "Range"; });
                  FaultReply reply = answerAsServer(withoutRange, resource);
                  reply.framing = FaultReply::Framing::chunked;
                  return reply;
              },
          .totalKnown = false}},
        {"resolved source is used instead of the link",
         {.viaResolvedSource = true}},
        {"206 to a request without Range",
         {.handler = servedThen([](FaultReply &reply) {
              // A 206 with a full and correct Content-Range is still an error here, because the
              // task sent no Range and has no partial file.
              reply.status = 206;
              reply.setHeader("Content-Range", "bytes 0-19999/20000");
          }),
          .expected = state("Unexpected partial response.")}},
        {"200 to a Range request",
         {.handler = [](const RecordedRequest &) { return answerAsServer({}, resource); },
          .partialBefore = body.left(1000), .etag = "\"v1\"",
          .expected = refused("Server cannot safely resume this partial file.", "errorServer"),
          .partialAfter = body.left(1000), .range = "bytes=1000-", .ifRange = "\"v1\""}},
        {"Content-Range at another offset",
         {.handler = servedThen([](FaultReply &reply) { reply.setHeader("Content-Range", "bytes 999-19999/20000"); }),
          .partialBefore = body.left(1000), .expected = refused("Resume offset does not match local partial file."),
          .partialAfter = body.left(1000), .range = "bytes=1000-"}},
        {"206 without Content-Range",
         {.handler = servedThen([](FaultReply &reply) { reply.removeHeader("Content-Range"); }),
          .partialBefore = body.left(1000), .expected = refused("Resume offset does not match local partial file."),
          .partialAfter = body.left(1000), .range = "bytes=1000-"}},
        {"body shorter than its declared length",
         {.handler = cutShort, .expected = state("Downloaded size differs from source size."),
          .partialAfter = body.left(10000)}},
        {"chunked body cut by a connection reset",
         {.handler = servedThen([](FaultReply &reply) {
              // The reset cuts the chunked body after 5000 bytes with no final chunk. That is a
              // network failure, and the 5000 bytes received stay in the partial file.
              reply.framing = FaultReply::Framing::chunked;
              reply.deliver = 5000;
              reply.ending = FaultReply::Ending::reset;
          }),
          .expected = {QStringLiteral("network"), {}, QStringLiteral("errorNetwork")},
          .partialAfter = body.left(5000)}},
        {"stall mid-body",
         {.handler = servedThen([](FaultReply &reply) {
              // After 5000 bytes the server keeps the connection open and sends nothing, so only
              // the client timeout can end the run.
              reply.deliver = 5000;
              reply.ending = FaultReply::Ending::stall;
          }),
          .expected = {QStringLiteral("network"), {}, QStringLiteral("errorNetwork")}, .partialAfter = body.left(5000),
          .endsByTimeout = true}},
        {"404",
         {.handler = [](const RecordedRequest &) { return statusOnly(404); },
          .expected = {QStringLiteral("http"), QStringLiteral("HTTP 404"), QStringLiteral("errorServer"), false,
                       QStringLiteral("HTTP 404 Not Found")}}},
        {"503 on resume keeps the partial file",
         {.handler = [](const RecordedRequest &) { return statusOnly(503); }, .partialBefore = body.left(1000),
          .expected = {QStringLiteral("http"), QStringLiteral("HTTP 503"), QStringLiteral("errorServer")},
          .partialAfter = body.left(1000), .range = "bytes=1000-"}},
        {"checksum matches, algorithm and digest in any case",
         {.checksumAlgorithm = "SHA-256", .checksumExpected = "  " + sha256Of(body).toUpper() + " "}},
        {"blank expected checksum is not checked",
         {.checksumAlgorithm = "sha256", .checksumExpected = "   "}},
        {"checksum mismatch",
         {.checksumAlgorithm = "md5", .checksumExpected = sha256Of(body).left(32),
          .expected = state("Checksum mismatch; partial file retained for inspection.", "errorChecksum"),
          .partialAfter = body}},
        {"unsupported checksum algorithm",
         {.checksumAlgorithm = "crc32", .checksumExpected = "cbf43926",
          .expected = state("Unsupported checksum algorithm", "errorChecksum"), .partialAfter = body}},
        {"checksum without algorithm",
         {.checksumExpected = sha256Of(body), .expected = state("Unsupported checksum algorithm", "errorChecksum"),
          .partialAfter = body}},
        {"target exists",
         {.targetExists = true, .expected = state("Target already exists. Choose another filename."),
          .requested = false}},
        {"link that is not HTTP",
         {.scheme = "ftp", .expected = state("HTTP adapter accepts only HTTP or HTTPS."), .requested = false}},
    };
    // Every case runs twice, over plain HTTP and then over TLS. The suffix keeps the row names
    // unique, which QTest requires.
    for (const bool tls : {false, true}) {
        for (const auto &[name, row] : cases)
            QTest::newRow(qPrintable(QString::fromLatin1(name) + (tls ? " (https)" : " (http)"))) << row << tls;
    }
}

void HttpAdapterTest::faults()
{
    QFETCH(Case, row);
    QFETCH(bool, tls);
    FaultServer &server = this->server(tls);
    // Replaces /file only on the server this row talks to; init restores it before the next row.
    server.on(QStringLiteral("/file"), row.handler);

    TempFolder folder;
    // The target sits in a subfolder that does not exist yet unless the row seeds a file. Rows
    // without seeded files therefore check that the engine makes the folder.
    const QString target = folder.filePath(QStringLiteral("nested/file.bin"));
    const QString partial = target + SideFile::partial;
    // Known content for an existing target, so the failure branch can prove the engine left the
    // user's file untouched.
    const QByteArray earlierTarget = "a file the user already has";
    // Otherwise the engine creates the folder itself.
    if (row.partialBefore || row.targetExists)
        QVERIFY(QDir().mkpath(folder.filePath(QStringLiteral("nested"))));
    if (row.partialBefore)
        QVERIFY(writeFileBytes(partial, *row.partialBefore));
    if (row.targetExists)
        QVERIFY(writeFileBytes(target, earlierTarget));

    QUrl link = server.url(QStringLiteral("/file"));
    // Only the scheme changes, so host and port still name the test server. That is how the ftp
    // row proves the refusal happens before any request.
    if (!row.scheme.isEmpty())
        link.setScheme(row.scheme);
    const TaskPtr task = makeTask(link, target);
    // The task's source points at /elsewhere, which no handler serves, and the real URL moves to
    // resolvedSource. The check at the end shows that /elsewhere was never fetched.
    if (row.viaResolvedSource) {
        task->resolvedSource = task->source;
        task->source = server.url(QStringLiteral("/elsewhere")).toString();
    }
    task->etag = row.etag;
    task->lastModified = row.lastModified;
    task->checksumAlgorithm = row.checksumAlgorithm;
    task->checksumExpected = row.checksumExpected;

    // A new engine for each row, so no state carries over between rows apart from what the shared
    // servers record.
    HttpAdapter engine(settings());
    QElapsedTimer clock;
    clock.start();
    const RunOutcome outcome = outcomeOf(engine.download(task, ignoreProgress));

    // Kind and resumeRefused are compared in every row. Message, key and detail are compared only
    // when the row gives them, since "network" failures carry no fixed message.
    QCOMPARE(outcome.kind, row.expected.kind);
    QCOMPARE(outcome.resumeRefused, row.expected.resumeRefused);
    if (!row.expected.message.isEmpty())
        QCOMPARE(outcome.message, row.expected.message);
    if (!row.expected.errorKey.isEmpty())
        QCOMPARE(outcome.errorKey, row.expected.errorKey);
    if (!row.expected.detail.isEmpty())
        QCOMPARE(outcome.detail, row.expected.detail);
    // Qt's coarse timers may fire up to 5% early.
    if (row.endsByTimeout)
        QVERIFY(clock.elapsed() >= std::chrono::milliseconds(shortTimeout).count() * 9 / 10);

    // On completion the partial file must have been renamed or removed. ETag and Last-Modified
    // must match the server's, even in rows that began with neither.
    if (outcome.kind.isEmpty()) {
        QCOMPARE(fileBytes(target), resource.body);
        QVERIFY(!QFile::exists(partial));
        QCOMPARE(task->bytesDownloaded, resource.body.size());
        // For example, a close-delimited body completes with bytesTotal empty, while a
        // Content-Length answer gives 20000.
        QCOMPARE(task->bytesTotal, row.totalKnown ? std::optional<qint64>(resource.body.size()) : std::nullopt);
        QCOMPARE(task->etag, std::optional<QString>(QString::fromLatin1(*resource.etag)));
        QCOMPARE(task->lastModified, std::optional<QString>(QString::fromLatin1(*resource.lastModified)));
    } else {
        // When no target existed, fileBytes is compared with an empty array; the exists check next
        // separates a missing file from an empty one.
        QCOMPARE(fileBytes(target), row.targetExists ? earlierTarget : QByteArray());
        QCOMPARE(QFile::exists(target), row.targetExists);
        QCOMPARE(QFile::exists(partial), row.partialAfter.has_value());
        if (row.partialAfter)
            QCOMPARE(fileBytes(partial), *row.partialAfter);
    }

    const QList<RecordedRequest> requests = server.requestsFor(QStringLiteral("/file"));
    QCOMPARE(!requests.isEmpty(), row.requested);
    if (!requests.isEmpty()) {
        // Only the first request is checked, because Qt may repeat a request on its own after a
        // broken connection.
        QCOMPARE(shown(requests.first().header("Range")), shown(row.range));
        QCOMPARE(shown(requests.first().header("If-Range")), shown(row.ifRange));
    }
    QVERIFY(server.requestsFor(QStringLiteral("/elsewhere")).isEmpty());
}

void HttpAdapterTest::redirects_data()
{
    // Whether the first request goes to the TLS server or the plain one.
    QTest::addColumn<bool>("startTls");
    QTest::addColumn<QString>("start");
    // "*": any failure; "": completes.
    QTest::addColumn<RunOutcome>("expected");
    // A plain-HTTP path that must never be asked for.
    QTest::addColumn<QString>("neverRequested");

    // Every refusing row expects this exact kind and message, and the hop it stops at depends on
    // the chain.
    const RunOutcome refused{QStringLiteral("state"), QStringLiteral("HTTPS to HTTP redirect refused."), {}};
    QTest::newRow("http to https is followed") << false << "/to-tls-file" << RunOutcome{} << "";
    QTest::newRow("https to http is refused") << true << "/to-plain-file" << refused << "/file";
    QTest::newRow("https through http back to https is refused")
        << true << "/via-plain-to-tls" << refused << "/to-tls-file";
    QTest::newRow("http to https to http is refused") << false << "/via-tls-to-plain" << refused << "/file";
    QTest::newRow("eight hops are followed") << false << "/hop-8" << RunOutcome{} << "";
    // The kind "*" accepts any failure, because only the redirect limit is under test. /hop-0 must
    // never be asked for, since the ninth hop is the one refused.
    QTest::newRow("nine hops are too many") << false << "/hop-9" << RunOutcome{QStringLiteral("*"), {}, {}} << "/hop-0";
}

void HttpAdapterTest::redirects()
{
    QFETCH(bool, startTls);
    QFETCH(QString, start);
    QFETCH(RunOutcome, expected);
    QFETCH(QString, neverRequested);

    TempFolder folder;
    const QString target = folder.filePath(QStringLiteral("file.bin"));
    // The start path is looked up on the server startTls selects; the redirect routes from
    // initTestCase carry the run from there.
    const TaskPtr task = makeTask(server(startTls).url(start), target);
    HttpAdapter engine(settings());
    const RunOutcome outcome = outcomeOf(engine.download(task, ignoreProgress));

    // A paused outcome does not count as a failure here, since nothing in this test pauses.
    if (expected.kind == QLatin1String("*")) {
        QVERIFY(!outcome.kind.isEmpty());
        QVERIFY(outcome.kind != QLatin1String("paused"));
    } else {
        QCOMPARE(outcome.kind, expected.kind);
        QCOMPARE(outcome.message, expected.message);
    }
    // A refused or failed redirect must leave no target behind, not even an empty one.
    QCOMPARE(fileBytes(target), expected.kind.isEmpty() ? resource.body : QByteArray());
    QCOMPARE(QFile::exists(target), expected.kind.isEmpty());
    // The refusal happens at the hop: no plaintext request follows an encrypted one.
    if (!neverRequested.isEmpty())
        QVERIFY(m_servers.plain().requestsFor(neverRequested).isEmpty());
}

void HttpAdapterTest::tlsTrust_data()
{
    QTest::addColumn<bool>("unknownCa");
    QTest::addColumn<bool>("systemTrustOnly");
    QTest::addColumn<bool>("succeeds");

    QTest::newRow("certificate from the trusted test CA") << false << false << true;
    QTest::newRow("certificate from an unknown CA") << true << false << false;
    QTest::newRow("test CA not in the system's trust store") << false << true << false;
}

void HttpAdapterTest::tlsTrust()
{
    QFETCH(bool, unknownCa);
    QFETCH(bool, systemTrustOnly);
    QFETCH(bool, succeeds);

    // The unknown-CA server presents a certificate the test settings do not trust.
    FaultServer &server = unknownCa ? m_servers.unknownCa() : m_servers.tls();
    HttpClientSettings settings = this->settings();
    // With the TLS settings dropped, the client falls back to the system trust store, which does
    // not hold the test CA, so the handshake with the usual TLS server must fail.
    if (systemTrustOnly)
        settings.tls.reset();
    TempFolder folder;
    const QString target = folder.filePath(QStringLiteral("file.bin"));
    const TaskPtr task = makeTask(server.url(QStringLiteral("/file")), target);
    HttpAdapter engine(settings);
    const RunOutcome outcome = outcomeOf(engine.download(task, ignoreProgress));

    if (succeeds) {
        QCOMPARE(outcome.kind, QString());
        QCOMPARE(fileBytes(target), resource.body);
    } else {
        // Both failing rows must be reported as TLS errors with the errorTls key, not as network
        // errors.
        QCOMPARE(outcome.kind, QStringLiteral("tls"));
        QCOMPARE(outcome.errorKey, QStringLiteral("errorTls"));
        QVERIFY(!QFile::exists(target));
        QVERIFY(!QFile::exists(target + SideFile::partial));
        // Verification failed in the handshake, before any request was sent.
        QVERIFY(server.requests().isEmpty());
    }
}

void HttpAdapterTest::pauseKeepsReceivedBytesAndResumes_data()
{
    QTest::addColumn<bool>("tls");
    QTest::newRow("http") << false;
    QTest::newRow("https") << true;
}

void HttpAdapterTest::pauseKeepsReceivedBytesAndResumes()
{
    QFETCH(bool, tls);
    FaultServer &server = this->server(tls);
    // The body trickles in over about half a second, so the pause lands while it streams.
    server.on(QStringLiteral("/file"), servedThen([](FaultReply &reply) {
                  reply.paceBytes = 500;
                  reply.paceInterval = 12ms;
              }));

    TempFolder folder;
    const QString target = folder.filePath(QStringLiteral("file.bin"));
    const QString partial = target + SideFile::partial;
    const TaskPtr task = makeTask(server.url(QStringLiteral("/file")), target);
    HttpAdapter engine(settings());

    // The coroutine is held without being awaited, so the test can watch progress and call pause
    // while it runs.
    QCoro::Task<> running = engine.download(task, ignoreProgress);
    // QTRY_VERIFY spins the event loop, which drives the download, until 2000 bytes are counted or
    // the macro's timeout fails the test.
    QTRY_VERIFY(task->bytesDownloaded >= 2000);
    // The engine finds the run by task id, which is "http-task" from makeTask.
    engine.pause(task->id);
    QCOMPARE(outcomeOf(std::move(running)).kind, QStringLiteral("paused"));

    // The bytes counted at the moment of pausing must equal the partial file's contents exactly,
    // with no buffered data lost or written twice.
    const qint64 kept = task->bytesDownloaded;
    QVERIFY(kept < resource.body.size());
    QCOMPARE(fileBytes(partial), resource.body.left(kept));
    QVERIFY(!QFile::exists(target));

    // The next run asks for exactly the rest, guarded by the ETag the first run saw.
    QCOMPARE(outcomeOf(engine.download(task, ignoreProgress)).kind, QString());
    const QList<RecordedRequest> requests = server.requestsFor(QStringLiteral("/file"));
    // Exactly two requests: the paced handler sends no fault that Qt would retry.
    QCOMPARE(requests.size(), 2);
    QCOMPARE(shown(requests.first().header("Range")), shown(std::nullopt));
    // For example, if the pause kept 2500 bytes, the second request must ask for bytes 2500
    // onward.
    QCOMPARE(shown(requests.last().header("Range")), "bytes=" + QByteArray::number(kept) + '-');
    QCOMPARE(shown(requests.last().header("If-Range")), *resource.etag);
    QCOMPARE(fileBytes(target), resource.body);
    QVERIFY(!QFile::exists(partial));
}

void HttpAdapterTest::resumeAfterShortBodyChecksTheSource_data()
{
    QTest::addColumn<FaultHandler>("secondRun");
    QTest::addColumn<RunOutcome>("expected");

    // The unchanged server answers bytes=8000- with a 206 for the rest of the same file, so the
    // run completes.
    QTest::newRow("unchanged source: resumes where the first run stopped") << serve(resource) << RunOutcome{};
    // Here the If-Range ETag no longer matches, so the server answers 200 with the whole new file,
    // and the engine must refuse rather than append it.
    QTest::newRow("changed source honours If-Range with 200")
        << serve(changedResource)
        << RunOutcome{QStringLiteral("state"), QStringLiteral("Server cannot safely resume this partial file."),
                      QStringLiteral("errorServer"), true};
    // Here a 206 arrives for the changed file. The engine must notice the new ETag on that answer
    // and refuse, with a different message and no error key.
    QTest::newRow("changed source ignores If-Range and sends 206")
        << ignoringIfRange(changedResource)
        << RunOutcome{QStringLiteral("state"), QStringLiteral("Remote file changed; resume refused."), {}, true};
}

void HttpAdapterTest::resumeAfterShortBodyChecksTheSource()
{
    QFETCH(FaultHandler, secondRun);
    QFETCH(RunOutcome, expected);

    FaultServer &server = m_servers.plain();
    // 8000 of 20000 bytes then a close: a short-body failure that leaves 8000 bytes to resume
    // from.
    server.on(QStringLiteral("/file"), servedThen([](FaultReply &reply) {
                  reply.deliver = 8000;
                  reply.ending = FaultReply::Ending::close;
              }));
    TempFolder folder;
    const QString target = folder.filePath(QStringLiteral("file.bin"));
    const QString partial = target + SideFile::partial;
    const TaskPtr task = makeTask(server.url(QStringLiteral("/file")), target);
    HttpAdapter engine(settings());

    const RunOutcome first = outcomeOf(engine.download(task, ignoreProgress));
    QCOMPARE(first.message, QStringLiteral("Downloaded size differs from source size."));
    QCOMPARE(fileBytes(partial), resource.body.left(8000));
    // The ETag from the cut-short answer is already stored in the task, so the second run can send
    // it as If-Range.
    QCOMPARE(task->etag, std::optional<QString>(QString::fromLatin1(*resource.etag)));

    // Every row's second run goes to the same URL and differs only in how the server now answers.
    server.on(QStringLiteral("/file"), secondRun);
    const RunOutcome second = outcomeOf(engine.download(task, ignoreProgress));
    QCOMPARE(second.kind, expected.kind);
    QCOMPARE(second.resumeRefused, expected.resumeRefused);
    QCOMPARE(second.message, expected.message);
    if (!expected.errorKey.isEmpty())
        QCOMPARE(second.errorKey, expected.errorKey);

    const QList<RecordedRequest> requests = server.requestsFor(QStringLiteral("/file"));
    QVERIFY(!requests.isEmpty());
    // In every row the resume request is the same, so only the server's answer decides the
    // outcome.
    QCOMPARE(shown(requests.last().header("Range")), QByteArray("bytes=8000-"));
    QCOMPARE(shown(requests.last().header("If-Range")), *resource.etag);
    if (expected.kind.isEmpty()) {
        QCOMPARE(fileBytes(target), resource.body);
        QVERIFY(!QFile::exists(partial));
    } else {
        // Nothing of the changed file mixes into what the first run kept.
        QCOMPARE(fileBytes(partial), resource.body.left(8000));
        QVERIFY(!QFile::exists(target));
    }
}

// A server that ignores If-Range answers 206 for whatever it holds now. What it holds must be
// the file the partial data came from: the same ETag, or without one the same Last-Modified,
// and in any case the same total size.
void HttpAdapterTest::resumeRefusesAnotherSizeOrDate_data()
{
    QTest::addColumn<ServedResource>("before");
    QTest::addColumn<ServedResource>("after");
    QTest::addColumn<bool>("refused");

    // The same bytes as resource. longer adds 5000 bytes for 25000 in total, so a 206 from it
    // reports a total size other than 20000.
    const QByteArray body = patternedBytes(0, 20000);
    const QByteArray longer = body + patternedBytes(2, 5000);
    const QByteArray tuesday = "Tue, 01 Apr 2025 10:00:00 GMT";
    const QByteArray wednesday = "Wed, 02 Apr 2025 10:00:00 GMT";
    // The ETag matches but the total grows from 20000 to 25000, so the engine must refuse on size
    // alone.
    QTest::newRow("same ETag, larger file") << ServedResource{body, "\"v1\"", {}} << ServedResource{longer, "\"v1\"", {}} << true;
    QTest::newRow("no ETag, another Last-Modified")
        << ServedResource{body, {}, tuesday} << ServedResource{body, {}, wednesday} << true;
    // With no ETag, an equal Last-Modified and size are enough, so this resume completes.
    QTest::newRow("no ETag, same Last-Modified") << ServedResource{body, {}, tuesday} << ServedResource{body, {}, tuesday}
                                                 << false;
    QTest::newRow("no validators, larger file") << ServedResource{body, {}, {}} << ServedResource{longer, {}, {}} << true;
    // With no validators at all, only the total size is compared, and equal sizes let the resume
    // go ahead.
    QTest::newRow("no validators, same size") << ServedResource{body, {}, {}} << ServedResource{body, {}, {}} << false;
}

void HttpAdapterTest::resumeRefusesAnotherSizeOrDate()
{
    QFETCH(ServedResource, before);
    QFETCH(ServedResource, after);
    QFETCH(bool, refused);

    FaultServer &server = m_servers.plain();
    // The first run takes 8000 bytes of before and then loses the connection, leaving a partial
    // file and whichever validators before had.
    server.on(QStringLiteral("/file"), serveThen(before, [](FaultReply &reply) {
                  reply.deliver = 8000;
                  reply.ending = FaultReply::Ending::close;
              }));
    TempFolder folder;
    const QString target = folder.filePath(QStringLiteral("file.bin"));
    const QString partial = target + SideFile::partial;
    const TaskPtr task = makeTask(server.url(QStringLiteral("/file")), target);
    HttpAdapter engine(settings());
    QCOMPARE(outcomeOf(engine.download(task, ignoreProgress)).message,
             QStringLiteral("Downloaded size differs from source size."));

    // The second server answers 206 from byte 8000 of after, whether or not after is the same
    // file.
    server.on(QStringLiteral("/file"), ignoringIfRange(after));
    const RunOutcome second = outcomeOf(engine.download(task, ignoreProgress));
    // A refused resume must leave before's 8000 bytes untouched and create no target.
    if (refused) {
        QCOMPARE(second.message, QStringLiteral("Remote file changed; resume refused."));
        QCOMPARE(fileBytes(partial), before.body.left(8000));
        QVERIFY(!QFile::exists(target));
    } else {
        QCOMPARE(second.kind, QString());
        // In the accepted rows before and after hold the same bytes, so before's first 8000 bytes
        // joined to after's rest make up after's body.
        QCOMPARE(fileBytes(target), after.body);
    }
}

void HttpAdapterTest::sixteenConcurrentRunsToOneServerComplete_data()
{
    // This reuses the same two rows, one per scheme, so the tls column is fetched in the same way.
    pauseKeepsReceivedBytesAndResumes_data();
}

void HttpAdapterTest::sixteenConcurrentRunsToOneServerComplete()
{
    QFETCH(bool, tls);
    FaultServer &server = this->server(tls);
    // Each body takes about twice the timeout to arrive, so a request that had to wait for
    // another's connection would time out before it got any of its own.
    server.on(QStringLiteral("/file"), servedThen([](FaultReply &reply) {
                  // 1000 bytes every 100 ms takes 20 intervals for 20000 bytes, about 2 s, against
                  // the 1 s timeout.
                  reply.paceBytes = 1000;
                  reply.paceInterval = 100ms;
              }));
    // As many connections to one server as eight segmented downloads use.
    constexpr int runs = 16;
    // The engine is built from this copy, and it is kept here so the test can ask its pool about
    // lanes and busy slots afterwards.
    const HttpClientSettings settings = this->settings();
    HttpAdapter engine(settings);
    TempFolder folder;

    QList<TaskPtr> tasks;
    std::vector<QCoro::Task<>> running;
    // All sixteen coroutines start before any is awaited, so their requests overlap, and a request
    // queued behind another connection would time out.
    for (int i = 0; i < runs; ++i) {
        const TaskPtr task = makeTask(server.url(QStringLiteral("/file")), folder.filePath(QStringLiteral("%1.bin").arg(i)));
        // Distinct ids keep the runs apart inside the one engine.
        task->id = QStringLiteral("task-%1").arg(i);
        tasks.append(task);
        running.push_back(engine.download(task, ignoreProgress));
    }
    for (int i = 0; i < runs; ++i) {
        // Awaiting in index order does not serialise the runs, because they all started in the
        // loop above.
        const RunOutcome outcome = outcomeOf(std::move(running[size_t(i)]));
        QVERIFY2(outcome.kind.isEmpty(), qPrintable(QStringLiteral("run %1: %2 %3").arg(i).arg(outcome.kind, outcome.message)));
        QCOMPARE(fileBytes(tasks[i]->targetPath), resource.body);
    }
    // Exactly sixteen requests: one per run, none repeated after a timeout.
    QCOMPARE(server.requestsFor(QStringLiteral("/file")).size(), runs);
    // All sixteen were on the wire at once, six to a lane; every slot is free again.
    QCOMPARE(settings.pool->laneCount(), 3);
    QCOMPARE(settings.pool->busyCount(), 0);
}

// A main without a GUI application, enough for sockets and timers. The moc include is needed
// because the Q_OBJECT class is declared in this source file.
QTEST_GUILESS_MAIN(HttpAdapterTest)
#include "tst_http_adapter.moc"
