#include "links/download_request_checks.h"

#include <QtTest>

#include <ctime>

Q_DECLARE_METATYPE(DownloadRequest)

namespace {

// 2030-06-15 12:00 in the test's local zone (UTC+05:45, see initTestCase).
const QDateTime nowUtc(QDate(2030, 6, 15), QTime(6, 15), Qt::UTC);

QString thunder(const QString &inner)
{
    return QStringLiteral("thunder://") + QString::fromLatin1(("AA" + inner.toUtf8() + "ZZ").toBase64());
}

} // namespace

class DownloadRequestChecksTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void firstRequestProblem_data();
    void firstRequestProblem();
    void parseStartTime_data();
    void parseStartTime();
    void suggestedFileName_data();
    void suggestedFileName();
};

void DownloadRequestChecksTest::initTestCase()
{
    // A zone with an odd offset, so a time read as UTC (or in any other zone) is caught.
    qputenv("TZ", "VLT-05:45");
    tzset();
    QCOMPARE(QDateTime(QDate(2030, 6, 15), QTime(12, 0), Qt::LocalTime).toUTC(), nowUtc);
}

void DownloadRequestChecksTest::firstRequestProblem_data()
{
    QTest::addColumn<DownloadRequest>("request");
    QTest::addColumn<QString>("problem"); // empty: all checks pass

    const DownloadRequest good{TypedLink(QStringLiteral("https://example.test/files/a.iso")), QStringLiteral("/home/me/Downloads"),
                               QStringLiteral("a.iso"), QString(), QString()};
    const auto row = [&good](const char *name, const char *problem,
                             const std::function<void(DownloadRequest &)> &change) {
        DownloadRequest request = good;
        change(request);
        QTest::newRow(name) << request << QString::fromLatin1(problem);
    };
    const QString sha(64, QLatin1Char('c'));

    row("all good", "", [](auto &) {});

    // 1: link and folder.
    row("empty link", "missingLink", [](auto &r) { r.link = TypedLink(QString()); });
    row("blank link", "missingLink", [](auto &r) { r.link = TypedLink(QStringLiteral(" \t ")); });
    row("no folder", "missingLink", [](auto &r) { r.folder.reset(); });
    row("no folder before a bad name", "missingLink", [](auto &r) {
        r.folder.reset();
        r.fileName = QStringLiteral("..");
    });

    // 2: the link, with SFTP's user rule.
    row("sftp without user", "sftpUrlHint", [](auto &r) { r.link = TypedLink(QStringLiteral("sftp://example.test/a.iso")); });
    row("sftp with empty user", "sftpUrlHint", [](auto &r) { r.link = TypedLink(QStringLiteral("sftp://@example.test/a.iso")); });
    row("sftp with password", "sftpUrlHint",
        [](auto &r) { r.link = TypedLink(QStringLiteral("sftp://alice:secret@example.test/a.iso")); });
    row("sftp with empty password", "sftpUrlHint",
        [](auto &r) { r.link = TypedLink(QStringLiteral("sftp://alice:@example.test/a.iso")); });
    row("sftp with encoded password", "sftpUrlHint",
        [](auto &r) { r.link = TypedLink(QStringLiteral("sftp://alice%3Asecret@example.test/a.iso")); });
    row("sftp without authority", "sftpUrlHint",
        [](auto &r) { r.link = TypedLink(QStringLiteral("sftp:/home/a.iso?next=sftp://alice@example.test")); });
    row("sftp hint before a bad name", "sftpUrlHint", [](auto &r) {
        r.link = TypedLink(QStringLiteral("sftp://example.test/a.iso"));
        r.fileName.clear();
    });
    row("sftp with user", "", [](auto &r) { r.link = TypedLink(QStringLiteral("sftp://alice@example.test/a.iso")); });
    row("sftp with user and port", "", [](auto &r) { r.link = TypedLink(QStringLiteral(" sftp://alice@example.test:2222/a ")); });
    row("ftp without user", "", [](auto &r) { r.link = TypedLink(QStringLiteral("ftp://example.test/a.iso")); });
    row("magnet", "", [](auto &r) { r.link = TypedLink(QStringLiteral("magnet:?xt=urn:btih:00")); });
    row("thunder-wrapped link", "", [](auto &r) { r.link = TypedLink(thunder(QStringLiteral("https://example.test/a.iso"))); });
    row("unsupported scheme", "errorUnsupported", [](auto &r) { r.link = TypedLink(QStringLiteral("gopher://example.test/a")); });
    row("upper-case magnet", "", [](auto &r) { r.link = TypedLink(QStringLiteral("MAGNET:?xt=urn:btih:00")); });
    row("not a uri", "errorUnsupported", [](auto &r) { r.link = TypedLink(QStringLiteral("http://[::1")); });
    row("broken thunder link", "errorUnsupported", [](auto &r) { r.link = TypedLink(QStringLiteral("thunder://!!!!")); });
    row("bad thunder target", "errorUnsupported",
        [](auto &r) { r.link = TypedLink(thunder(QStringLiteral("sftp://alice@example.test/a"))); });
    row("local file that is not a torrent", "errorUnsupported",
        [](auto &r) { r.link = TypedLink(QStringLiteral("C:\\Users\\me\\a.iso")); });
    // A text that is no link at all asks for a link instead of blaming a protocol.
    row("a bare word", "missingLink", [](auto &r) { r.link = TypedLink(QStringLiteral("hello")); });
    row("a host without a scheme", "missingLink", [](auto &r) { r.link = TypedLink(QStringLiteral("example.test/files/a.iso")); });
    row("a sentence", "missingLink", [](auto &r) { r.link = TypedLink(QStringLiteral("see the release page")); });
    row("rejected link before a bad name", "errorUnsupported", [](auto &r) {
        r.link = TypedLink(QStringLiteral("gopher://example.test/a"));
        r.fileName = QStringLiteral("a/b");
    });

    // 3: the file name.
    for (const char *name : {"", "   ", ".", "..", " .. ", "a/b", "a\\b", "/a.iso", "..\\a.iso"}) {
        QTest::addRow("file name '%s'", name)
            << DownloadRequest{good.link, good.folder, QString::fromLatin1(name), QString(), QString()}
            << QStringLiteral("invalidFilename");
    }
    const std::pair<const char *, QString> controlNames[] = {
        {"NUL", QStringLiteral("thesis") + QChar(0) + QStringLiteral(".pdf")},
        {"line feed", QStringLiteral("a\nb.iso")},
        {"tab", QStringLiteral("a\tb.iso")},
        {"delete", QStringLiteral("a\x7f.iso")},
    };
    for (const auto &[what, name] : controlNames) {
        QTest::addRow("file name with a %s", what)
            << DownloadRequest{good.link, good.folder, name, QString(), QString()} << QStringLiteral("invalidFilename");
    }
    row("file name with spaces around", "", [](auto &r) { r.fileName = QStringLiteral("  my file.iso  "); });
    row("file name with dots", "", [](auto &r) { r.fileName = QStringLiteral("...iso"); });
    row("bad name before a bad checksum", "invalidFilename", [](auto &r) {
        r.fileName = QStringLiteral(".");
        r.checksum = QStringLiteral("xyz");
    });

    // 4: the checksum.
    row("63 digits", "invalidSha", [&](auto &r) { r.checksum = sha.left(63); });
    row("65 digits", "invalidSha", [&](auto &r) { r.checksum = sha + QLatin1Char('c'); });
    row("64 characters, one not hex", "invalidSha", [&](auto &r) { r.checksum = sha.left(63) + QLatin1Char('g'); });
    row("64 digits with a blank inside", "invalidSha",
        [&](auto &r) { r.checksum = sha.left(32) + QLatin1Char(' ') + sha.left(31); });
    row("64 digits and a newline inside", "invalidSha", [&](auto &r) { r.checksum = sha + QStringLiteral("\nc"); });
    row("64 lower-case digits", "", [&](auto &r) { r.checksum = sha; });
    row("64 upper-case digits", "",
        [](auto &r) { r.checksum = QStringLiteral("0123456789ABCDEF").repeated(4); });
    row("64 digits with blanks around", "",
        [&](auto &r) { r.checksum = QStringLiteral("  ") + sha + QStringLiteral("\t"); });
    row("bad checksum before a bad time", "invalidSha", [&](auto &r) {
        r.checksum = sha.left(10);
        r.startAt = QStringLiteral("yesterday");
    });

    // 5: the start time, against 2030-06-15 12:00 local time.
    row("blank start time", "", [](auto &r) { r.startAt = QStringLiteral("   "); });
    row("a minute ahead", "", [](auto &r) { r.startAt = QStringLiteral("2030-06-15 12:01"); });
    row("ahead with T and seconds", "", [](auto &r) { r.startAt = QStringLiteral("2030-06-15T12:00:01"); });
    row("ahead with blanks around", "", [](auto &r) { r.startAt = QStringLiteral(" 2030-06-15 12:01 "); });
    row("next day, date alone", "", [](auto &r) { r.startAt = QStringLiteral("2030-06-16"); });
    row("exactly now", "invalidTime", [](auto &r) { r.startAt = QStringLiteral("2030-06-15 12:00"); });
    // Ahead of now only if it were read as UTC.
    row("earlier today", "invalidTime", [](auto &r) { r.startAt = QStringLiteral("2030-06-15 10:00"); });
    row("today, date alone", "invalidTime", [](auto &r) { r.startAt = QStringLiteral("2030-06-15"); });
    row("last year", "invalidTime", [](auto &r) { r.startAt = QStringLiteral("2029-06-15 12:01"); });
    row("not a date", "invalidTime", [](auto &r) { r.startAt = QStringLiteral("tomorrow"); });
    row("day before month", "invalidTime", [](auto &r) { r.startAt = QStringLiteral("16.06.2030 12:00"); });
    row("no such day", "invalidTime", [](auto &r) { r.startAt = QStringLiteral("2030-02-30 12:00"); });
}

void DownloadRequestChecksTest::firstRequestProblem()
{
    QFETCH(DownloadRequest, request);
    QFETCH(QString, problem);
    const auto actual = ::firstRequestProblem(request, fromDateTime(nowUtc));
    QCOMPARE(actual.value_or(QString()), problem);
}

void DownloadRequestChecksTest::parseStartTime_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QDateTime>("utc"); // invalid: does not parse

    const auto utc = [](int year, int month, int day, int hour, int minute, int second = 0) {
        return QDateTime(QDate(year, month, day), QTime(hour, minute, second), Qt::UTC);
    };
    QTest::newRow("hint form") << "2031-06-15 08:30" << utc(2031, 6, 15, 2, 45);
    QTest::newRow("with T") << "2031-06-15T08:30" << utc(2031, 6, 15, 2, 45);
    QTest::newRow("blanks around") << "\t2031-06-15 08:30 " << utc(2031, 6, 15, 2, 45);
    QTest::newRow("seconds") << "2031-06-15 08:30:15" << utc(2031, 6, 15, 2, 45, 15);
    QTest::newRow("date alone is local midnight") << "2031-06-15" << utc(2031, 6, 14, 18, 15);
    QTest::newRow("across the new year") << "2031-01-01 00:10" << utc(2030, 12, 31, 18, 25);
    QTest::newRow("explicit UTC") << "2031-06-15 08:30Z" << utc(2031, 6, 15, 8, 30);
    QTest::newRow("explicit offset") << "2031-06-15 08:30+01:00" << utc(2031, 6, 15, 7, 30);
    QTest::newRow("empty") << "" << QDateTime();
    QTest::newRow("words") << "next friday" << QDateTime();
    QTest::newRow("day first") << "15.06.2031 08:30" << QDateTime();
    QTest::newRow("one-digit hour") << "2031-06-15 8:30" << QDateTime();
    QTest::newRow("two spaces") << "2031-06-15  08:30" << QDateTime();
    QTest::newRow("hour 25") << "2031-06-15 25:00" << QDateTime();
    QTest::newRow("month 13") << "2031-13-15 08:30" << QDateTime();
}

void DownloadRequestChecksTest::parseStartTime()
{
    QFETCH(QString, text);
    QFETCH(QDateTime, utc);
    const auto parsed = ::parseStartTime(text);
    QCOMPARE(parsed.has_value(), utc.isValid());
    if (parsed)
        QCOMPARE(toDateTime(*parsed), utc);
}

void DownloadRequestChecksTest::suggestedFileName_data()
{
    QTest::addColumn<QString>("link");
    QTest::addColumn<QString>("name");

    QTest::newRow("last segment before a query") << "https://example.test/files/file.iso?x=1" << "file.iso";
    QTest::newRow("last segment before a fragment") << "https://example.test/files/file.iso#part" << "file.iso";
    QTest::newRow("trailing slash") << "https://example.test/files/" << "download";
    QTest::newRow("no path") << "https://example.test" << "download";
    QTest::newRow("root path") << "https://example.test/" << "download";
    QTest::newRow("percent-encoded") << "https://example.test/files/my%20file%E2%82%AC%2B1.iso"
                                     << QStringLiteral("my file\u20AC+1.iso");
    QTest::newRow("plus stays a plus") << "https://example.test/a+b.iso" << "a+b.iso";
    QTest::newRow("encoded NUL") << "https://example.test/thesis%00.pdf" << "thesis_.pdf";
    QTest::newRow("HLS playlist") << "https://example.test/show/index.m3u8?token=1" << "index.ts";
    QTest::newRow("HLS playlist in capitals") << "https://example.test/show/Episode.M3U8" << "Episode.ts";
    QTest::newRow("encoded line break and delete") << "https://example.test/a%0D%0Ab%7F.iso" << "a__b_.iso";
    QTest::newRow("dot file behind a NUL") << "https://example.test/.bashrc%00.txt" << ".bashrc_.txt";
    QTest::newRow("blanks around") << "  https://example.test/files/file.iso \n" << "file.iso";
    QTest::newRow("full-width colon") << QStringLiteral("https\uFF1A//example.test/file.iso") << "file.iso";
    QTest::newRow("thunder link") << thunder(QStringLiteral("https://example.test/files/inner.zip?y=2")) << "inner.zip";
    QTest::newRow("sftp") << "sftp://alice@example.test/home/alice/report.pdf" << "report.pdf";
    // A magnet names its result in "dn=", else by its hash, so two magnets never share a name.
    QTest::newRow("magnet") << "magnet:?xt=urn:btih:00&dn=name.iso" << "name.iso";
    QTest::newRow("magnet name first") << "magnet:?dn=Concert%202024&xt=urn:btih:00" << "Concert 2024";
    QTest::newRow("magnet name with plus for space") << "magnet:?xt=urn:btih:00&dn=a+b.iso" << "a b.iso";
    QTest::newRow("magnet name with a folder part") << "magnet:?xt=urn:btih:00&dn=..%2Fx" << ".._x";
    QTest::newRow("magnet name with a control") << "magnet:?xt=urn:btih:00&dn=a%0Ab" << "a_b";
    QTest::newRow("magnet without name")
        << "magnet:?xt=urn:btih:0123456789ABCDEF0123456789ABCDEF01234567&tr=http://t.test/announce"
        << "0123456789abcdef0123456789abcdef01234567";
    QTest::newRow("magnet with an empty name") << "magnet:?xt=urn:btih:abc&dn=" << "abc";
    QTest::newRow("magnet with a dot for a name") << "magnet:?xt=urn:btih:abc&dn=." << "abc";
    QTest::newRow("magnet in capitals") << "MAGNET:?xt=urn:btih:00&dn=up.iso" << "up.iso";
    QTest::newRow("magnet without topic or name") << "magnet:?tr=http://t.test/announce" << "download";
    // A .torrent link downloads what the torrent holds, not the .torrent file.
    QTest::newRow("torrent link") << "https://example.test/get/flip.torrent" << "flip";
    QTest::newRow("torrent link in capitals") << "https://example.test/get/Flip.TORRENT" << "Flip";
    QTest::newRow("local torrent file") << "/home/me/hostile.torrent" << "hostile";
    QTest::newRow("torrent link named only the ending") << "https://example.test/.torrent" << ".torrent";
    // An ED2K file link names its file in its own field.
    QTest::newRow("ed2k file link") << "ed2k://|file|My%20Album%20%E2%82%AC.zip|1000|0123456789ABCDEF0123456789ABCDEF|/"
                                    << QStringLiteral("My Album \u20AC.zip");
    QTest::newRow("ed2k link in a thunder link")
        << thunder(QStringLiteral("ed2k://|file|inner.iso|9|0123456789ABCDEF0123456789ABCDEF|/")) << "inner.iso";
    QTest::newRow("ed2k name with an encoded NUL") << "ed2k://|file|a%00b.bin|3|0123456789ABCDEF0123456789ABCDEF|/"
                                                   << "a_b.bin";
    // A path in the name is refused later, like any other name with a folder part.
    QTest::newRow("ed2k name with a folder") << "ed2k://|file|..%2Fx.bin|3|0123456789ABCDEF0123456789ABCDEF|/"
                                             << "../x.bin";
    QTest::newRow("ed2k server link") << "ed2k://|server|1.2.3.4|4661|/" << "download";
    QTest::newRow("ed2k file link cut short") << "ed2k://|file|a.bin|/" << "download";
    QTest::newRow("empty") << "" << "download";
    QTest::newRow("blank") << "   " << "download";
    QTest::newRow("bad thunder link") << "thunder://!!!!" << "download";
    QTest::newRow("thunder link without wrapper") << QStringLiteral("thunder://")
            + QString::fromLatin1(QByteArray("https://example.test/a.iso").toBase64()) << "download";
}

void DownloadRequestChecksTest::suggestedFileName()
{
    QFETCH(QString, link);
    QFETCH(QString, name);
    QCOMPARE(::suggestedFileName(link), name);
}

QTEST_GUILESS_MAIN(DownloadRequestChecksTest)
#include "tst_download_request_checks.moc"
