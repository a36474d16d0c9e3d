/*
 * Runs the HLS download engine end to end against streams that are generated at the start of the
 * run, served by an nginx fixture and by two scripted fault servers, one plain and one TLS behind
 * a test CA. initTestCase builds the CA, starts every server, makes the streams, writes extra
 * playlists beside them and registers scripted routes. init marks where each test's requests
 * begin. cleanup checks that every request asked for identity encoding. Each test gives a fresh
 * engine a task whose target lies in a temporary folder. It then compares the target, the partial
 * and state side files, the progress reports and the URL paths requested, in order.
 */
#include "store/download_task.h"
#include "fault_replies.h"
#include "fault_server.h"
#include "hls_adapter.h"
#include "hls_streams.h"
#include "nginx_fixture.h"
#include "patterned_data.h"
#include "run_outcome.h"
#include "files/side_files.h"
#include "temp_folder.h"
#include "test_ca.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QtTest>

#include <memory>

using namespace std::chrono_literals;

namespace {

// Every stream lives under this URL path, on nginx and on our own servers alike.
const QString base = QStringLiteral("/hls/");

// Lower-case hex digest, as QByteArray::toHex produces it. The state text embeds it, the checksum
// rows pass it as the expected digest, and one row upper-cases it to test case-insensitive
// comparison.
QString sha256Of(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// The state file as the engine writes it: compact JSON, keys in this order.
QByteArray stateText(const QByteArray &playlist, qint64 nextSegment, qint64 partialLength)
{
    // Built byte for byte because the tests compare the state file with this text for exact
    // equality, so any change in spacing or key order fails them. For nextSegment 1 and
    // partialLength 1234 the text ends in ,"nextSegment":1,"partialLength":1234}.
    return "{\"playlistSha256\":\"" + sha256Of(playlist).toLatin1() + "\",\"nextSegment\":" +
           QByteArray::number(nextSegment) + ",\"partialLength\":" + QByteArray::number(partialLength) + '}';
}

// The state file of earlier versions, without the partial file's length.
QByteArray legacyStateText(const QByteArray &playlist, qint64 nextSegment)
{
    // Used to plant old-style state before a run. The refusal rows also use it to check that such
    // a file is left untouched.
    return "{\"playlistSha256\":\"" + sha256Of(playlist).toLatin1() + "\",\"nextSegment\":" +
           QByteArray::number(nextSegment) + '}';
}

// Every task gets the same id, so a pause issued by id from a callback or a server handler always
// reaches the task under test.
TaskPtr makeTask(const QString &source, const QString &targetPath)
{
    auto task = std::make_shared<DownloadTask>();
    task->id = QStringLiteral("hls-task");
    task->source = source;
    task->targetPath = targetPath;
    task->protocol = QStringLiteral("hls");
    return task;
}

// The refusal rows use the string overload instead, so that a malformed source, such as one with a
// space in its host, reaches the engine exactly as written.
TaskPtr makeTask(const QUrl &source, const QString &targetPath)
{
    return makeTask(source.toString(), targetPath);
}

// Progress callback for runs whose progress reports the test does not check.
void ignoreProgress(DownloadTask &) {}

// Everything in a folder, sub-folders included, relative to it.
QStringList filesIn(const TempFolder &folder)
{
    // Walks files only, so folders the engine created but left empty do not show up. The sort
    // makes the comparison with a one-element list deterministic.
    QStringList files;
    QDirIterator it(folder.path(), QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << QDir(folder.path()).relativeFilePath(it.next());
    files.sort();
    return files;
}

// What the engine reported through the progress callback.
struct ProgressLog
{
    // One entry per callback. An empty optional means the engine had not yet reported a total at
    // that point.
    QList<std::optional<qint64>> totals;
    QList<qint64> downloaded;

    // The lambda captures this, so the log must outlive the download call. Each test keeps it as a
    // local for the whole run.
    ProgressCallback callback()
    {
        return [this](DownloadTask &task) {
            totals << task.bytesTotal;
            downloaded << task.bytesDownloaded;
        };
    }
};

// Side files as a crash, or an earlier version, left them.
struct LeftBehind
{
    // An empty optional means no partial file is written at all, unlike an empty file.
    std::optional<QByteArray> partial;
    QByteArray state;
    // The first segment the next run must fetch.
    qint64 resumeAt = 0;
};

// A segment request answered by a script, one reply per attempt.
enum class Answer { ok, status503, status500, stall, cutShort };

// One row of the refusals test: the inputs are the source, whether a target already exists, the
// side files before the run and the checksum fields; the rest are expectations. The {} defaults
// let each row name only the fields it needs with designated initializers.
struct Refusal
{
    QString source;
    bool targetExists = false;
    std::optional<QByteArray> partialBefore{};
    std::optional<QByteArray> stateBefore{};
    std::optional<QString> checksumAlgorithm{};
    std::optional<QString> checksumExpected{};

    // The test always compares the outcome's kind. It compares the message only when this one is
    // non-empty, so the format rows give a kind alone.
    RunOutcome expected{};
    // URL paths requested, nginx's first, then our plain server's, then our TLS server's.
    QStringList requested{};
    // Side files after the run; absent: none.
    std::optional<QByteArray> partialAfter{};
    std::optional<QByteArray> stateAfter{};
};

} // namespace

// These declarations let QTest::addColumn and QFETCH carry the types as data-row values.
Q_DECLARE_METATYPE(Refusal)
Q_DECLARE_METATYPE(LeftBehind)
Q_DECLARE_METATYPE(RunOutcome)
Q_DECLARE_METATYPE(QList<Answer>)

// The HLS engine on streams that ffmpeg makes for the run, served by nginx and, where a fault
// or HTTPS is needed, by our own server.
class HlsAdapterTest : public QObject
{
    Q_OBJECT

private:
    // Trusts the test CA, so the TLS fault server's certificate verifies. segmentRetries shortens
    // the five-second timeout for its stalling rows.
    HttpClientSettings settings() const
    {
        HttpClientSettings settings;
        settings.timeout = 5s;
        settings.tls = m_ca->clientConfiguration();
        return settings;
    }

    // A file of the made streams, by its path below the stream folder.
    QString local(const QString &relative) const { return QDir(m_streamFolder).filePath(relative); }
    // Reads the generated file from disk, so edits made by writePlaylist are visible here too.
    QByteArray bytesOf(const QString &relative) const { return fileBytes(local(relative)); }
    // The URL path as the servers log it, for example plain/seg0.ts becomes /hls/plain/seg0.ts.
    QString pathOf(const QString &relative) const { return base + relative; }
    QUrl nginxUrl(const QString &relative) const { return m_nginx->url(pathOf(relative)); }

    // URL paths of a media playlist's segments, in order.
    QStringList segmentPaths(const QString &playlist) const
    {
        // segmentFilesOf yields file paths on disk. Each path is made relative to the stream
        // folder and prefixed with base. This matches the nginx paths only because the stream
        // folder is nginx's document folder for base.
        QStringList paths;
        for (const QString &file : segmentFilesOf(local(playlist)))
            paths << pathOf(QDir(m_streamFolder).relativeFilePath(file));
        return paths;
    }

    // Our server answers a playlist and its segments from the made files, at the same paths.
    void publish(FaultServer &server, const QString &playlist) const
    {
        // m_plain and m_tls outlive single tests. Tests that replace a segment route call this
        // again afterwards to restore plain answers for the tests that follow.
        server.on(pathOf(playlist), serve({bytesOf(playlist), {}, {}}));
        for (const QString &file : segmentFilesOf(local(playlist)))
            server.on(base + QDir(m_streamFolder).relativeFilePath(file), serve({fileBytes(file), {}, {}}));
    }

    // Writes a playlist of our own beside the made ones, for nginx to serve.
    void writePlaylist(const QString &relative, const QByteArray &text) const
    {
        QVERIFY(writeFileBytes(local(relative), text));
    }

    // The list keeps the servers grouped: nginx entries from this test's start first, then the
    // plain server's, then the TLS server's. An expected list must follow this grouping, not the
    // order in which requests crossed servers.
    QStringList requestedPaths() const
    {
        QStringList paths;
        const QList<NginxAccess> log = m_nginx->accessLog();
        for (qsizetype i = m_nginxLogStart; i < log.size(); ++i)
            paths << log[i].path;
        for (const FaultServer *server : {m_plain.get(), m_tls.get()}) {
            for (const RecordedRequest &request : server->requests())
                paths << request.path;
        }
        return paths;
    }

    // Runs until the first segment is in the partial file, then pauses from the callback.
    RunOutcome runPausingAfterFirstSegment(HlsAdapter &engine, const TaskPtr &task)
    {
        // pause is called on every report with a non-zero byte count. Used only on tasks with no
        // side files, whose first report is zero, so the first pause comes after the first segment
        // is in.
        const auto pauseOnce = [&engine](DownloadTask &progressed) {
            if (progressed.bytesDownloaded > 0)
                engine.pause(progressed.id);
        };
        return outcomeOf(engine.download(task, pauseOnce));
    }

    // Created once in initTestCase. Every test shares these servers and this CA.
    std::unique_ptr<TestCa> m_ca;
    std::unique_ptr<NginxServer> m_nginx;
    std::unique_ptr<FaultServer> m_plain;
    std::unique_ptr<FaultServer> m_tls;
    QString m_streamFolder;
    // Index into nginx's access log where the current test's entries begin. init resets it.
    qsizetype m_nginxLogStart = 0;

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void downloadsTheChosenRendition_data();
    void downloadsTheChosenRendition();
    void byteRangeSegments_data();
    void byteRangeSegments();
    void pausedRunResumesWithTheRemainingSegments();
    void resumesWhatACrashLeft_data();
    void resumesWhatACrashLeft();
    void changedPlaylistRefusesResume();
    void segmentRetries_data();
    void segmentRetries();
    void pauseDuringSegmentFetchIsNotRetried();
    void refusals_data();
    void refusals();
};

// The order matters: the TLS server takes its configuration from the CA, and the stream folder is
// taken from nginx's document path, so the streams can only be made once nginx exists.
void HlsAdapterTest::initTestCase()
{
    m_ca = std::make_unique<TestCa>(QStringLiteral("VELTRIDGE Test CA"));
    QVERIFY2(m_ca->isValid(), qPrintable(m_ca->errorString()));
    m_nginx = std::make_unique<NginxServer>();
    QVERIFY2(m_nginx->start(), qPrintable(m_nginx->errorString()));
    m_plain = std::make_unique<FaultServer>();
    m_tls = std::make_unique<FaultServer>(m_ca->serverConfiguration());
    for (FaultServer *server : {m_plain.get(), m_tls.get()})
        QVERIFY2(server->listen(), qPrintable(server->errorString()));

    // The streams are written where nginx serves base, so a file under the folder is reachable at
    // pathOf of its relative name.
    m_streamFolder = m_nginx->documentPath(base);
    HlsStreams streams;
    QVERIFY2(streams.make(m_streamFolder), qPrintable(streams.errorString()));

    // Playlists of our own around the made segments. Relative lines resolve next to them.
    const QByteArray plainText = bytesOf(HlsStreams::plain);
    // The tolerant copy adds blanks after the end tag, whitespace-only lines before each EXTINF, a
    // KEY tag with method NONE after the playlist type, and CR LF line endings. The CR LF
    // replacement comes last so the newlines inserted just before it are converted too.
    QByteArray tolerant = plainText;
    tolerant.replace("#EXT-X-ENDLIST", "#EXT-X-ENDLIST  ");
    tolerant.replace("#EXTINF", "   \n\t\n#EXTINF");
    tolerant.replace("#EXT-X-PLAYLIST-TYPE:VOD\n", "#EXT-X-PLAYLIST-TYPE:VOD\n#EXT-X-KEY:METHOD=NONE\n");
    tolerant.replace("\n", "\r\n");
    writePlaylist(QStringLiteral("plain/tolerant.m3u8"), tolerant);
    // Has tags and whitespace lines only, with no segment URI, for the invalid segment list row.
    writePlaylist(QStringLiteral("plain/blank-only.m3u8"), "#EXTM3U\n#EXT-X-TARGETDURATION:1\n   \n\t\n#EXT-X-ENDLIST\n");
    QByteArray ftpSegment = plainText;
    // Only the first segment's URI becomes absolute ftp; the playlist itself stays on nginx's
    // http.
    ftpSegment.replace("seg0.ts", "ftp://127.0.0.1/seg0.ts");
    writePlaylist(QStringLiteral("plain/ftp-segment.m3u8"), ftpSegment);
    // Its single segment is huge.ts, created next.
    writePlaylist(QStringLiteral("plain/huge-segment.m3u8"), "#EXTM3U\n#EXTINF:1,\nhuge.ts\n#EXT-X-ENDLIST\n");
    // One byte over the limit, sparse on disk; nginx streams it at loopback speed.
    QFile huge(local(QStringLiteral("plain/huge.ts")));
    // resize extends the new file to the engine's resource limit plus one byte, so the size
    // refusal can be reached without writing that much data.
    QVERIFY(huge.open(QIODevice::WriteOnly) && huge.resize(HlsAdapter::resourceLimit + 1));
    huge.close();
    // The audio group points at the low variant's playlist, and the only variant refers to that
    // group.
    writePlaylist(QStringLiteral("master/separate-audio.m3u8"),
                  "#EXTM3U\n"
                  "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"aac\",NAME=\"English\",DEFAULT=YES,URI=\"low/index.m3u8\"\n"
                  "#EXT-X-STREAM-INF:BANDWIDTH=480000,AUDIO=\"aac\"\nhigh/index.m3u8\n");

    // The single-file stream with only its first offset written; the others follow on.
    QString impliedOffsets = QString::fromLatin1(bytesOf(HlsStreams::singleFile));
    // Drops every @offset whose offset starts with a non-zero digit, so only an @0 survives. For
    // example, BYTERANGE:1000@2000 becomes BYTERANGE:1000, while BYTERANGE:1000@0 stays. The next
    // check requires exactly one @ to be left.
    impliedOffsets.replace(QRegularExpression(QStringLiteral("(#EXT-X-BYTERANGE:\\d+)@[1-9]\\d*")), QStringLiteral("\\1"));
    QVERIFY(impliedOffsets.count("@") == 1);
    writePlaylist(QStringLiteral("single/implied.m3u8"), impliedOffsets.toLatin1());
    // Servers that answer a byte-range segment with the whole file, or with the wrong bytes.
    const QByteArray singleMedia = bytesOf(HlsStreams::singleFileMedia);
    // Copies of the single-file playlist whose media name all.ts is swapped for ignored.ts or
    // shifted.ts, so that their range requests reach the scripted routes below.
    for (const QString &name : {QStringLiteral("ignored"), QStringLiteral("shifted")}) {
        m_plain->on(base + "single/" + name + ".m3u8",
                    serve({QByteArray(bytesOf(HlsStreams::singleFile)).replace("all.ts", name.toLatin1() + ".ts"), {}, {}}));
    }
    // Answers every request with the whole media body and nothing else set, whatever Range header
    // it carries.
    m_plain->on(base + "single/ignored.ts", [singleMedia](const RecordedRequest &) {
        FaultReply reply;
        reply.body = singleMedia;
        return reply;
    });
    // After the usual answer, any Content-Range is removed and replaced by one fixed range that
    // the byte-range refusal row expects the engine to reject.
    m_plain->on(base + "single/shifted.ts", serveThen({singleMedia, {}, {}}, [](FaultReply &reply) {
        reply.headers.removeIf([](const auto &header) { return header.first == "Content-Range"; });
        reply.headers.append({QByteArray("Content-Range"), QByteArray("bytes 1-24064/*")});
    }));

    // HTTPS cases on our TLS server; http URLs in them point at nginx, which would serve them.
    publish(*m_tls, HlsStreams::plain);
    publish(*m_plain, HlsStreams::plain);
    // Sends an https playlist request on to nginx's http URL.
    m_tls->on(base + "redirect.m3u8", [this](const RecordedRequest &) { return redirectTo(nginxUrl(HlsStreams::plain)); });
    // A master playlist whose only variant is an absolute http URL on nginx, so the https source
    // has no variant on the same scheme.
    m_tls->on(base + "plain/http-variants.m3u8", serve({"#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=480000\n" +
                                                             nginxUrl(HlsStreams::highVariant).toEncoded() + '\n',
                                                         {}, {}}));
    QByteArray httpSegment = plainText;
    // The https playlist's second segment points at nginx over http.
    httpSegment.replace("seg1.ts", nginxUrl(QStringLiteral("plain/seg1.ts")).toEncoded());
    m_tls->on(base + "plain/http-segment.m3u8", serve({httpSegment, {}, {}}));
    QByteArray redirectedSegment = plainText;
    // Renames the first segment to moved.ts. The TLS server answers that path with a redirect to
    // nginx's http copy of seg0.
    redirectedSegment.replace("seg0.ts", "moved.ts");
    m_tls->on(base + "plain/segment-redirect.m3u8", serve({redirectedSegment, {}, {}}));
    m_tls->on(base + "plain/moved.ts",
              [this](const RecordedRequest &) { return redirectTo(nginxUrl(QStringLiteral("plain/seg0.ts"))); });
}

// QTest runs this before each test function. pausedRunResumesWithTheRemainingSegments also calls
// it directly, so that the second run's requests are counted alone.
void HlsAdapterTest::init()
{
    // nginx logs a request when it is done with it; one cut off by a refusal comes late.
    m_nginxLogStart = m_nginx->accessLog().size();
    m_plain->clearRequests();
    m_tls->clearRequests();
}

// Checks every request of the plain and TLS servers and the whole nginx log, not only this test's
// entries. A missing header shows as <absent> in the failure message.
void HlsAdapterTest::cleanup()
{
    for (const FaultServer *server : {m_plain.get(), m_tls.get()}) {
        for (const RecordedRequest &request : server->requests())
            QCOMPARE(request.header("Accept-Encoding").value_or("<absent>"), QByteArray("identity"));
    }
    for (const NginxAccess &entry : m_nginx->accessLog())
        QCOMPARE(entry.acceptEncoding.value_or(QStringLiteral("<absent>")), QStringLiteral("identity"));
}

// Columns: the source URL, the playlist paths expected in request order, the media playlist whose
// segments make the file, and an optional expected digest.
void HlsAdapterTest::downloadsTheChosenRendition_data()
{
    QTest::addColumn<QUrl>("source");
    QTest::addColumn<QStringList>("playlists");
    QTest::addColumn<QString>("media");
    QTest::addColumn<QString>("checksum");

    const QString plain = HlsStreams::plain;
    const QString high = HlsStreams::highVariant;
    QTest::newRow("media playlist") << nginxUrl(plain) << QStringList{pathOf(plain)} << plain << QString();
    // The master lists several variants; the expected requests name only the high one, so picking
    // any other fails the request comparison.
    QTest::newRow("master: highest BANDWIDTH, relative URIs")
        << nginxUrl(HlsStreams::master) << QStringList{pathOf(HlsStreams::master), pathOf(high)} << high << QString();
    QTest::newRow("media playlist over https")
        << m_tls->url(pathOf(plain)) << QStringList{pathOf(plain)} << plain << QString();
    QTest::newRow("CR LF, blank lines, key method NONE, end tag with blanks")
        << nginxUrl(QStringLiteral("plain/tolerant.m3u8")) << QStringList{pathOf(QStringLiteral("plain/tolerant.m3u8"))}
        << plain << QString();
    // The digest is upper-cased, and the test sets the algorithm as SHA256, to check
    // case-insensitive matching of both.
    QTest::newRow("SHA-256 checked, algorithm and digest in capitals")
        << nginxUrl(HlsStreams::master) << QStringList{pathOf(HlsStreams::master), pathOf(high)} << high
        << sha256Of(concatenatedSegments(local(high))).toUpper();
}

void HlsAdapterTest::downloadsTheChosenRendition()
{
    QFETCH(QUrl, source);
    QFETCH(QStringList, playlists);
    QFETCH(QString, media);
    QFETCH(QString, checksum);

    TempFolder folder;
    // The sub-folders do not exist yet, so the engine must create them. filesIn later shows only
    // the target remains.
    const QString target = folder.filePath(QStringLiteral("videos/2025/video.ts"));
    const TaskPtr task = makeTask(source, target);
    if (!checksum.isEmpty()) {
        task->checksumAlgorithm = QStringLiteral("SHA256");
        task->checksumExpected = checksum;
    }
    HlsAdapter engine(settings());
    ProgressLog progress;
    const RunOutcome outcome = outcomeOf(engine.download(task, progress.callback()));

    // An empty kind is success. On failure the kind and message are printed.
    QVERIFY2(outcome.kind.isEmpty(), qPrintable(outcome.kind + QStringLiteral(": ") + outcome.message));
    const QByteArray expected = concatenatedSegments(local(media));
    QVERIFY(!expected.isEmpty());
    QCOMPARE(fileBytes(target), expected);
    QCOMPARE(filesIn(folder), QStringList{QStringLiteral("videos/2025/video.ts")});
    QString problem;
    // The joined segments must probe as media of about the generated length, within half a second.
    const auto duration = probedDuration(target, &problem);
    QVERIFY2(duration, qPrintable(problem));
    QVERIFY2(qAbs(*duration - HlsStreams::seconds) <= 0.5, qPrintable(QString::number(*duration)));

    // Once at the start, once per segment, once after the rename; the total only at the end.
    const QStringList segments = segmentPaths(media);
    // Every segment gets one report, plus one at the start and one after the rename. The plain
    // stream's three segments, for example, make five reports.
    QCOMPARE(progress.totals.size(), segments.size() + 2);
    QCOMPARE(progress.totals.last(), std::optional<qint64>(expected.size()));
    // Every report but the last has no total.
    QVERIFY(std::all_of(progress.totals.cbegin(), progress.totals.cend() - 1, [](const auto &total) { return !total; }));
    QCOMPARE(progress.downloaded.first(), qint64(0));
    QCOMPARE(progress.downloaded.last(), qint64(expected.size()));
    QCOMPARE(task->bytesTotal, std::optional<qint64>(expected.size()));

    // Each segment of the chosen rendition once, in order; nothing of the others.
    QTRY_COMPARE(requestedPaths(), playlists + segments);
}

void HlsAdapterTest::byteRangeSegments_data()
{
    QTest::addColumn<QString>("playlist");
    QTest::newRow("offsets given") << HlsStreams::singleFile;
    QTest::newRow("offsets following the previous range") << QStringLiteral("single/implied.m3u8");
}

// Segments that are byte ranges of one file: each range fetched once, the file made whole.
void HlsAdapterTest::byteRangeSegments()
{
    // A playlist name relative to the stream folder: the generated single-file stream, or the copy
    // with implied offsets.
    QFETCH(QString, playlist);

    TempFolder folder;
    const QString target = folder.filePath(QStringLiteral("video.ts"));
    HlsAdapter engine(settings());
    const RunOutcome outcome = outcomeOf(engine.download(makeTask(nginxUrl(playlist), target), ignoreProgress));

    QVERIFY2(outcome.kind.isEmpty(), qPrintable(outcome.kind + QStringLiteral(": ") + outcome.message));
    const QByteArray media = bytesOf(HlsStreams::singleFileMedia);
    QVERIFY(!media.isEmpty());
    QCOMPARE(fileBytes(target), media);
    QString problem;
    const auto duration = probedDuration(target, &problem);
    QVERIFY2(duration, qPrintable(problem));
    QVERIFY2(qAbs(*duration - HlsStreams::seconds) <= 0.5, qPrintable(QString::number(*duration)));
    // Each range is its own request to the one media path. That path must appear once per
    // BYTERANGE tag, after the playlist.
    const qsizetype ranges = bytesOf(playlist).count("#EXT-X-BYTERANGE:");
    // At least two ranges, so the implied-offset row has at least one range whose offset follows
    // from the one before it.
    QVERIFY(ranges >= 2);
    QTRY_COMPARE(requestedPaths(), QStringList{pathOf(playlist)} + QStringList(ranges, pathOf(HlsStreams::singleFileMedia)));
}

void HlsAdapterTest::pausedRunResumesWithTheRemainingSegments()
{
    const QString high = HlsStreams::highVariant;
    const QStringList segments = segmentPaths(high);
    const QStringList playlists{pathOf(HlsStreams::master), pathOf(high)};
    const QList<QString> segmentFiles = segmentFilesOf(local(high));
    TempFolder folder;
    const QString target = folder.filePath(QStringLiteral("video.ts"));
    const TaskPtr task = makeTask(nginxUrl(HlsStreams::master), target);

    HlsAdapter engine(settings());
    // The first segment is fetched, then the pause ends the run with kind paused.
    QCOMPARE(runPausingAfterFirstSegment(engine, task).kind, QStringLiteral("paused"));
    QCOMPARE(fileBytes(target + SideFile::partial), fileBytes(segmentFiles.first()));
    // After one segment the state records nextSegment 1 and the partial file's length, which is
    // the first segment's size.
    QCOMPARE(fileBytes(target + SideFile::state), stateText(bytesOf(high), 1, fileBytes(segmentFiles.first()).size()));
    QVERIFY(!QFile::exists(target));
    QTRY_COMPARE(requestedPaths(), playlists + segments.mid(0, 1));

    // As after a restart of the application: a new engine, the same task.
    init();
    HlsAdapter resumed(settings());
    ProgressLog progress;
    QCOMPARE(outcomeOf(resumed.download(task, progress.callback())).kind, QString());
    QCOMPARE(fileBytes(target), concatenatedSegments(local(high)));
    QCOMPARE(filesIn(folder), QStringList{QStringLiteral("video.ts")});
    // The resumed run's first report already counts the kept first segment.
    QCOMPARE(progress.downloaded.first(), qint64(fileBytes(segmentFiles.first()).size()));
    // The master and variant playlists are fetched again; segments are fetched from the second on.
    QTRY_COMPARE(requestedPaths(), playlists + segments.mid(1));
}

void HlsAdapterTest::resumesWhatACrashLeft_data()
{
    QTest::addColumn<LeftBehind>("left");

    const QByteArray playlist = bytesOf(HlsStreams::plain);
    QList<QByteArray> segment;
    for (const QString &file : segmentFilesOf(local(HlsStreams::plain)))
        segment << fileBytes(file);
    // Exactly three segments, because the rows index segment 0 to 2 directly.
    QCOMPARE(segment.size(), 3);
    const QByteArray two = segment[0] + segment[1];
    const QByteArray whole = two + segment[2];

    // The state is rewritten only after the segments it counts are on the disk, so a crash
    // leaves the partial file as long as the state says, or longer.
    QTest::newRow("segment appended, not yet recorded")
        << LeftBehind{two, stateText(playlist, 1, segment[0].size()), 1};
    // The partial file holds half of the second segment beyond the recorded length. The run is
    // expected to restart at segment 1 with exactly the first segment's bytes kept.
    QTest::newRow("killed in the middle of an append")
        << LeftBehind{segment[0] + segment[1].left(segment[1].size() / 2), stateText(playlist, 1, segment[0].size()), 1};
    // The first segment is on disk but the state counts none, so all three segments are fetched
    // and the first report is zero.
    QTest::newRow("first segment appended, the state counts none") << LeftBehind{segment[0], stateText(playlist, 0, 0), 0};
    // A state with no partial file, counting zero, still resumes from the start.
    QTest::newRow("state written, partial file not yet created") << LeftBehind{{}, stateText(playlist, 0, 0), 0};
    QTest::newRow("every segment appended, last not yet recorded")
        << LeftBehind{whole, stateText(playlist, 2, two.size()), 2};
    // All three are recorded, so only the playlist is fetched. The byte after the recorded length
    // must not reach the target.
    QTest::newRow("every segment recorded, a stray byte after them")
        << LeftBehind{whole + 'x', stateText(playlist, 3, whole.size()), 3};
    // An earlier version's state counts segments only; the partial file is taken as it is.
    QTest::newRow("earlier version") << LeftBehind{segment[0], legacyStateText(playlist, 1), 1};
    QTest::newRow("earlier version, every segment in") << LeftBehind{whole, legacyStateText(playlist, 3), 3};
}

void HlsAdapterTest::resumesWhatACrashLeft()
{
    QFETCH(LeftBehind, left);

    const QString playlist = HlsStreams::plain;
    const QStringList files = segmentFilesOf(local(playlist));
    TempFolder folder;
    const QString target = folder.filePath(QStringLiteral("video.ts"));
    // Writes a partial file only when the row has one.
    if (left.partial)
        QVERIFY(writeFileBytes(target + SideFile::partial, *left.partial));
    QVERIFY(writeFileBytes(target + SideFile::state, left.state));
    qint64 kept = 0;
    // The bytes the first report must show: the sizes of the segments before resumeAt. For
    // resumeAt 1 that is the first segment's size.
    for (qint64 i = 0; i < left.resumeAt; ++i)
        kept += fileBytes(files[i]).size();

    HlsAdapter engine(settings());
    ProgressLog progress;
    const RunOutcome outcome = outcomeOf(engine.download(makeTask(nginxUrl(playlist), target), progress.callback()));

    QVERIFY2(outcome.kind.isEmpty(), qPrintable(outcome.kind + QStringLiteral(": ") + outcome.message));
    QCOMPARE(fileBytes(target), concatenatedSegments(local(playlist)));
    QCOMPARE(filesIn(folder), QStringList{QStringLiteral("video.ts")});
    QCOMPARE(progress.downloaded.first(), kept);
    // The playlist, then only the segments from resumeAt on.
    QTRY_COMPARE(requestedPaths(), QStringList{pathOf(playlist)} + segmentPaths(playlist).mid(left.resumeAt));
}

void HlsAdapterTest::changedPlaylistRefusesResume()
{
    const QByteArray original = bytesOf(HlsStreams::plain);
    QByteArray changed = original;
    // Changes one duration digit, so the playlist keeps its length but its hash differs. The check
    // must rest on content, not size.
    changed.replace("#EXTINF:1.000000,\nseg1.ts", "#EXTINF:1.000001,\nseg1.ts");
    QVERIFY(changed != original && changed.size() == original.size());
    const QString playlistPath = pathOf(QStringLiteral("plain/changing.m3u8"));
    // Served by the plain server so the route can be swapped between runs.
    m_plain->on(playlistPath, serve({original, {}, {}}));

    TempFolder folder;
    const QString target = folder.filePath(QStringLiteral("video.ts"));
    const TaskPtr task = makeTask(m_plain->url(playlistPath), target);
    HlsAdapter engine(settings());
    QCOMPARE(runPausingAfterFirstSegment(engine, task).kind, QStringLiteral("paused"));
    const QByteArray partial = fileBytes(target + SideFile::partial);
    const QByteArray state = fileBytes(target + SideFile::state);
    QCOMPARE(state, stateText(original, 1, partial.size()));

    // The second run sees the changed playlist on the same URL and with the same side files.
    m_plain->on(playlistPath, serve({changed, {}, {}}));
    // Forgets the first run's requests, so only the refused run's requests are compared.
    m_plain->clearRequests();
    const RunOutcome outcome = outcomeOf(engine.download(task, ignoreProgress));
    QCOMPARE(outcome.kind, QStringLiteral("state"));
    QCOMPARE(outcome.message, QStringLiteral("HLS playlist changed; resume refused."));
    QCOMPARE(fileBytes(target + SideFile::partial), partial);
    QCOMPARE(fileBytes(target + SideFile::state), state);
    QVERIFY(!QFile::exists(target));
    // The refused run fetches the playlist and no segment, and leaves both side files as they
    // were.
    QCOMPARE(requestedPaths(), QStringList{playlistPath});
}

void HlsAdapterTest::segmentRetries_data()
{
    // The script, one answer per engine attempt at the second segment, and the outcome expected.
    QTest::addColumn<QList<Answer>>("answers");
    QTest::addColumn<RunOutcome>("expected");

    const RunOutcome done{};
    QTest::newRow("503, then 200 after a second") << QList<Answer>{Answer::status503, Answer::ok} << done;
    QTest::newRow("body stalls until the client gives up, then 200") << QList<Answer>{Answer::stall, Answer::ok} << done;
    QTest::newRow("body shorter than its Content-Length, then 200") << QList<Answer>{Answer::cutShort, Answer::ok} << done;
    QTest::newRow("500, 503, then 200 after one and two seconds")
        << QList<Answer>{Answer::status500, Answer::status503, Answer::ok} << done;
    // Three failures end the run with an http outcome carrying the status and error key. No fourth
    // attempt is expected.
    QTest::newRow("503 three times")
        << QList<Answer>{Answer::status503, Answer::status503, Answer::status503}
        << RunOutcome{QStringLiteral("http"), QStringLiteral("HTTP 503"), QStringLiteral("errorServer")};
}

void HlsAdapterTest::segmentRetries()
{
    QFETCH(QList<Answer>, answers);
    QFETCH(RunOutcome, expected);

    // Short only where a stalled body must fail within a second; the other answers fail at once.
    HttpClientSettings client = settings();
    // A stalled body only fails when the client times out, so the timeout is cut to one second
    // there.
    if (answers.contains(Answer::stall))
        client.timeout = 1s;
    const QString playlist = HlsStreams::plain;
    const QStringList segments = segmentPaths(playlist);
    const QStringList files = segmentFilesOf(local(playlist));
    // The second segment is the scripted one; the first and third are served plainly.
    const QString flaky = segments[1];
    const QByteArray flakyBytes = fileBytes(files[1]);
    // When a connection closes before the HTTP stack has read the reply, the stack itself
    // sends the GET again at once. Such a repeat is not one of the engine's attempts (those
    // come a second or more apart): it gets the same answer and does not advance the script.
    QList<qint64> arrivals;
    QList<qint64> attempts;
    QElapsedTimer clock;
    clock.start();
    m_plain->on(flaky, [&](const RecordedRequest &request) {
        const qint64 now = clock.elapsed();
        // An arrival at least 500 ms after the previous one starts a new attempt. For arrivals at
        // 0, 3 and 1005 ms, attempts are at 0 and 1005, and the 3 ms repeat gets the first
        // attempt's answer.
        if (arrivals.isEmpty() || now - arrivals.last() >= 500)
            attempts << now;
        arrivals << now;
        // Starts from a normal answer to the request, so stall and cutShort change only how much
        // of it is sent and how it ends.
        FaultReply reply = answerAsServer(request, {flakyBytes, {}, {}});
        // An attempt past the end of the script gets ok.
        switch (answers.value(attempts.size() - 1, Answer::ok)) {
        case Answer::ok:
            break;
        case Answer::status503:
            reply = statusOnly(503);
            break;
        case Answer::status500:
            reply = statusOnly(500);
            break;
        case Answer::stall:
            // Sends half the body, then keeps the connection open without finishing it.
            reply.deliver = flakyBytes.size() / 2;
            reply.ending = FaultReply::Ending::stall;
            break;
        case Answer::cutShort:
            reply.deliver = flakyBytes.size() / 2;
            // Sends half the body, then closes the connection.
            reply.ending = FaultReply::Ending::close;
            break;
        }
        return reply;
    });

    TempFolder folder;
    const QString target = folder.filePath(QStringLiteral("video.ts"));
    const TaskPtr task = makeTask(m_plain->url(pathOf(playlist)), target);
    HlsAdapter engine(client);
    const RunOutcome outcome = outcomeOf(engine.download(task, ignoreProgress));
    // Restores plain answers for the flaky route, for the tests that follow.
    publish(*m_plain, playlist);

    QVERIFY2(outcome.kind == expected.kind, qPrintable(outcome.kind + QStringLiteral(": ") + outcome.message));
    QCOMPARE(outcome.message, expected.message);
    QCOMPARE(outcome.errorKey, expected.errorKey);
    // One engine attempt per scripted answer. Stack repeats are excluded by the 500 ms rule.
    QCOMPARE(attempts.size(), answers.size());
    // The waits between attempts: one second, then two, after a failure that took no time or,
    // for a stalled body, the client's timeout (a second, give or take its coarse timer).
    for (qsizetype i = 1; i < attempts.size(); ++i) {
        // A stalled attempt spends about the client timeout before failing; that time is
        // subtracted so only the engine's wait remains.
        const qint64 failing = answers[i - 1] == Answer::stall ? 900 : 0;
        const qint64 gap = attempts[i] - attempts[i - 1] - failing;
        // The nth wait must lie between n×950 ms and n×1000+900 ms. The first is 950 to 1900 ms,
        // the second 1900 to 2900.
        QVERIFY2(gap >= i * 950 && gap < i * 1000 + 900, qPrintable(QStringLiteral("wait %1: %2 ms").arg(i).arg(gap)));
    }
    const QStringList before{pathOf(playlist), segments[0]};
    if (expected.kind.isEmpty()) {
        QCOMPARE(fileBytes(target), concatenatedSegments(local(playlist)));
        // The flaky path appears once per arrival, stack repeats included. The third segment
        // follows.
        QCOMPARE(requestedPaths(), before + QStringList(arrivals.size(), flaky) + segments.mid(2));
    } else {
        // The segment before the failing one is kept, with the state that says so.
        QVERIFY(!QFile::exists(target));
        // Only the first segment is kept, and the state counts it, so a later run resumes at the
        // second.
        QCOMPARE(fileBytes(target + SideFile::partial), fileBytes(files[0]));
        QCOMPARE(fileBytes(target + SideFile::state), stateText(bytesOf(playlist), 1, fileBytes(files[0]).size()));
        QCOMPARE(requestedPaths(), before + QStringList(arrivals.size(), flaky));
    }
}

void HlsAdapterTest::pauseDuringSegmentFetchIsNotRetried()
{
    // The pause arrives while the second segment is being asked for and closes the client;
    // the broken fetch is not tried again a second later.
    const QString playlist = HlsStreams::plain;
    const QStringList segments = segmentPaths(playlist);
    const QStringList files = segmentFilesOf(local(playlist));
    TempFolder folder;
    const QString target = folder.filePath(QStringLiteral("video.ts"));
    const TaskPtr task = makeTask(m_plain->url(pathOf(playlist)), target);
    HlsAdapter engine(settings());
    // Pauses from inside the server handler while the second segment's request is being answered.
    // The 503 would otherwise be retried after a second.
    m_plain->on(segments[1], [&](const RecordedRequest &) {
        engine.pause(task->id);
        return statusOnly(503);
    });

    QElapsedTimer clock;
    clock.start();
    const RunOutcome outcome = outcomeOf(engine.download(task, ignoreProgress));
    const qint64 elapsed = clock.elapsed();
    publish(*m_plain, playlist);

    QCOMPARE(outcome.kind, QStringLiteral("paused"));
    // Under 900 ms, so no one-second retry wait happened.
    QVERIFY2(elapsed < 900, qPrintable(QString::number(elapsed)));
    // The second segment is asked for once only.
    QCOMPARE(requestedPaths(), (QStringList{pathOf(playlist), segments[0], segments[1]}));
    QCOMPARE(fileBytes(target + SideFile::partial), fileBytes(files[0]));
    QCOMPARE(fileBytes(target + SideFile::state), stateText(bytesOf(playlist), 1, fileBytes(files[0]).size()));

    // The next run goes on from the second segment.
    m_plain->clearRequests();
    // The same engine resumes from the kept first segment.
    QCOMPARE(outcomeOf(engine.download(task, ignoreProgress)).kind, QString());
    QCOMPARE(fileBytes(target), concatenatedSegments(local(playlist)));
    QCOMPARE(requestedPaths(), QStringList{pathOf(playlist)} + segments.mid(1));
}

void HlsAdapterTest::refusals_data()
{
    QTest::addColumn<Refusal>("row");

    // Builds an outcome of kind state with the given message and no error key.
    const auto state = [](const char *message) { return RunOutcome{QStringLiteral("state"), QString::fromLatin1(message), {}}; };
    const QString plain = HlsStreams::plain;
    const QByteArray plainText = bytesOf(plain);
    const QStringList plainSegments = segmentPaths(plain);
    const qint64 count = plainSegments.size();
    const QByteArray whole = concatenatedSegments(local(plain));
    const QByteArray first = fileBytes(segmentFilesOf(local(plain)).first());
    const QByteArray second = fileBytes(segmentFilesOf(local(plain))[1]);
    // States of earlier versions count segments only; these count the bytes too.
    const QByteArray resumable = legacyStateText(plainText, 1);
    // nextSegment is the last key in legacy text, so replacing :1} turns the count into 1.5.
    const QByteArray fractional = QByteArray(resumable).replace(":1}", ":1.5}");
    const QByteArray counted = stateText(plainText, 1, first.size());
    const QByteArray countsTwo = stateText(plainText, 2, first.size() + second.size());
    // Counts one segment more than the playlist has, with the length of two segments.
    const QByteArray beyond = stateText(plainText, count + 1, first.size() + second.size());
    const QByteArray negativeLength = stateText(plainText, 0, -1);
    // Writes the length as a JSON string instead of a number.
    const QByteArray textLength = QByteArray(counted).replace(
        ":" + QByteArray::number(first.size()) + "}", ":\"" + QByteArray::number(first.size()) + "\"}");
    // Counts every segment and the whole length, so a run resumed from it only checks the digest.
    const QByteArray finished = stateText(plainText, count, whole.size());
    const QString playlistPath = pathOf(plain);
    const QString plainUrl = nginxUrl(plain).toString();

    // Groups: checks before any request; per-resource refusals of playlists and segments; playlist
    // checks before any segment; resume checks that leave the side files as they were; and digest
    // checks after the last segment. In the hyphenated-algorithm row the run starts without side
    // files, fetches every segment, is refused at the check, and leaves a finished state and the
    // whole partial file.
    const QList<std::pair<const char *, Refusal>> cases{
        // Before any network access.
        {"target already exists",
         {.source = plainUrl, .targetExists = true, .expected = state("Target already exists. Choose another filename.")}},
        {"source that is not a URL, target present too",
         {.source = QStringLiteral("http://exa mple.test/video.m3u8"), .targetExists = true,
          .expected = {QStringLiteral("format"), {}, {}}}},
        {"playlist over ftp",
         {.source = QStringLiteral("ftp://127.0.0.1/video.m3u8"),
          .expected = state("Only HTTP(S) HLS resources are supported.")}},

        // Per resource: playlists and segments alike.
        {"segment over ftp",
         {.source = nginxUrl(QStringLiteral("plain/ftp-segment.m3u8")).toString(),
          .expected = state("Only HTTP(S) HLS resources are supported."),
          .requested = {pathOf(QStringLiteral("plain/ftp-segment.m3u8"))}}},
        {"playlist not found",
         {.source = nginxUrl(QStringLiteral("plain/missing.m3u8")).toString(),
          .expected = {QStringLiteral("http"), QStringLiteral("HTTP 404"), {}},
          .requested = {pathOf(QStringLiteral("plain/missing.m3u8"))}}},
        {"https playlist redirected to http",
         {.source = m_tls->url(base + "redirect.m3u8").toString(), .expected = state("HTTPS to HTTP redirect refused."),
          .requested = {base + "redirect.m3u8"}}},
        {"https segment redirected to http, not retried",
         {.source = m_tls->url(pathOf(QStringLiteral("plain/segment-redirect.m3u8"))).toString(),
          .expected = state("HTTPS to HTTP redirect refused."),
          .requested = {pathOf(QStringLiteral("plain/segment-redirect.m3u8")), pathOf(QStringLiteral("plain/moved.ts"))}}},
        {"segment over 64 MiB, not retried",
         {.source = nginxUrl(QStringLiteral("plain/huge-segment.m3u8")).toString(),
          .expected = state("HLS resource too large for buffered download."),
          .requested = {pathOf(QStringLiteral("plain/huge-segment.m3u8")), pathOf(QStringLiteral("plain/huge.ts"))}}},

        {"byte-range segment answered with the whole file, not retried",
         {.source = m_plain->url(base + "single/ignored.m3u8").toString(),
          .expected = state("The server did not honour the HLS segment's byte range."),
          .requested = {base + "single/ignored.m3u8", base + "single/ignored.ts"}}},
        {"byte-range segment answered with other bytes",
         {.source = m_plain->url(base + "single/shifted.m3u8").toString(),
          .expected = state("The server did not honour the HLS segment's byte range."),
          .requested = {base + "single/shifted.m3u8", base + "single/shifted.ts"}}},

        // The playlists themselves, before any segment is fetched.
        {"master with a separate audio rendition",
         {.source = nginxUrl(QStringLiteral("master/separate-audio.m3u8")).toString(),
          .expected = state("HLS with a separate audio playlist is not supported."),
          .requested = {pathOf(QStringLiteral("master/separate-audio.m3u8"))}}},
        {"https master with only http variants",
         {.source = m_tls->url(pathOf(QStringLiteral("plain/http-variants.m3u8"))).toString(),
          .expected = state("No usable HLS variant."), .requested = {pathOf(QStringLiteral("plain/http-variants.m3u8"))}}},
        {"no end tag",
         {.source = nginxUrl(HlsStreams::unfinished).toString(), .expected = state("Only finite HLS playlists are supported."),
          .requested = {pathOf(HlsStreams::unfinished)}}},
        {"fragmented MP4",
         {.source = nginxUrl(HlsStreams::fragmentedMp4).toString(), .expected = state("Fragmented MP4 HLS is not supported yet."),
          .requested = {pathOf(HlsStreams::fragmentedMp4)}}},
        {"AES-128",
         {.source = nginxUrl(HlsStreams::encrypted).toString(), .expected = state("Encrypted or DRM HLS is not supported."),
          .requested = {pathOf(HlsStreams::encrypted)}}},
        {"https playlist with an http segment",
         {.source = m_tls->url(pathOf(QStringLiteral("plain/http-segment.m3u8"))).toString(),
          .expected = state("HTTPS HLS segment changed to an insecure source."),
          .requested = {pathOf(QStringLiteral("plain/http-segment.m3u8"))}}},
        {"only blank lines, no segment",
         {.source = nginxUrl(QStringLiteral("plain/blank-only.m3u8")).toString(), .expected = state("Invalid HLS segment list."),
          .requested = {pathOf(QStringLiteral("plain/blank-only.m3u8"))}}},

        // Resume decisions; nothing on disk changes.
        {"state of another playlist",
         {.source = plainUrl, .partialBefore = first, .stateBefore = stateText(plainText + '\n', 1, first.size()),
          .expected = state("HLS playlist changed; resume refused."), .requested = {playlistPath},
          .partialAfter = first, .stateAfter = stateText(plainText + '\n', 1, first.size())}},
        {"state of an earlier version without partial file",
         {.source = plainUrl, .stateBefore = resumable, .expected = state("HLS playlist changed; resume refused."),
          .requested = {playlistPath}, .stateAfter = resumable}},
        {"state that counts bytes, without partial file",
         {.source = plainUrl, .stateBefore = counted, .expected = state("HLS playlist changed; resume refused."),
          .requested = {playlistPath}, .stateAfter = counted}},
        {"partial file shorter than its state counts",
         {.source = plainUrl, .partialBefore = first + second.left(second.size() - 1), .stateBefore = countsTwo,
          .expected = state("HLS playlist changed; resume refused."), .requested = {playlistPath},
          .partialAfter = first + second.left(second.size() - 1), .stateAfter = countsTwo}},
        {"short partial file comes before a next segment beyond the count",
         {.source = plainUrl, .partialBefore = first, .stateBefore = beyond,
          .expected = state("HLS playlist changed; resume refused."), .requested = {playlistPath},
          .partialAfter = first, .stateAfter = beyond}},
        {"next segment beyond the count",
         {.source = plainUrl, .partialBefore = whole, .stateBefore = beyond, .expected = state("Invalid HLS resume state."),
          .requested = {playlistPath}, .partialAfter = whole, .stateAfter = beyond}},
        {"next segment negative, earlier version",
         {.source = plainUrl, .partialBefore = first, .stateBefore = legacyStateText(plainText, -1),
          .expected = state("Invalid HLS resume state."), .requested = {playlistPath}, .partialAfter = first,
          .stateAfter = legacyStateText(plainText, -1)}},
        {"partial length negative",
         {.source = plainUrl, .partialBefore = first, .stateBefore = negativeLength,
          .expected = state("Invalid HLS resume state."), .requested = {playlistPath}, .partialAfter = first,
          .stateAfter = negativeLength}},
        {"partial file without state",
         {.source = plainUrl, .partialBefore = first, .expected = state("HLS partial file lacks resume state."),
          .requested = {playlistPath}, .partialAfter = first}},
        {"state that is not a JSON object",
         {.source = plainUrl, .partialBefore = first, .stateBefore = "[1]", .expected = {QStringLiteral("format"), {}, {}},
          .requested = {playlistPath}, .partialAfter = first, .stateAfter = "[1]"}},
        {"next segment that is not an integer",
         {.source = plainUrl, .partialBefore = first, .stateBefore = fractional,
          .expected = {QStringLiteral("format"), {}, {}}, .requested = {playlistPath}, .partialAfter = first,
          .stateAfter = fractional}},
        {"partial length that is not an integer",
         {.source = plainUrl, .partialBefore = first, .stateBefore = textLength,
          .expected = {QStringLiteral("format"), {}, {}}, .requested = {playlistPath}, .partialAfter = first,
          .stateAfter = textLength}},

        // The check after the last segment; both side files stay for inspection.
        {"SHA-256 mismatch",
         {.source = plainUrl, .partialBefore = whole, .stateBefore = finished, .checksumAlgorithm = "sha256",
          .checksumExpected = sha256Of(whole + '!'), .expected = state("HLS SHA-256 mismatch."),
          .requested = {playlistPath}, .partialAfter = whole, .stateAfter = finished}},
        {"right digest, hyphenated algorithm",
         {.source = plainUrl, .checksumAlgorithm = "sha-256", .checksumExpected = sha256Of(whole),
          .expected = state("HLS SHA-256 mismatch."), .requested = QStringList{playlistPath} + plainSegments,
          .partialAfter = whole, .stateAfter = finished}},
        {"right digest, no algorithm",
         {.source = plainUrl, .partialBefore = whole, .stateBefore = finished, .checksumExpected = sha256Of(whole),
          .expected = state("HLS SHA-256 mismatch."), .requested = {playlistPath}, .partialAfter = whole,
          .stateAfter = finished}},
    };
    // Structured bindings turn each pair into a named row.
    for (const auto &[name, row] : cases)
        QTest::newRow(name) << row;
}

void HlsAdapterTest::refusals()
{
    QFETCH(Refusal, row);

    TempFolder folder;
    const QString target = folder.filePath(QStringLiteral("video.ts"));
    // Known content, so the test can show a refusal never overwrote an existing target.
    const QByteArray earlierTarget = "a file the user already has";
    if (row.targetExists)
        QVERIFY(writeFileBytes(target, earlierTarget));
    if (row.partialBefore)
        QVERIFY(writeFileBytes(target + SideFile::partial, *row.partialBefore));
    if (row.stateBefore)
        QVERIFY(writeFileBytes(target + SideFile::state, *row.stateBefore));
    const TaskPtr task = makeTask(row.source, target);
    // Set even when empty, so rows without a checksum run with none.
    task->checksumAlgorithm = row.checksumAlgorithm;
    task->checksumExpected = row.checksumExpected;

    HlsAdapter engine(settings());
    ProgressLog progress;
    const RunOutcome outcome = outcomeOf(engine.download(task, progress.callback()));

    QVERIFY2(outcome.kind == row.expected.kind, qPrintable(outcome.kind + QStringLiteral(": ") + outcome.message));
    if (!row.expected.message.isEmpty())
        QCOMPARE(outcome.message, row.expected.message);
    // The target must be exactly the earlier bytes when one existed; otherwise it is compared with
    // empty bytes.
    QCOMPARE(fileBytes(target), row.targetExists ? earlierTarget : QByteArray());
    // Checks existence and content separately, so a missing file and an empty one are not
    // confused.
    QCOMPARE(QFile::exists(target + SideFile::partial), row.partialAfter.has_value());
    QCOMPARE(fileBytes(target + SideFile::partial), row.partialAfter.value_or(QByteArray()));
    QCOMPARE(QFile::exists(target + SideFile::state), row.stateAfter.has_value());
    QCOMPARE(fileBytes(target + SideFile::state), row.stateAfter.value_or(QByteArray()));
    // A refused run never reports a total.
    QVERIFY(std::all_of(progress.totals.cbegin(), progress.totals.cend(), [](const auto &total) { return !total; }));
    // Requests cut off by the refusal reach nginx's log a moment later.
    QTRY_COMPARE(requestedPaths(), row.requested);
}

// Runs the tests without a GUI application object. The moc output for this file's Q_OBJECT class
// is included below.
QTEST_GUILESS_MAIN(HlsAdapterTest)
#include "tst_hls_adapter.moc"
