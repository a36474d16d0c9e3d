/*
 * Runs the Metalink engine end to end over real sockets, with the segmented HTTP engine behind it.
 * Descriptors are built in this file and served by nginx or by the loopback fault servers. Each
 * Case row drives one download, then checks the outcome, the chosen mirror, the task's checksum
 * fields, the files left in the folder and the Range headers every logged mirror received.
 * initTestCase starts the servers and writes the shared files once. init records where this test's
 * nginx log entries begin and clears the fault servers' requests, and cleanup requires every
 * request to ask for identity encoding. Three further tests pause inside the transfer, during a
 * probe and during the last probe, and then resume.
 */
#include "store/download_task.h"
#include "fault_replies.h"
#include "fault_server.h"
#include "loopback_servers.h"
#include "metalink_adapter.h"
#include "nginx_fixture.h"
#include "patterned_data.h"
#include "run_outcome.h"
#include "files/side_files.h"
#include "smart_http_adapter.h"
#include "temp_folder.h"

#include <QCryptographicHash>
#include <QTcpServer>
#include <QtTest>

#include <memory>

using namespace std::chrono_literals;

namespace {

// Small: the segmented engine hands it to the single stream.
const QByteArray payload = patternedBytes(0, 300000);
// Equal to the segmented engine's threshold, so this file is split into ranges rather than handed
// to the single stream, as the two ranged requests expected in the large-file rows show.
constexpr qint64 largeSize = SmartHttpAdapter::segmentedThreshold;
// Runs at full speed for its first pacedFastBytes, then for seconds, so a pause lands
// mid-transfer; still small enough for the single stream.
constexpr qint64 pacedSize = NginxServer::pacedFastBytes + 8 * 1024 * 1024;

// Both nginx and the TLS server serve descriptors at this one path; descriptors() counts requests
// for it to prove a single fetch, or none when a row gives its own source.
const QString descriptorPath = QStringLiteral("/ml/file.meta4");

// QCryptographicHash::toHex yields lower-case hex, so upper-case digests in the rows are made by
// an explicit toUpper.
QString hexDigest(const QByteArray &bytes, QCryptographicHash::Algorithm algorithm)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, algorithm).toHex());
}

QString sha256Of(const QByteArray &bytes)
{
    return hexDigest(bytes, QCryptographicHash::Sha256);
}

// The fixed id matters: the pause tests call engine.pause with task->id, which must name the task
// the engine is running. Checksum fields are left unset so a row can preset them.
TaskPtr makeTask(const QString &source, const QString &targetPath)
{
    auto task = std::make_shared<DownloadTask>();
    task->id = QStringLiteral("metalink-task");
    task->source = source;
    task->targetPath = targetPath;
    task->protocol = QStringLiteral("metalink");
    return task;
}

// Progress callback for runs whose reports are not inspected.
void ignoreProgress(DownloadTask &) {}

// Only regular files, sorted by name: a successful run must leave just the target, with no side
// files beside it.
QStringList filesIn(const TempFolder &folder)
{
    return QDir(folder.path()).entryList(QDir::Files | QDir::NoDotAndDotDot, QDir::Name);
}

QStringList sorted(QStringList list)
{
    list.sort();
    return list;
}

// HTML escaping also suits XML text and attribute values, so odd hash types and digests still give
// well-formed XML; metalink3 wraps its URLs in CDATA instead.
QByteArray escaped(const QString &text)
{
    return text.toHtmlEscaped().toUtf8();
}

// A mirror line of a descriptor: the mirror's name in this test and its priority attribute
// (absent: none).
struct Listed
{
    // Key into mirror(); a name it does not know aborts the test.
    QString mirror;
    std::optional<QString> priority{};
};

using Hashes = QList<std::pair<QString, QString>>;

// Version 4 (RFC 5854) as publishers write it; `prefix` puts every element in the namespace
// under a prefix instead of the default namespace. Piece hashes and a metaurl are there to be
// ignored.
// A Metalink 4 descriptor of one file "file.bin" of `size` bytes (the payload's, unless given).
QByteArray metalink4(const QList<std::pair<QString, QString>> &urls, const Hashes &hashes, const QString &prefix = {},
                     qint64 size = payload.size())
{
    // With prefix "ml", p becomes "ml:" and the root is written as <ml:metalink xmlns:ml="...">;
    // with no prefix every element sits in the default namespace.
    const QByteArray p = prefix.isEmpty() ? QByteArray() : prefix.toUtf8() + ':';
    const QByteArray declaration = prefix.isEmpty() ? QByteArray("xmlns") : "xmlns:" + prefix.toUtf8();
    QByteArray text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<" + p + "metalink " + declaration +
                      "=\"urn:ietf:params:xml:ns:metalink\">\n  <" + p + "published>2025-04-01T10:00:00Z</" + p +
                      "published>\n  <" + p + "file name=\"file.bin\">\n    <" + p + "size>" +
                      QByteArray::number(size) + "</" + p + "size>\n";
    // Hashes are written in the given order, so rows can test whether the engine picks by name
    // rather than by position.
    for (const auto &[type, hex] : hashes)
        text += "    <" + p + "hash type=\"" + escaped(type) + "\">" + escaped(hex) + "</" + p + "hash>\n";
    // The piece hash is a fixed value unrelated to the payload, so a run can only verify against
    // the file-level hash.
    text += "    <" + p + "pieces length=\"262144\" type=\"sha-256\"><" + p + "hash>" + sha256Of("piece").toUtf8() +
            "</" + p + "hash></" + p + "pieces>\n";
    // The attributes string is either empty or starts with a space, as urls() builds it, and sits
    // after the fixed location attribute.
    for (const auto &[attributes, url] : urls)
        text += "    <" + p + "url location=\"de\"" + attributes.toUtf8() + ">" + escaped(url) + "</" + p + "url>\n";
    text += "    <" + p + "metaurl mediatype=\"torrent\">http://127.0.0.1:9/file.torrent</" + p + "metaurl>\n";
    text += "  </" + p + "file>\n</" + p + "metalink>\n";
    return text;
}

// Version 3 as publishers wrote it: a files list, verification hashes named "sha1" and
// "sha256" (not the names this engine knows), and a preference (not a priority) per URL.
QByteArray metalink3(const QList<std::pair<QString, QString>> &urls, const Hashes &hashes)
{
    // A version 3 descriptor declaring its own namespace and a static type, with the size always
    // taken from the payload.
    QByteArray text = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                      "<metalink version=\"3.0\" xmlns=\"http://www.metalinker.org/\" type=\"static\">\n"
                      "  <files>\n    <file name=\"file.bin\">\n      <size>" +
                      QByteArray::number(payload.size()) + "</size>\n      <verification>\n";
    for (const auto &[type, hex] : hashes)
        text += "        <hash type=\"" + escaped(type) + "\">" + escaped(hex) + "</hash>\n";
    text += "      </verification>\n      <resources>\n";
    for (const auto &[attributes, url] : urls)
        text += "        <url type=\"http\"" + attributes.toUtf8() + "><![CDATA[" + url.toUtf8() + "]]></url>\n";
    text += "      </resources>\n    </file>\n  </files>\n</metalink>\n";
    return text;
}

// One row of descriptors(). The defaults describe a descriptor served by nginx whose run succeeds
// with the payload, chooses nothing in particular and leaves the checksum fields unset.
struct Case
{
    // Written to nginx, or served by the TLS server, before the run; stays empty for rows whose
    // source fails before any descriptor is read.
    QByteArray descriptor{};
    // Who serves the descriptor at descriptorPath: "nginx" (http) or "tls" (https, our
    // server). A given source replaces that.
    QString servedBy = QStringLiteral("nginx");
    // Replaces the URL of the served descriptor; the row is then checked to cause no request for
    // descriptorPath on nginx.
    std::optional<QString> source{};
    // Preset on the task before the run; the "keeps it" row expects these values to survive a
    // descriptor that names another digest.
    std::optional<QString> taskAlgorithm{};
    std::optional<QString> taskDigest{};

    // Empty kind: the run completes and the target holds `content`.
    RunOutcome expected{};
    // Compared with the target's bytes and with bytesDownloaded when the run succeeds.
    QByteArray content = payload;
    // The mirror chosen, by name; empty: none.
    QString chosen{};
    // Expected task checksum fields after the run; nullopt means the engine must leave them unset.
    std::optional<QString> algorithm{};
    std::optional<QString> digest{};
    // Range headers ("-" for none) each mirror received, in any order; mirrors not named
    // received nothing.
    QMap<QString, QStringList> ranges{};
    // What a failed run leaves beside the target.
    std::optional<QByteArray> partialAfter{};
};

// The requests a mirror sees when it is probed and then carries a small file: our probe, the
// segmented engine's probe, and the single stream.
const QStringList probedAndFetched{"-", "bytes=0-0", "bytes=0-0"};
// Only our own probe, made when a mirror is not taken: it answered with an error, a size mismatch,
// or an unsafe redirect.
const QStringList probedOnly{"bytes=0-0"};

} // namespace

// Lets QFETCH carry a whole Case through QVariant.
Q_DECLARE_METATYPE(Case)

// The Metalink engine with the segmented HTTP engine behind it, on descriptors written here,
// served over HTTP by nginx and over HTTPS by our own server, with mirrors that are dead,
// missing, ignore ranges, redirect, or present an unknown certificate.
class MetalinkAdapterTest : public QObject
{
    Q_OBJECT

private:
    // Every adapter in these tests is built from the same loopback server settings, so each engine
    // in a pair behaves alike.
    HttpClientSettings settings() const { return m_servers.clientSettings(5s); }

    // A mirror as the test sees it: its URL in a descriptor and where its requests can be read
    // back.
    struct Mirror
    {
        QUrl url;
        // Where its requests are logged: one of our servers, or nginx when null.
        FaultServer *server = nullptr;
        // False for mirrors that can log nothing (a port with no listener, an ftp URL); the final
        // Range check in descriptors() skips them.
        bool logged = true;
    };

    // Maps a test name to its URL and log source. Nginx mirrors return a null server, so rangesAt
    // reads nginx's access log for them.
    Mirror mirror(const QString &name) const
    {
        if (name == QLatin1String("dead"))
            return {QUrl(QStringLiteral("http://127.0.0.1:%1/ml/file.bin").arg(m_deadPort)), nullptr, false};
        if (name == QLatin1String("ftp"))
            return {QUrl(QStringLiteral("ftp://127.0.0.1/ml/file.bin")), nullptr, false};
        if (name == QLatin1String("nginx"))
            return {m_nginx->url(QStringLiteral("/ml/file.bin"))};
        if (name == QLatin1String("nginx large"))
            return {m_nginx->url(QStringLiteral("/ml/large.bin"))};
        if (name == QLatin1String("nginx 404"))
            return {m_nginx->url(QStringLiteral("/ml/missing.bin"))};
        if (name == QLatin1String("nginx without ranges"))
            return {m_nginx->url(QStringLiteral("/noranges/ml/file.bin"))};
        if (name == QLatin1String("https"))
            return {m_servers.tls().url(QStringLiteral("/ml/file.bin")), &m_servers.tls()};
        if (name == QLatin1String("https 404"))
            return {m_servers.tls().url(QStringLiteral("/ml/missing.bin")), &m_servers.tls()};
        // This path redirects to the plain "http landing" mirror, as registered in initTestCase.
        if (name == QLatin1String("https to http"))
            return {m_servers.tls().url(QStringLiteral("/ml/downgrade.bin")), &m_servers.tls()};
        if (name == QLatin1String("http landing"))
            return {m_servers.plain().url(QStringLiteral("/ml/landing.bin")), &m_servers.plain()};
        // Same path and payload as "https", but on the server whose certificate comes from an
        // unknown authority.
        if (name == QLatin1String("unknown CA"))
            return {m_servers.unknownCa().url(QStringLiteral("/ml/file.bin")), &m_servers.unknownCa()};
        qFatal("no mirror named %s", qPrintable(name));
    }

    // Must hold every name mirror() accepts, or the final check in descriptors() misses that
    // mirror's requests.
    QStringList mirrorNames() const
    {
        return {"dead", "ftp", "nginx", "nginx large", "nginx 404", "nginx without ranges", "https", "https 404",
                "https to http", "http landing", "unknown CA"};
    }

    // (attributes, URL) pairs for a descriptor; v3 takes a preference in place of a priority.
    QList<std::pair<QString, QString>> urls(const QList<Listed> &listed, const QString &attribute = "priority") const
    {
        QList<std::pair<QString, QString>> result;
        for (const Listed &entry : listed) {
            // For example {"nginx", "2"} gives attributes ` priority="2"` and the nginx file URL;
            // v3 rows pass "preference" as the attribute name.
            const QString attributes =
                entry.priority ? QStringLiteral(" %1=\"%2\"").arg(attribute, *entry.priority) : QString();
            result.append({attributes, mirror(entry.mirror).url.toString()});
        }
        return result;
    }

    // Range headers of the requests a mirror received during this test, sorted.
    QStringList rangesAt(const QString &name) const
    {
        // Fault servers were cleared in init, so their whole request list belongs to this test;
        // nginx's log is cumulative and is read from m_nginxLogStart.
        const Mirror at = mirror(name);
        QStringList ranges;
        if (at.server) {
            for (const RecordedRequest &request : at.server->requestsFor(at.url.path()))
                ranges << QString::fromLatin1(request.header("Range").value_or("-"));
        } else {
            const QList<NginxAccess> log = m_nginx->accessLog();
            for (qsizetype i = m_nginxLogStart; i < log.size(); ++i) {
                if (log[i].path == at.url.path())
                    ranges << log[i].range.value_or(QStringLiteral("-"));
            }
        }
        // Sorted because the rows give each mirror's ranges in any order.
        return sorted(ranges);
    }

    // Counts only this test's nginx requests for one path.
    qsizetype nginxRequestsFor(const QString &path) const
    {
        const QList<NginxAccess> log = m_nginx->accessLog();
        return std::count_if(log.begin() + m_nginxLogStart, log.end(), [&](const NginxAccess &e) { return e.path == path; });
    }

    LoopbackServers m_servers;
    std::unique_ptr<NginxServer> m_nginx;
    // Port of a closed listener, for the dead mirror and the unreachable descriptor server.
    quint16 m_deadPort = 0;
    QByteArray m_large;
    // Size of nginx's access log when the current test began; set in init.
    qsizetype m_nginxLogStart = 0;

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void descriptors_data();
    void descriptors();
    void pausedTransferResumesWithoutTheDescriptor();
    void pauseDuringProbeStopsBeforeTheTransfer();
    void pauseDuringTheLastProbeEndsPaused();
};

void MetalinkAdapterTest::initTestCase()
{
    // Everything the tests need starts here once; a failed start stops the test case with the
    // server's own error text.
    QVERIFY2(m_servers.start(), qPrintable(m_servers.errorString()));
    m_nginx = std::make_unique<NginxServer>();
    QVERIFY2(m_nginx->start(), qPrintable(m_nginx->errorString()));
    // A port that was free a moment ago and has no listener now.
    QTcpServer vacated;
    // Listening on LocalHost yields a free port number, which is kept after the listener closes.
    QVERIFY(vacated.listen(QHostAddress::LocalHost));
    m_deadPort = vacated.serverPort();
    vacated.close();

    // Seeded differently from the payload, so the two files never share content.
    m_large = patternedBytes(7, largeSize);
    QVERIFY(writeFileBytes(m_nginx->documentPath(QStringLiteral("/ml/file.bin")), payload));
    // The same payload under the /noranges prefix, which the "nginx without ranges" mirror points
    // at.
    QVERIFY(writeFileBytes(m_nginx->documentPath(QStringLiteral("/noranges/ml/file.bin")), payload));
    QVERIFY(writeFileBytes(m_nginx->documentPath(QStringLiteral("/ml/large.bin")), m_large));
    // Under the /paced prefix, the only file pausedTransferResumesWithoutTheDescriptor downloads.
    QVERIFY(writePatternedFile(m_nginx->documentPath(QStringLiteral("/paced/ml/big.bin")), pacedSize));
    // Both TLS servers answer the same path with the same payload and validator, so the "unknown
    // CA" mirror differs from "https" only in its certificate.
    for (FaultServer *server : {&m_servers.tls(), &m_servers.unknownCa()})
        server->on(QStringLiteral("/ml/file.bin"), serve({payload, "\"m1\"", {}}));
    m_servers.plain().on(QStringLiteral("/ml/landing.bin"), serve({payload, {}, {}}));
    // The redirect target is looked up at request time, through mirror().
    m_servers.tls().on(QStringLiteral("/ml/downgrade.bin"), [this](const RecordedRequest &) {
        return redirectTo(mirror(QStringLiteral("http landing")).url);
    });
    // Sends a descriptor request over HTTPS to nginx's plain-HTTP descriptor; the row using it
    // expects refusal and no nginx request for descriptorPath.
    m_servers.tls().on(QStringLiteral("/ml/redirected.meta4"),
              [this](const RecordedRequest &) { return redirectTo(m_nginx->url(descriptorPath)); });
}

void MetalinkAdapterTest::init()
{
    // nginx's log cannot be cleared, so each test remembers where its own entries begin; the fault
    // servers are cleared instead.
    m_nginxLogStart = m_nginx->accessLog().size();
    for (FaultServer *server : m_servers.all())
        server->clearRequests();
}

void MetalinkAdapterTest::cleanup()
{
    // Checks every request of every server, and the whole nginx log, not only this test's entries.
    // A missing header is shown as "<absent>" so the failure reads clearly.
    for (const FaultServer *server : m_servers.all()) {
        for (const RecordedRequest &request : server->requests())
            QCOMPARE(request.header("Accept-Encoding").value_or("<absent>"), QByteArray("identity"));
    }
    for (const NginxAccess &entry : m_nginx->accessLog())
        QCOMPARE(entry.acceptEncoding.value_or(QStringLiteral("<absent>")), QStringLiteral("identity"));
}

void MetalinkAdapterTest::descriptors_data()
{
    // A single column holding the whole row, fetched by QFETCH in descriptors().
    QTest::addColumn<Case>("row");

    const QString md5 = hexDigest(payload, QCryptographicHash::Md5);
    const QString sha1 = hexDigest(payload, QCryptographicHash::Sha1);
    const QString sha256 = sha256Of(payload);
    const QString sha512 = hexDigest(payload, QCryptographicHash::Sha512);
    // A well-formed SHA-256 digest that cannot match the payload.
    const QString wrongSha256 = sha256Of(payload + '!');
    // A refusal of kind "state"; an empty key is not compared, because descriptors() checks
    // message and key only when they are non-empty.
    const auto state = [](const char *message, const char *key = "") {
        return RunOutcome{QStringLiteral("state"), QString::fromLatin1(message), QString::fromLatin1(key)};
    };
    const Hashes allFour{{"md5", md5}, {"sha-1", sha1}, {"sha-256", sha256}, {"sha-512", sha512}};
    // Served over HTTPS in one row and over HTTP in another, to show that the scheme alone decides
    // whether http mirrors count.
    const QByteArray onlyHttpMirrors = metalink4(urls({{"nginx 404", "1"}, {"nginx", "2"}}), allFour);
    const QByteArray justNginx = metalink4(urls({{"nginx"}}), {{"sha-256", sha256}});

    // Exactly at the limit: the same descriptor, padded inside a comment.
    QByteArray atLimit = justNginx;
    // The 8 bytes are "<!--" (4), "-->" (3) and the newline (1), so the padded descriptor lands
    // exactly on descriptorLimit; the comment sits before the root element, so the document stays
    // valid.
    atLimit.insert(atLimit.indexOf("<metalink"), "<!--" + QByteArray(MetalinkAdapter::descriptorLimit - atLimit.size() - 8, 'x') + "-->\n");
    QVERIFY(atLimit.size() == MetalinkAdapter::descriptorLimit);
    QByteArray overLimit = atLimit;
    // One more x inside the comment makes the descriptor one byte over the limit.
    overLimit.insert(overLimit.indexOf("-->"), 'x');

    // Rows without chosen expect resolvedSource unset; rows without ranges expect every logged
    // mirror to have received nothing.
    const QList<std::pair<const char *, Case>> cases{
        // Mirror choice and digest choice, downloads verified by the segmented engine.
        {"v4 with a prefix: dead and 404 passed over, 200 without ranges taken",
         {.descriptor = metalink4(urls({{"nginx"}, {"nginx without ranges", "3"}, {"dead", "1"}, {"nginx 404", "2"}}),
                                  {{"md5", md5}, {"sha-1", sha1}, {"sha-256", sha256}}, "ml"),
          .chosen = "nginx without ranges", .algorithm = "sha-256", .digest = sha256,
          .ranges = {{"nginx 404", probedOnly}, {"nginx without ranges", probedAndFetched}}}},
        {"v4: priorities 2, missing, 1 probed from 1; short sha-256 gives sha-512",
         {.descriptor = metalink4(urls({{"nginx", "2"}, {"nginx without ranges"}, {"nginx 404", "1"}}),
                                  {{"sha-256", sha256.left(63)}, {"md5", md5}, {"sha-512", sha512}}),
          .chosen = "nginx", .algorithm = "sha-512", .digest = sha512,
          .ranges = {{"nginx 404", probedOnly}, {"nginx", probedAndFetched}}}},
        {"v4: priority not a number counts as missing; type in capitals, non-hex sha-256 gives sha-1",
         {.descriptor = metalink4(urls({{"nginx", "first"}, {"nginx 404", "999998"}}),
                                  {{"SHA-256", QString(64, QLatin1Char('z'))}, {"SHA-1", sha1.toUpper()}, {"md5", md5}}),
          .chosen = "nginx", .algorithm = "sha-1", .digest = sha1.toUpper(),
          .ranges = {{"nginx 404", probedOnly}, {"nginx", probedAndFetched}}}},
        {"v3: document order, preference ignored; only md5 is a known name",
         {.descriptor = metalink3(urls({{"dead", "50"}, {"nginx", "10"}, {"nginx 404", "100"}}, "preference"),
                                  {{"sha1", sha1}, {"sha256", sha256}, {"md5", md5}}),
          .chosen = "nginx", .algorithm = "md5", .digest = md5, .ranges = {{"nginx", probedAndFetched}}}},
        {"task with its own checksum keeps it",
         {.descriptor = metalink4(urls({{"nginx"}}), {{"sha-256", wrongSha256}}), .taskAlgorithm = "sha256",
          .taskDigest = sha256, .chosen = "nginx", .algorithm = "sha256", .digest = sha256,
          .ranges = {{"nginx", probedAndFetched}}}},
        {"no usable digest: no checksum",
         {.descriptor = metalink4(urls({{"nginx"}}), {{"sha-384", sha256}, {"md5", md5.left(31)}}), .chosen = "nginx",
          .ranges = {{"nginx", probedAndFetched}}}},
        {"32 MiB over two ranges, digest verified",
         {.descriptor = metalink4(urls({{"nginx large"}}), {{"sha-256", sha256Of(m_large)}}, {}, m_large.size()),
          .content = m_large,
          .chosen = "nginx large", .algorithm = "sha-256", .digest = sha256Of(m_large),
          .ranges = {{"nginx large", {"bytes=0-0", "bytes=0-0", "bytes=0-16777215", "bytes=16777216-33554431"}}}}},
        {"32 MiB over two ranges, wrong digest",
         {.descriptor = metalink4(urls({{"nginx large"}}), {{"sha-256", wrongSha256}}, {}, m_large.size()),
          .expected = state("Checksum mismatch; partial file retained.", "errorChecksum"), .chosen = "nginx large",
          .algorithm = "sha-256", .digest = wrongSha256,
          .ranges = {{"nginx large", {"bytes=0-0", "bytes=0-0", "bytes=0-16777215", "bytes=16777216-33554431"}}},
          .partialAfter = m_large}},
        // A small file goes to the single-stream engine, which words its mismatch its own way.
        {"small file, wrong digest",
         {.descriptor = metalink4(urls({{"nginx"}}), {{"sha-256", wrongSha256}}),
          .expected = state("Checksum mismatch; partial file retained for inspection.", "errorChecksum"),
          .chosen = "nginx", .algorithm = "sha-256", .digest = wrongSha256, .ranges = {{"nginx", probedAndFetched}},
          .partialAfter = payload}},

        // HTTPS: only https mirrors, each probed with the trusted test CA.
        {"https descriptor: http mirror skipped unprobed, https 404 passed over",
         {.descriptor = metalink4(urls({{"nginx", "1"}, {"https 404", "2"}, {"https", "3"}}), allFour),
          .servedBy = "tls", .chosen = "https", .algorithm = "sha-256", .digest = sha256,
          .ranges = {{"https 404", probedOnly}, {"https", probedAndFetched}}}},
        {"https mirror redirecting to http is unavailable",
         {.descriptor = metalink4(urls({{"https to http", "1"}, {"https", "2"}}), allFour), .servedBy = "tls",
          .chosen = "https", .algorithm = "sha-256", .digest = sha256,
          .ranges = {{"https to http", probedOnly}, {"https", probedAndFetched}}}},
        {"https descriptor with only http mirrors",
         {.descriptor = onlyHttpMirrors, .servedBy = "tls",
          .expected = state("No available secure Metalink mirror.", "errorNoSource")}},
        {"the same descriptor over http",
         {.descriptor = onlyHttpMirrors, .chosen = "nginx", .algorithm = "sha-256", .digest = sha256,
          .ranges = {{"nginx 404", probedOnly}, {"nginx", probedAndFetched}}}},
        {"mirror with a certificate from an unknown CA",
         {.descriptor = metalink4(urls({{"unknown CA", "1"}, {"nginx", "2"}}), allFour),
          .expected = {QStringLiteral("tls"), {}, QStringLiteral("errorTls")}}},

        // The descriptor itself.
        {"descriptor of exactly 1 MiB",
         {.descriptor = atLimit, .chosen = "nginx", .algorithm = "sha-256", .digest = sha256,
          .ranges = {{"nginx", probedAndFetched}}}},
        {"descriptor of 1 MiB and a byte", {.descriptor = overLimit, .expected = state("Metalink descriptor exceeds 1 MiB.")}},
        {"document type declaration",
         {.descriptor = QByteArray(justNginx).replace("<metalink", "<!DOCTYPE metalink [<!ENTITY x \"y\">]>\n<metalink"),
          .expected = state("Metalink DTD is not allowed.")}},
        {"document type declaration in lower case",
         {.descriptor = QByteArray(justNginx).replace("<metalink", "<!doctype metalink>\n<metalink"),
          .expected = state("Metalink DTD is not allowed.")}},
        {"descriptor not found",
         {.source = m_nginx->url(QStringLiteral("/ml/none.meta4")).toString(),
          .expected = {QStringLiteral("http"), QStringLiteral("Metalink HTTP 404"), QStringLiteral("errorServer")}}},
        {"https descriptor redirected to http",
         {.descriptor = justNginx, .source = m_servers.tls().url(QStringLiteral("/ml/redirected.meta4")).toString(),
          .expected = state("HTTPS to HTTP Metalink redirect refused.")}},
        {"descriptor server not answering",
         {.source = QStringLiteral("http://127.0.0.1:%1/ml/file.meta4").arg(m_deadPort),
          .expected = {QStringLiteral("network"), {}, QStringLiteral("errorNetwork")}}},
        {"descriptor over ftp",
         {.source = "ftp://127.0.0.1/ml/file.meta4", .expected = state("Metalink descriptor must use HTTP or HTTPS.")}},
        {"source that is not a URL", {.source = "http://exa mple.test/file.meta4", .expected = {QStringLiteral("format"), {}, {}}}},
        {"malformed XML", {.descriptor = justNginx.left(justNginx.size() - 12), .expected = {QStringLiteral("format"), {}, {}}}},
        {"not UTF-8", {.descriptor = QByteArray(justNginx).replace("file.bin\"", "file\xff.bin\""), .expected = {QStringLiteral("format"), {}, {}}}},
        {"two file elements",
         {.descriptor = QByteArray(justNginx).replace("</file>", "</file>\n  <file name=\"other.bin\"/>"),
          .expected = state("Metalink must describe exactly one file.")}},
        {"no file element",
         {.descriptor = "<?xml version=\"1.0\"?><metalink xmlns=\"urn:ietf:params:xml:ns:metalink\"/>",
          .expected = state("Metalink must describe exactly one file.")}},
        {"only ftp mirrors",
         {.descriptor = metalink4(urls({{"ftp", "1"}}), allFour), .expected = state("No HTTP or HTTPS mirror in Metalink.")}},
        {"a mirror holding a file of another size is passed over",
         {.descriptor = metalink4(urls({{"nginx large", "1"}, {"nginx", "2"}}), {}),
          .chosen = "nginx", .ranges = {{"nginx large", probedOnly}, {"nginx", probedAndFetched}}}},
        {"the only mirror holds a file of another size",
         {.descriptor = metalink4(urls({{"nginx"}}), {}, {}, payload.size() + 1),
          .expected = state("No available secure Metalink mirror.", "errorNoSource"), .ranges = {{"nginx", probedOnly}}}},
        {"every mirror dead or missing",
         {.descriptor = metalink4(urls({{"dead", "1"}, {"nginx 404", "2"}}), allFour),
          .expected = state("No available secure Metalink mirror.", "errorNoSource"), .ranges = {{"nginx 404", probedOnly}}}},
    };
    // Each row is tagged with its description, which QtTest prints on failure.
    for (const auto &[name, row] : cases)
        QTest::newRow(name) << row;
}

void MetalinkAdapterTest::descriptors()
{
    QFETCH(Case, row);

    // Placement of the descriptor: without a source, a "tls" row has the TLS server serve it and
    // the others write it to nginx. The https-redirect row has both a source and a descriptor, so
    // nginx holds justNginx at the path its redirect points to. A source with no descriptor writes
    // nothing.
    QString source = row.source.value_or(QString());
    if (!row.source && row.servedBy == QLatin1String("tls")) {
        // The TLS handler is registered again for each row, so it always serves this row's
        // descriptor.
        m_servers.tls().on(descriptorPath, serve({row.descriptor, {}, {}}));
        source = m_servers.tls().url(descriptorPath).toString();
    } else if (!row.source || !row.descriptor.isEmpty()) {
        QVERIFY(writeFileBytes(m_nginx->documentPath(descriptorPath), row.descriptor));
        if (!row.source)
            source = m_nginx->url(descriptorPath).toString();
    }

    TempFolder folder;
    const QString target = folder.filePath(QStringLiteral("file.bin"));
    const TaskPtr task = makeTask(source, target);
    task->checksumAlgorithm = row.taskAlgorithm;
    task->checksumExpected = row.taskDigest;
    std::optional<QString> firstReported;
    int reports = 0;
    // Records the source from the first report only, with the count making later reports a no-op.
    const auto progress = [&](DownloadTask &reported) {
        if (reports++ == 0)
            firstReported = reported.resolvedSource;
    };
    SmartHttpAdapter segmented(settings());
    MetalinkAdapter engine(segmented, settings());
    // An empty kind in the outcome means the run completed.
    const RunOutcome outcome = outcomeOf(engine.download(task, progress));

    // The kind is always compared and printed with the message on failure; message and key only
    // where the row names them.
    QVERIFY2(outcome.kind == row.expected.kind, qPrintable(outcome.kind + QStringLiteral(": ") + outcome.message));
    if (!row.expected.message.isEmpty())
        QCOMPARE(outcome.message, row.expected.message);
    if (!row.expected.errorKey.isEmpty())
        QCOMPARE(outcome.errorKey, row.expected.errorKey);

    // The expected source is the chosen mirror's URL string, or unset when the row names none.
    const std::optional<QString> chosen =
        row.chosen.isEmpty() ? std::nullopt : std::optional<QString>(mirror(row.chosen).url.toString());
    QCOMPARE(task->resolvedSource, chosen);
    QCOMPARE(task->checksumAlgorithm, row.algorithm);
    QCOMPARE(task->checksumExpected, row.digest);
    // The choice is reported before the transfer begins, so the controller stores it.
    if (chosen)
        QCOMPARE(firstReported, chosen);

    // A success leaves only the target, full length; a failure leaves no target, and the partial
    // side file holds partialAfter, which is empty for rows that set none.
    if (outcome.kind.isEmpty()) {
        QCOMPARE(fileBytes(target), row.content);
        QCOMPARE(filesIn(folder), QStringList{QStringLiteral("file.bin")});
        QCOMPARE(task->bytesDownloaded, qint64(row.content.size()));
    } else {
        QVERIFY(!QFile::exists(target));
        QCOMPARE(fileBytes(target + SideFile::partial), row.partialAfter.value_or(QByteArray()));
    }

    // One descriptor fetch (none where the source is refused or redirected away); probes in
    // priority order up to the first mirror that answers.
    if (row.source)
        QCOMPARE(nginxRequestsFor(descriptorPath), qsizetype(0));
    else
        QTRY_COMPARE(row.servedBy == QLatin1String("tls") ? m_servers.tls().requestsFor(descriptorPath).size()
                                                          : nginxRequestsFor(descriptorPath),
                     qsizetype(1));
    // QTRY_COMPARE retries until the log matches or its timeout passes, so entries logged after
    // the run ends still count. Mirrors absent from row.ranges must show an empty list.
    for (const QString &name : mirrorNames()) {
        if (mirror(name).logged)
            QTRY_COMPARE(rangesAt(name), sorted(row.ranges.value(name)));
    }
}

void MetalinkAdapterTest::pausedTransferResumesWithoutTheDescriptor()
{
    // A paced file: a pause from the first report inside the transfer lands well before the end.
    const QString path = QStringLiteral("/paced/ml/big.bin");
    // A local path in nginx's document tree, read directly to know the expected bytes and digest.
    const QString source = m_nginx->documentPath(path);
    const QByteArray content = fileBytes(source);
    const QString bigDescriptor = QStringLiteral("/ml/big.meta4");
    // One mirror without a priority, and the file's own SHA-256 as the only hash.
    QVERIFY(writeFileBytes(m_nginx->documentPath(bigDescriptor),
                           metalink4({{QString(), m_nginx->url(path).toString()}}, {{"sha-256", sha256Of(content)}}, {},
                                     content.size())));
    TempFolder folder;
    const QString target = folder.filePath(QStringLiteral("big.bin"));
    const TaskPtr task = makeTask(m_nginx->url(bigDescriptor).toString(), target);

    {
        SmartHttpAdapter segmented(settings());
        MetalinkAdapter engine(segmented, settings());
        // At the first report from inside the transfer.
        const auto pauseMidway = [&engine](DownloadTask &reported) {
            if (reported.bytesDownloaded > 0)
                engine.pause(reported.id);
        };
        // The engines live only in this block, so the resume below runs on new ones, as after a
        // restart.
        QCOMPARE(outcomeOf(engine.download(task, pauseMidway)).kind, QStringLiteral("paused"));
    }
    // The pause leaves the chosen mirror and the digest on the task, which is what lets the resume
    // skip the descriptor.
    QCOMPARE(task->resolvedSource, std::optional<QString>(m_nginx->url(path).toString()));
    QCOMPARE(task->checksumExpected, std::optional<QString>(sha256Of(content)));
    const qint64 kept = QFileInfo(target + SideFile::partial).size();
    // Some bytes were kept and the file is not complete, so the pause did land mid-transfer.
    QVERIFY2(kept > 0 && kept < pacedSize, qPrintable(QString::number(kept)));
    // Three requests, as for any mirror that is probed and then fetched: our probe, the segmented
    // engine's probe and the stream.
    QTRY_COMPARE(nginxRequestsFor(path), qsizetype(3));

    // As after a restart: new engines, the stored task.
    SmartHttpAdapter segmented(settings());
    MetalinkAdapter engine(segmented, settings());
    // The task still carries resolvedSource and checksumExpected from the first run.
    QCOMPARE(outcomeOf(engine.download(task, ignoreProgress)).kind, QString());
    QCOMPARE(fileSha256(target), sha256Of(content));
    QCOMPARE(filesIn(folder), QStringList{QStringLiteral("big.bin")});

    // One more request, the resumed stream; the descriptor was fetched only by the first run.
    QTRY_COMPARE(nginxRequestsFor(path), qsizetype(4));
    QCOMPARE(nginxRequestsFor(bigDescriptor), qsizetype(1));
    const QList<NginxAccess> transfer = m_nginx->accessLog(path);
    // The resumed stream asks for the rest of the file, from the number of bytes kept up to the
    // end.
    QCOMPARE(transfer.last().range, std::optional<QString>(QStringLiteral("bytes=%1-").arg(kept)));
}

void MetalinkAdapterTest::pauseDuringProbeStopsBeforeTheTransfer()
{
    // The first mirror's probe is interrupted by the pause and counts as unavailable; the
    // walk goes on, and the pause takes effect once a mirror is chosen, before any transfer.
    SmartHttpAdapter segmented(settings());
    MetalinkAdapter engine(segmented, settings());
    TempFolder folder;
    const QString target = folder.filePath(QStringLiteral("file.bin"));
    // Served by the plain fault server with a handler that pauses the task while answering the
    // probe.
    const QString pausingPath = QStringLiteral("/ml/pausing.bin");
    const TaskPtr task = makeTask(m_servers.plain().url(descriptorPath).toString(), target);
    // Priority 1 for the pausing mirror, so it is probed before nginx.
    m_servers.plain().on(descriptorPath, serve({metalink4({{QStringLiteral(" priority=\"1\""), m_servers.plain().url(pausingPath).toString()},
                                                  {QStringLiteral(" priority=\"2\""), mirror("nginx").url.toString()}},
                                                 {{"sha-256", sha256Of(payload)}}),
                                       {}, {}}));
    // The handler captures engine and task by reference; it is replaced right after the run.
    m_servers.plain().on(pausingPath, [&](const RecordedRequest &request) {
        engine.pause(task->id);
        return answerAsServer(request, {payload, {}, {}});
    });

    const RunOutcome outcome = outcomeOf(engine.download(task, ignoreProgress));
    // Restores a plain handler, so no request after this test can reach a handler whose captured
    // locals have been destroyed.
    m_servers.plain().on(pausingPath, serve({payload, {}, {}}));
    QCOMPARE(outcome.kind, QStringLiteral("paused"));
    QCOMPARE(task->resolvedSource, std::optional<QString>(mirror("nginx").url.toString()));
    QCOMPARE(task->checksumExpected, std::optional<QString>(sha256Of(payload)));
    // Nothing written, not even a partial file, because the pause took effect before the transfer.
    QCOMPARE(filesIn(folder), QStringList());
    // Only our probe reached nginx; the segmented probe and the stream never ran.
    QTRY_COMPARE(rangesAt("nginx"), probedOnly);

    // The second run goes to the stored mirror: the descriptor and the pausing mirror were each
    // requested only once, by the first run.
    QCOMPARE(outcomeOf(engine.download(task, ignoreProgress)).kind, QString());
    QCOMPARE(fileBytes(target), payload);
    QCOMPARE(m_servers.plain().requestsFor(descriptorPath).size(), qsizetype(1));
    QCOMPARE(m_servers.plain().requestsFor(pausingPath).size(), qsizetype(1));
    // Over both runs nginx saw our probe from the first and, from the second, the segmented probe
    // and the stream, which makes the usual probed-and-fetched pattern.
    QTRY_COMPARE(rangesAt("nginx"), probedAndFetched);
}

// The pause breaks the probe of the only mirror, so no mirror is found: the run still ends as
// paused, not as a descriptor without sources, and the next run starts the walk again.
void MetalinkAdapterTest::pauseDuringTheLastProbeEndsPaused()
{
    SmartHttpAdapter segmented(settings());
    MetalinkAdapter engine(segmented, settings());
    TempFolder folder;
    const QString target = folder.filePath(QStringLiteral("file.bin"));
    const QString pausingPath = QStringLiteral("/ml/only.bin");
    const TaskPtr task = makeTask(m_servers.plain().url(descriptorPath).toString(), target);
    m_servers.plain().on(descriptorPath,
                         serve({metalink4({{QString(), m_servers.plain().url(pausingPath).toString()}}, {}), {}, {}}));
    // The handler pauses the task and then answers without ever finishing the reply.
    m_servers.plain().on(pausingPath, [&](const RecordedRequest &request) {
        engine.pause(task->id);
        FaultReply reply = answerAsServer(request, {payload, {}, {}});
        reply.ending = FaultReply::Ending::stall; // the pause's forced close breaks it
        reply.deliver = 0;
        return reply;
    });

    const RunOutcome outcome = outcomeOf(engine.download(task, ignoreProgress));
    QCOMPARE(outcome.kind, QStringLiteral("paused"));
    // No mirror was chosen, so the task keeps no source and the next run must fetch the descriptor
    // again.
    QCOMPARE(task->resolvedSource, std::optional<QString>());
    QCOMPARE(filesIn(folder), QStringList());

    // The only mirror now answers normally, so the new walk finds it.
    m_servers.plain().on(pausingPath, serve({payload, {}, {}}));
    QCOMPARE(outcomeOf(engine.download(task, ignoreProgress)).kind, QString());
    QCOMPARE(fileBytes(target), payload);
    // Two fetches of the descriptor, one for each run, because the first run stored no source.
    QCOMPARE(m_servers.plain().requestsFor(descriptorPath).size(), qsizetype(2));
}

// No GUI is needed; the test runs on a core application event loop.
QTEST_GUILESS_MAIN(MetalinkAdapterTest)
#include "tst_metalink_adapter.moc"
