#include "handoff/browser_handoff.h"
#include "coro_test.h"
#include "engine/download_errors.h"
#include "temp_folder.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QtTest>

#include <sys/stat.h>

namespace {

enum class Entry { file, missing, folder, pipe };

// Expected outcomes other than an exact FormatError message.
const QString acceptedOutcome;
const QString fileSystemFailure = QStringLiteral("<file system error>");
const QString jsonReaderFailure = QStringLiteral("<the JSON reader's own format error>");

const QString invalidFile = QStringLiteral("Invalid handoff file");
const QString invalidPayload = QStringLiteral("Invalid handoff payload");
const QString invalidFields = QStringLiteral("Invalid handoff fields");
const QString invalidUtf8 = QStringLiteral("Invalid UTF-8 in handoff file");
const QString unsupportedScheme = QStringLiteral("Unsupported source scheme"); // the link router's

const QString iso = QStringLiteral("https://example.test/files/a.iso");

QByteArray quoted(const QString &text)
{
    const QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    return array.mid(1, array.size() - 2);
}

// A handoff object from raw member texts in the order given; a null value leaves the
// member out.
QByteArray object(const QList<std::pair<QByteArray, QByteArray>> &members)
{
    QByteArrayList parts;
    for (const auto &[name, value] : members) {
        if (!value.isNull())
            parts << '"' + name + "\":" + value;
    }
    return '{' + parts.join(',') + '}';
}

QByteArray payload(const QString &source, const QString &displayName, const QByteArray &version = "1",
                   const QString &kind = QStringLiteral("net.veltridge.download.handoff"))
{
    return object({{"kind", quoted(kind)}, {"version", version}, {"source", quoted(source)},
                   {"displayName", quoted(displayName)}});
}

// A handoff whose display name is given as raw bytes, which need not be UTF-8.
QByteArray rawName(const QByteArray &bytes)
{
    return object({{"kind", "\"net.veltridge.download.handoff\""},
                   {"version", "1"},
                   {"source", quoted(iso)},
                   {"displayName", '"' + bytes + '"'}});
}

// Trailing white space is part of a JSON text, so the file reaches the size exactly.
QByteArray paddedTo(const QByteArray &text, qsizetype size)
{
    return text + QByteArray(size - text.size(), ' ');
}

void row(const char *name, const QString &fileName, Entry entry, const QByteArray &content, const QString &outcome,
         const QString &source = QString(), const QString &displayName = QString())
{
    QTest::newRow(name) << fileName << int(entry) << content << outcome << source << displayName;
}

void accepted(const char *name, const QString &source, const QString &displayName,
              const QString &fileName = QStringLiteral("handoff.veltload"))
{
    row(name, fileName, Entry::file, payload(source, displayName), acceptedOutcome, source, displayName);
}

void refused(const char *name, const QByteArray &content, const QString &outcome,
             const QString &fileName = QStringLiteral("handoff.veltload"))
{
    row(name, fileName, Entry::file, content, outcome);
}

void create(const QString &path, Entry entry, const QByteArray &content)
{
    QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
    if (entry == Entry::folder)
        QVERIFY(QDir().mkpath(path));
    if (entry == Entry::pipe)
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    if (entry != Entry::file)
        return;
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(content), content.size());
}

} // namespace

class BrowserHandoffTest : public QObject
{
    Q_OBJECT

private slots:
    void read_data();
    void read();
};

void BrowserHandoffTest::read_data()
{
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<int>("entry");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("outcome");
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("displayName");

    // Accepted files, one per protocol and per edge of the rules.
    accepted("https", iso, "a.iso");
    accepted("capital extension", iso, "a.iso", "HANDOFF.VELTLOAD");
    accepted("mixed-case extension", iso, "a.iso", "handoff.VeltLoad");
    accepted("magnet link", "magnet:?xt=urn:btih:0123456789abcdef0123456789abcdef01234567", "a.iso");
    accepted("ed2k link", "ed2k://|file|a.iso|10|0123456789ABCDEF0123456789ABCDEF|/", "a.iso");
    accepted("ftp", "ftp://example.test/pub/a.iso", "a.iso");
    accepted("sftp", "sftp://example.test/home/a.iso", "a.iso");
    accepted("hls playlist", "https://example.test/live/index.m3u8", "video.ts");
    accepted("metalink", "https://example.test/a.meta4", "a.iso");
    accepted("source kept as written, not normalised", "  https\uFF1A//example.test/a.iso \n", "a.iso");
    const QString thunder = "thunder://" + QString::fromLatin1(("AA" + iso.toUtf8() + "ZZ").toBase64());
    accepted("thunder wrapper routed by its inner link", thunder, "a.iso");
    accepted("display name of 511 code units", iso, QString(511, u'n'));
    accepted("display name of 255 emoji and one letter (511 code units)", iso,
             QString(QStringLiteral("\U0001F600")).repeated(255) + u'x');
    accepted("display name of three dots", iso, "...");
    accepted("display name of non-ASCII letters", iso, QStringLiteral("\u62A5\u544A \u00E9t\u00E9.pdf"));
    row("version written as 1.0", "handoff.veltload", Entry::file, payload(iso, "a.iso", "1.0"), acceptedOutcome, iso,
        "a.iso");
    row("other members ignored", "handoff.veltload", Entry::file,
        object({{"extra", "[1,{\"x\":null}]"}, {"displayName", quoted("a.iso")}, {"source", quoted(iso)},
                {"version", "1"}, {"kind", quoted("net.veltridge.download.handoff")}, {"more", "true"}}),
        acceptedOutcome, iso, "a.iso");
    row("exactly 8192 bytes", "handoff.veltload", Entry::file, paddedTo(payload(iso, "a.iso"), 8192), acceptedOutcome,
        iso, "a.iso");
    row("byte-order mark", "handoff.veltload", Entry::file, "\xEF\xBB\xBF" + payload(iso, "a.iso"), acceptedOutcome,
        iso, "a.iso");

    // The file itself.
    refused("wrong extension", payload(iso, "a.iso"), invalidFile, "handoff.json");
    refused("extension without its dot", payload(iso, "a.iso"), invalidFile, "handoffveltload");
    refused("extension only on the folder", payload(iso, "a.iso"), invalidFile, "x.veltload/handoff");
    refused("extension followed by more", payload(iso, "a.iso"), invalidFile, "handoff.veltload.txt");
    refused("8193 bytes", paddedTo(payload(iso, "a.iso"), 8193), invalidFile);
    refused("8193 bytes that are not even UTF-8 (refused by size, unread)", QByteArray(8193, '\xFF'), invalidFile);
    row("missing file", "handoff.veltload", Entry::missing, {}, fileSystemFailure);
    row("folder with the extension", "handoff.veltload", Entry::folder, {}, invalidFile);
    row("named pipe with the extension (must not block)", "handoff.veltload", Entry::pipe, {}, invalidFile);

    // The text.
    refused("invalid UTF-8 byte", rawName("a\xFF.iso"), invalidUtf8);
    refused("overlong UTF-8 encoding of a slash", rawName("a\xC0\xAF" "b"), invalidUtf8);
    refused("UTF-16 surrogate encoded in UTF-8", rawName("a\xED\xA0\x80.iso"), invalidUtf8);
    refused("Latin-1 text", rawName("caf\xE9.iso"), invalidUtf8);
    refused("UTF-8 sequence cut off at the end", payload(iso, "a.iso") + "\xE2\x82", invalidUtf8);
    refused("not JSON", "source=https://example.test/a.iso", jsonReaderFailure);
    refused("empty file", "", jsonReaderFailure);
    refused("truncated JSON", payload(iso, "a.iso").chopped(1), jsonReaderFailure);
    refused("two JSON values", payload(iso, "a.iso") + payload(iso, "b.iso"), jsonReaderFailure);
    refused("repeated member", object({{"kind", "\"net.veltridge.download.handoff\""},
                                       {"version", "1"},
                                       {"source", quoted(iso)},
                                       {"source", quoted("mailto:someone@example.test")},
                                       {"displayName", quoted("a.iso")}}),
            jsonReaderFailure);

    // Kind and version.
    refused("array", "[" + payload(iso, "a.iso") + "]", invalidPayload);
    refused("string", quoted("net.veltridge.download.handoff"), invalidPayload);
    refused("null", "null", invalidPayload);
    refused("version 2", payload(iso, "a.iso", "2"), invalidPayload);
    refused("version 0", payload(iso, "a.iso", "0"), invalidPayload);
    refused("version 1.5", payload(iso, "a.iso", "1.5"), invalidPayload);
    refused("version as text", payload(iso, "a.iso", "\"1\""), invalidPayload);
    refused("version true", payload(iso, "a.iso", "true"), invalidPayload);
    refused("version null", payload(iso, "a.iso", "null"), invalidPayload);
    refused("version missing", payload(iso, "a.iso", QByteArray()), invalidPayload);
    refused("kind in other letter case", payload(iso, "a.iso", "1", "net.veltridge.download.Handoff"), invalidPayload);
    refused("kind with a trailing space", payload(iso, "a.iso", "1", "net.veltridge.download.handoff "),
            invalidPayload);
    refused("kind missing", object({{"version", "1"}, {"source", quoted(iso)}, {"displayName", quoted("a.iso")}}),
            invalidPayload);
    refused("kind not a string", object({{"kind", "[\"net.veltridge.download.handoff\"]"},
                                         {"version", "1"},
                                         {"source", quoted(iso)},
                                         {"displayName", quoted("a.iso")}}),
            invalidPayload);

    // Source and display name.
    const QByteArray kind = quoted("net.veltridge.download.handoff");
    refused("source empty", payload("", "a.iso"), invalidFields);
    refused("source missing", object({{"kind", kind}, {"version", "1"}, {"displayName", quoted("a.iso")}}),
            invalidFields);
    refused("source not a string",
            object({{"kind", kind}, {"version", "1"}, {"source", "42"}, {"displayName", quoted("a.iso")}}),
            invalidFields);
    refused("display name missing", object({{"kind", kind}, {"version", "1"}, {"source", quoted(iso)}}),
            invalidFields);
    refused("display name not a string",
            object({{"kind", kind}, {"version", "1"}, {"source", quoted(iso)}, {"displayName", "null"}}),
            invalidFields);
    refused("display name empty", payload(iso, ""), invalidFields);
    refused("display name of 512 code units", payload(iso, QString(512, u'n')), invalidFields);
    refused("display name of 256 emoji (512 code units)",
            payload(iso, QString(QStringLiteral("\U0001F600")).repeated(256)), invalidFields);
    refused("display name .", payload(iso, "."), invalidFields);
    refused("display name ..", payload(iso, ".."), invalidFields);
    refused("display name a/b", payload(iso, "a/b"), invalidFields);
    refused("display name a\\b", payload(iso, "a\\b"), invalidFields);
    refused("display name ../a", payload(iso, "../a"), invalidFields);

    // Routing.
    refused("mail link", payload("mailto:someone@example.test", "a.iso"), unsupportedScheme);
    refused("file link", payload("file:///etc/passwd", "passwd"), unsupportedScheme);
    refused("javascript link", payload("javascript:alert(1)", "a.iso"), unsupportedScheme);
    refused("source of white space only", payload("   ", "a.iso"), unsupportedScheme);
    refused("thunder wrapper around a mail link",
            payload("thunder://" + QString::fromLatin1(QByteArray("AAmailto:a@example.testZZ").toBase64()), "a.iso"),
            QStringLiteral("Unsupported thunder:// target"));
}

void BrowserHandoffTest::read()
{
    QFETCH(QString, fileName);
    QFETCH(int, entry);
    QFETCH(QByteArray, content);
    QFETCH(QString, outcome);
    QFETCH(QString, source);
    QFETCH(QString, displayName);

    TempFolder folder;
    const QString path = folder.filePath(fileName);
    create(path, Entry(entry), content);
    if (QTest::currentTestFailed())
        return;

    try {
        const BrowserHandoff handoff = await(BrowserHandoff::read(path));
        QVERIFY2(outcome == acceptedOutcome, qPrintable("accepted, expected " + outcome));
        QCOMPARE(handoff.source, source);
        QCOMPARE(handoff.displayName, displayName);
        // Reading leaves the file alone; deleting it is the caller's decision.
        QCOMPARE(QFile(path).size(), content.size());
    } catch (const FileSystemError &error) {
        QVERIFY2(outcome == fileSystemFailure, qPrintable(error.text()));
        QCOMPARE(error.path(), path);
    } catch (const FormatError &error) {
        QVERIFY2(outcome != acceptedOutcome && outcome != fileSystemFailure, qPrintable(error.text()));
        if (outcome != jsonReaderFailure) {
            QCOMPARE(error.message(), outcome);
        } else {
            // The reader speaks for itself; none of the checks after it may claim the file.
            const QStringList later{invalidFile, invalidPayload, invalidFields, invalidUtf8,
                                    QStringLiteral("Unsupported handoff protocol")};
            QVERIFY2(!later.contains(error.message()), qPrintable(error.message()));
        }
    }
}

QTEST_GUILESS_MAIN(BrowserHandoffTest)
#include "tst_browser_handoff.moc"
