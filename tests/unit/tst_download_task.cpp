/*
 * Unit tests for how a DownloadTask is stored and restored: status names, the column map written
 * by toRow and read by fromRow, timestamp text, and task ids. Two builders give a task with every
 * optional field set and one with none. compareTasks checks each persisted field, so a round trip
 * must restore all of them, while speed, phase and the speed-sample fields come back at their
 * defaults. initTestCase sets a local zone before any test runs, so only timestamp text without a
 * zone depends on it. Unreadable rows must make fromRow throw FormatError, while parseTimestamp
 * reports bad text with an empty optional.
 */
#include "engine/download_errors.h"
#include "store/download_task.h"

#include <QRegularExpression>
#include <QtTest>

#include <cstdlib>
#include <ctime>

using namespace std::chrono;

namespace {

// Turns a microsecond count from the epoch into a Timestamp. Every instant in these tests is
// written this way so expected values stay exact to the microsecond, and negative counts give
// instants before the epoch.
Timestamp at(qint64 micros)
{
    return Timestamp(microseconds(micros));
}

// 2024-03-05T07:08:09Z
constexpr qint64 sample = 1709622489LL * 1000000;

// Sets every optional field, with values that stress storage: a space in source and path,
// bytesTotal above 32 bits, bytesDownloaded exactly 2^32, and a createdAt carrying 120001 µs,
// which is finer than a millisecond.
DownloadTask fullTask()
{
    DownloadTask task;
    // Same shape makeId produces: createdAt in microseconds (sample + 120001), a dash, then the
    // largest value the 32-bit random part may take.
    task.id = QStringLiteral("1709622489120001-4294967295");
    task.source = QStringLiteral("https://example.test/files/a b.iso");
    task.displayName = QStringLiteral("a b.iso");
    task.targetPath = QStringLiteral("/home/user/Downloads/a b.iso");
    task.protocol = QStringLiteral("http");
    task.createdAt = at(sample + 120001);
    task.updatedAt = at(sample + 5000000);
    // Failed, so the stored status differs from the queued one that minimalTask gets.
    task.status = DownloadStatus::failed;
    task.bytesTotal = 5'000'000'000LL;
    task.bytesDownloaded = 4'294'967'296LL;
    task.checksumAlgorithm = QStringLiteral("SHA-256");
    task.checksumExpected = QStringLiteral("ab12");
    task.error = QStringLiteral("errorNetwork");
    task.etag = QStringLiteral("\"v1\"");
    task.lastModified = QStringLiteral("Tue, 05 Mar 2024 07:08:09 GMT");
    // One hour after sample: 3600000000 µs is 3600 s.
    task.scheduledAt = at(sample + 3600000000LL);
    task.resolvedSource = QStringLiteral("https://mirror.example.test/a.iso");
    task.checksumDigests = std::pair(QStringLiteral("ab12"), QStringLiteral("cd34"));
    task.failureDetail = QStringLiteral("HTTP 404 Not Found");
    task.resumeRefused = true;
    return task;
}

// Sets only the fields that are always present. Everything optional stays at its default, so toRow
// must write those columns as null and the status comes out as queued.
DownloadTask minimalTask()
{
    DownloadTask task;
    task.id = QStringLiteral("1-0");
    task.source = QStringLiteral("magnet:?xt=urn:btih:00");
    task.displayName = QStringLiteral("x");
    task.targetPath = QStringLiteral("/tmp/x");
    task.protocol = QStringLiteral("bittorrent");
    task.createdAt = at(sample);
    task.updatedAt = at(sample);
    return task;
}

// Compares each persisted field separately so a failure names the field; the caller checks the
// transient fields instead. A failing QCOMPARE returns from this helper, not from the test, but
// the test is still marked failed.
void compareTasks(const DownloadTask &actual, const DownloadTask &expected)
{
    QCOMPARE(actual.id, expected.id);
    QCOMPARE(actual.source, expected.source);
    QCOMPARE(actual.displayName, expected.displayName);
    QCOMPARE(actual.targetPath, expected.targetPath);
    QCOMPARE(actual.protocol, expected.protocol);
    QCOMPARE(actual.createdAt, expected.createdAt);
    QCOMPARE(actual.updatedAt, expected.updatedAt);
    QCOMPARE(actual.status, expected.status);
    QCOMPARE(actual.bytesTotal, expected.bytesTotal);
    QCOMPARE(actual.bytesDownloaded, expected.bytesDownloaded);
    QCOMPARE(actual.checksumAlgorithm, expected.checksumAlgorithm);
    QCOMPARE(actual.checksumExpected, expected.checksumExpected);
    QCOMPARE(actual.error, expected.error);
    QCOMPARE(actual.etag, expected.etag);
    QCOMPARE(actual.lastModified, expected.lastModified);
    QCOMPARE(actual.scheduledAt, expected.scheduledAt);
    QCOMPARE(actual.resolvedSource, expected.resolvedSource);
    QCOMPARE(actual.checksumDigests, expected.checksumDigests);
    QCOMPARE(actual.failureDetail, expected.failureDetail);
    QCOMPARE(actual.resumeRefused, expected.resumeRefused);
}

} // namespace

// Each private slot is one test. A slot ending in _data supplies the rows that QtTest runs its
// namesake with, read back through QFETCH.
class TestDownloadTask : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // A local zone far from UTC with a non-whole-hour offset exposes any local-time leak.
        qputenv("TZ", "VLT-05:45");
        // tzset makes the C library reread TZ. In POSIX form the sign is inverted, so VLT-05:45
        // puts local time 5 hours 45 minutes ahead of UTC.
        tzset();
    }

    void statusNames_data()
    {
        QTest::addColumn<DownloadStatus>("status");
        QTest::addColumn<QString>("name");
        QTest::newRow("queued") << DownloadStatus::queued << "queued";
        QTest::newRow("scheduled") << DownloadStatus::scheduled << "scheduled";
        QTest::newRow("downloading") << DownloadStatus::downloading << "downloading";
        QTest::newRow("paused") << DownloadStatus::paused << "paused";
        QTest::newRow("complete") << DownloadStatus::complete << "complete";
        QTest::newRow("failed") << DownloadStatus::failed << "failed";
    }

    // Each row checks both directions: name from status and status from name.
    void statusNames()
    {
        QFETCH(DownloadStatus, status);
        QFETCH(QString, name);
        QCOMPARE(statusName(status), name);
        QCOMPARE(statusFromName(name), status);
        // Names are case-sensitive: the upper-case spelling must map to no status.
        QCOMPARE(statusFromName(name.toUpper()), std::nullopt);
    }

    void rowRoundTrip_data()
    {
        QTest::addColumn<bool>("full");
        QTest::newRow("every field present") << true;
        QTest::newRow("optional fields absent") << false;
    }

    // Runs once with the full task and once with the minimal one. In each case the stored row has
    // a fixed set of columns and reads back into an equal task.
    void rowRoundTrip()
    {
        QFETCH(bool, full);
        DownloadTask task = full ? fullTask() : minimalTask();
        // Transient fields get non-default values so the checks below prove they are not written
        // to the row and come back at zero or absent.
        task.speed = 1234;
        task.phase = QStringLiteral("btWaitingPeers");
        task.speedSampleAt = at(sample);
        task.speedSampleBytes = 99;

        const QVariantMap row = task.toRow();
        const QStringList expectedColumns{
            "bytes_downloaded", "bytes_total", "checksum_actual", "checksum_algorithm", "checksum_expected", "created_at", "display_name",
            "error", "etag", "failure_detail", "id", "last_modified", "protocol", "resolved_source",
            "resume_refused", "scheduled_at", "source", "status", "target_path", "updated_at"};
        // QVariantMap is ordered by key, so the expected list is alphabetical; a column added or
        // dropped by toRow fails here.
        QCOMPARE(row.keys(), expectedColumns);
        QCOMPARE(row.value("status").toString(), full ? "failed" : "queued");
        const QStringList optional{"bytes_total", "checksum_algorithm", "checksum_expected", "error", "etag",
                                   "last_modified", "scheduled_at", "resolved_source", "checksum_actual",
                                   "failure_detail"};
        // For the full task each optional column holds a value, and for the minimal task each is
        // null. The check cannot pass in both cases unless the columns follow the task.
        for (const QString &column : optional)
            QVERIFY2(row.value(column).isNull() != full, qPrintable(column));
        if (full) {
            // createdAt is sample + 120001 µs. The text is UTC with Z and all six fraction digits,
            // unaffected by the 5:45 local zone.
            QCOMPARE(row.value("created_at").toString(), "2024-03-05T07:08:09.120001Z");
            // Read as 64-bit: the value is above 2^32 and must not be cut.
            QCOMPARE(row.value("bytes_total").toLongLong(), 5'000'000'000LL);
        }

        const DownloadTask loaded = DownloadTask::fromRow(row);
        compareTasks(loaded, task);
        QCOMPARE(loaded.speed, 0);
        QCOMPARE(loaded.phase, std::nullopt);
        QCOMPARE(loaded.speedSampleAt, std::nullopt);
        QCOMPARE(loaded.speedSampleBytes, 0);
    }

    // Null 64-bit columns and a timestamp with an offset, as a row might come back from storage.
    void fromRowReadsStoredValues()
    {
        QVariantMap row = minimalTask().toRow();
        row["bytes_downloaded"] = QVariant(QMetaType::fromType<qint64>());
        row["bytes_total"] = QVariant(QMetaType::fromType<qint64>());
        row["scheduled_at"] = QStringLiteral("2024-03-05T09:08:09.5+02:00");
        const DownloadTask task = DownloadTask::fromRow(row);
        // A null bytes_downloaded reads as zero, while a null bytes_total reads as absent.
        QCOMPARE(task.bytesDownloaded, 0);
        QCOMPARE(task.bytesTotal, std::nullopt);
        // 09:08:09.5 at +02:00 is 07:08:09.5 UTC, that is, sample + 500000 µs.
        QCOMPARE(task.scheduledAt, at(sample + 500000));
    }

    void fromRowRejectsUnreadableRows_data()
    {
        QTest::addColumn<QString>("column");
        QTest::addColumn<QString>("value");
        QTest::newRow("unknown status") << "status" << "archived";
        QTest::newRow("status in upper case") << "status" << "QUEUED";
        QTest::newRow("unreadable created_at") << "created_at" << "yesterday";
        QTest::newRow("empty updated_at") << "updated_at" << "";
        QTest::newRow("unreadable scheduled_at") << "scheduled_at" << "2024-13-40T00:00:00Z";
    }

    // Each row replaces one column of a valid minimal row, so the named value alone must make
    // fromRow throw FormatError rather than fall back to a default.
    void fromRowRejectsUnreadableRows()
    {
        QFETCH(QString, column);
        QFETCH(QString, value);
        QVariantMap row = minimalTask().toRow();
        row[column] = value;
        QVERIFY_THROWS_EXCEPTION(FormatError, DownloadTask::fromRow(row));
    }

    // Formatting writes three fraction digits when the sub-millisecond part is zero and six
    // otherwise; each text must also parse back to the same count.
    void timestampText_data()
    {
        QTest::addColumn<qint64>("micros");
        QTest::addColumn<QString>("text");
        QTest::newRow("whole second") << sample << "2024-03-05T07:08:09.000Z";
        QTest::newRow("milliseconds only") << sample + 120000 << "2024-03-05T07:08:09.120Z";
        QTest::newRow("microseconds") << sample + 120001 << "2024-03-05T07:08:09.120001Z";
        QTest::newRow("microseconds below a millisecond") << sample + 7 << "2024-03-05T07:08:09.000007Z";
        QTest::newRow("epoch") << qint64(0) << "1970-01-01T00:00:00.000Z";
        // -1 µs is the last microsecond before the epoch: the second below it plus 999999 µs, not
        // a negative fraction.
        QTest::newRow("before the epoch") << qint64(-1) << "1969-12-31T23:59:59.999999Z";
    }

    void timestampText()
    {
        QFETCH(qint64, micros);
        QFETCH(QString, text);
        QCOMPARE(formatTimestamp(at(micros)), text);
        QCOMPARE(parseTimestamp(text), at(micros));
    }

    // Accepted forms beyond what formatTimestamp writes: offsets with and without a colon, no
    // fraction, and more than six fraction digits.
    void timestampParsing_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<qint64>("micros");
        QTest::newRow("positive offset") << "2024-03-05T09:08:09.120+02:00" << sample + 120000;
        // 02:08:09 at -05:00 is 07:08:09 UTC.
        QTest::newRow("negative offset without colon") << "2024-03-05T02:08:09-0500" << sample;
        QTest::newRow("no fraction") << "2024-03-05T07:08:09Z" << sample;
        // Digits beyond microseconds are dropped, not rounded: .1200019 gives 120001 µs.
        QTest::newRow("finer than microseconds") << "2024-03-05T07:08:09.1200019Z" << sample + 120001;
        // No zone means local time: 12:53:09 minus the 5:45 offset set in initTestCase is 07:08:09
        // UTC, the sample instant.
        QTest::newRow("no zone is local time") << "2024-03-05T12:53:09" << sample;
    }

    void timestampParsing()
    {
        QFETCH(QString, text);
        QFETCH(qint64, micros);
        QCOMPARE(parseTimestamp(text), at(micros));
    }

    // Out-of-range fields are refused rather than carried over into the next day or month: a day
    // past the month's end, hour 24 and minute 60 all fail.
    void timestampRejects_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("no such day") << "2024-02-30T00:00:00.000Z";
        QTest::newRow("hour 24") << "2024-03-05T24:00:00.000Z";
        QTest::newRow("minute 60") << "2024-03-05T07:60:09.000000Z";
        QTest::newRow("letter in the fraction") << "2024-03-05T07:08:09.12xZ";
        QTest::newRow("month 13") << "2024-13-05T07:08:09.120Z";
    }

    void timestampRejects()
    {
        QFETCH(QString, text);
        QCOMPARE(parseTimestamp(text), std::optional<Timestamp>());
    }

    // makeId must yield createdAt in microseconds, a dash, and a decimal no larger than
    // 4294967295. Eight ids from the same instant must not all share that last part.
    void idFormat()
    {
        const Timestamp createdAt = at(sample + 120001);
        const QRegularExpression pattern(QStringLiteral("^(\\d+)-(\\d+)$"));
        QSet<QString> randomParts;
        for (int i = 0; i < 8; ++i) {
            const auto match = pattern.match(DownloadTask::makeId(createdAt));
            QVERIFY(match.hasMatch());
            QCOMPARE(match.captured(1), QString::number(sample + 120001));
            bool ok = false;
            // ok is checked as well, since toULongLong returns 0 for text it cannot read, which
            // would pass the bound. The left operand runs first, so ok is set before it is read.
            QVERIFY(match.captured(2).toULongLong(&ok) <= 4294967295ULL && ok);
            randomParts << match.captured(2);
        }
        // Only more than one distinct value out of eight is required, so a chance repeat does not
        // fail the test.
        QVERIFY2(randomParts.size() > 1, "the random part does not vary");
    }
};

// Runs the tests without a GUI application. The moc include is needed because the Q_OBJECT class
// is defined in this source file.
QTEST_GUILESS_MAIN(TestDownloadTask)
#include "tst_download_task.moc"
