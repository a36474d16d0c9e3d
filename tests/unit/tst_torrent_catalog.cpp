/*
 * Tests TorrentCatalog, the reader that pulls a task's info hash, file list, name and private flag
 * from bencoded metadata, and the Bencode decoder and encoder beneath it. initTestCase runs a
 * Python script that makes real torrents with libtorrent into m_made, together with a JSON
 * manifest of what libtorrent read from each. matchesLibtorrent compares the catalog against that
 * manifest. The candidates test places files around a task's targetPath to check the lookup order.
 * Hand-written info dictionaries wrapped by torrentWithInfo exercise file lists, flags and names,
 * while decodes and refuses pin the decoder's canonical output, its end position and its limits.
 */
#include "bencode.h"
#include "engine/download_errors.h"
#include "store/download_task.h"
#include "temp_folder.h"
#include "torrent_catalog.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QtTest>

#include <sys/stat.h>

// The torrent catalog against real torrents that libtorrent makes at test time, the order in
// which a task's metadata files are tried, and the bencode reader and writer beneath it.
class TorrentCatalogTest : public QObject
{
    Q_OBJECT

private slots:
    // Must succeed first: every other test reads m_made or m_manifest.
    void initTestCase();
    void matchesLibtorrent_data();
    void matchesLibtorrent();
    void candidates_data();
    void candidates();
    void fileList_data();
    void fileList();
    void privateFlag_data();
    void privateFlag();
    void nameAndFolder_data();
    void nameAndFolder();
    void infoHashOfUnsortedKeys();
    void decodes_data();
    void decodes();
    void refuses_data();
    void refuses();
    void encodeRefusesAnEmptyValue();

private:
    // Reads a made file by name. A missing file aborts the whole run through qFatal rather than
    // failing one test.
    QByteArray made(const QString &name) const;
    // Yields an empty string when the manifest has no entry for the name.
    QString expectedHash(const QString &name) const;
    void place(const QString &path, const QString &kind) const;

    // Holds the made torrents and the manifest for the whole run.
    TempFolder m_made;
    QJsonObject m_manifest;
};

using Files = QList<TorrentCatalog::File>;
// Lets a File be stored as a QVariant, which the Files data column needs.
Q_DECLARE_METATYPE(TorrentCatalog::File)

// How QCOMPARE shows a file that differs.
char *toString(const TorrentCatalog::File &file)
{
    // Shown as "name (size)", e.g. "disc.iso (1536)".
    return QTest::toString(file.name + QStringLiteral(" (") + QString::number(file.size) + QLatin1Char(')'));
}

namespace {

QByteArray sha1Hex(const QByteArray &bytes)
{
    // Lower-case hex, the form infoHash() is compared in.
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha1).toHex();
}

// The bytes of a byte string, as bencode writes it.
QByteArray str(const QByteArray &bytes)
{
    // For example, str("f12") is "3:f12".
    return QByteArray::number(bytes.size()) + ':' + bytes;
}

// A torrent around an info dictionary's bencoded bytes.
QByteArray torrentWithInfo(const QByteArray &info)
{
    return "d8:announce14:http://t.test/4:info" + info + "e";
}

// One list value nested in `levels` lists, with an integer at the bottom.
QByteArray nestedLists(int levels)
{
    // For example, nestedLists(2) is "lli7eee". The length is 2 × levels + 3, which gives the 67
    // expected for depth 32.
    return QByteArray(levels, 'l') + "i7e" + QByteArray(levels, 'e');
}

// A list of `count` integers: count + 1 values.
QByteArray listOfIntegers(int count)
{
    // The length is 3 × count + 2; listOfIntegers(99999) holds 100,000 values once the list itself
    // is counted.
    QByteArray list = "l";
    for (int i = 0; i < count; ++i)
        list += "i0e";
    return list + "e";
}

} // namespace

QByteArray TorrentCatalogTest::made(const QString &name) const
{
    QFile file(m_made.filePath(name));
    if (!file.open(QIODevice::ReadOnly))
        qFatal("no made torrent %s", qPrintable(name));
    return file.readAll();
}

QString TorrentCatalogTest::expectedHash(const QString &name) const
{
    return m_manifest.value(name).toObject().value(QStringLiteral("infoHash")).toString();
}

void TorrentCatalogTest::initTestCase()
{
    const QString script = QStringLiteral(VELTRIDGE_TORRENT_MAKER_SCRIPT);
    const QString manifest = m_made.filePath(QStringLiteral("manifest.json"));
    QProcess maker;
    // The script's path is fixed at build time. The output folder and manifest path are passed on
    // the command line.
    maker.start(QStringLiteral("/usr/bin/python3"), {script, m_made.path(), QStringLiteral("--manifest"), manifest});
    QVERIFY2(maker.waitForFinished(60000), "the torrent maker did not finish");
    // On failure, the script's stderr becomes the failure message.
    QVERIFY2(maker.exitStatus() == QProcess::NormalExit && maker.exitCode() == 0, maker.readAllStandardError().constData());
    QFile file(manifest);
    QVERIFY(file.open(QIODevice::ReadOnly));
    m_manifest = QJsonDocument::fromJson(file.readAll()).object();
    // QJsonObject keys come back sorted, so the four made torrents are listed alphabetically.
    QCOMPARE(m_manifest.keys(), (QStringList{"multi.torrent", "private.torrent", "single.torrent", "utf8.torrent"}));
}

// Each torrent as the fetched .torrent file beside a task: what libtorrent reads from it.
void TorrentCatalogTest::matchesLibtorrent_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("single file") << "single.torrent";
    QTest::newRow("hybrid multi-file with folders, pad files left out") << "multi.torrent";
    QTest::newRow("private") << "private.torrent";
    QTest::newRow("non-ASCII names") << "utf8.torrent";
}

void TorrentCatalogTest::matchesLibtorrent()
{
    QFETCH(QString, name);
    TempFolder folder;
    DownloadTask task;
    // An https source is never read as a local path, so the .torrentmeta file is the only
    // candidate.
    task.source = QStringLiteral("https://example.test/") + name;
    task.targetPath = folder.filePath(QStringLiteral("target"));
    QFile meta(task.targetPath + QStringLiteral(".torrentmeta"));
    QVERIFY(meta.open(QIODevice::WriteOnly));
    meta.write(made(name));
    meta.close();

    const std::optional<TorrentCatalog> catalog = TorrentCatalog::read(task);
    QVERIFY(catalog);
    const QJsonObject expected = m_manifest.value(name).toObject();
    QCOMPARE(catalog->infoHash(), expected.value(QStringLiteral("infoHash")).toString());
    QCOMPARE(catalog->isPrivate(), expected.value(QStringLiteral("private")).toBool());
    Files files;
    // Builds the expected list from the manifest, where pad files are already left out.
    for (const QJsonValue file : expected.value(QStringLiteral("files")).toArray())
        files.append({file[QStringLiteral("name")].toString(), file[QStringLiteral("size")].toInteger()});
    QCOMPARE(catalog->files(), files);
    // A made torrent always has a valid name, so the expected value is a present optional.
    QCOMPARE(catalog->name(), std::optional(expected.value(QStringLiteral("name")).toString()));
    QCOMPARE(catalog->isFolder(), expected.value(QStringLiteral("folder")).toBool());
}

// Writes what a candidate path holds: a made file, or a kind of broken one.
void TorrentCatalogTest::place(const QString &path, const QString &kind) const
{
    // An empty kind means the candidate is absent.
    if (kind.isEmpty())
        return;
    // The target lies in a downloads subfolder, which has to exist first.
    QDir().mkpath(QFileInfo(path).path());
    if (kind == QLatin1String("folder")) {
        QVERIFY(QDir().mkpath(path));
        return;
    }
    if (kind == QLatin1String("fifo")) {
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        return;
    }
    QByteArray bytes;
    // A dictionary without an info key, like a resume file saved before the metadata arrived.
    if (kind == QLatin1String("resume without info"))
        bytes = "d11:active_timei0e9:info-hash20:aaaaaaaaaaaaaaaaaaaae";
    else if (kind == QLatin1String("not bencode"))
        bytes = "<html>not found</html>";
    else if (kind == QLatin1String("info not a dictionary"))
        bytes = "d4:infol6:lengthei1ee";
    else if (kind == QLatin1String("list root"))
        bytes = "l" + made(QStringLiteral("multi.torrent")) + "e";
    else if (kind == QLatin1String("resume 16 MiB") || kind == QLatin1String("resume 16 MiB + 1"))
        bytes = made(QStringLiteral("single.veltresume")).leftJustified(
            TorrentCatalog::maxMetadataSize + (kind.endsWith(QLatin1String("+ 1")) ? 1 : 0), ' ');
    else
        bytes = made(kind);
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // Checks that every byte was written.
    QCOMPARE(file.write(bytes), bytes.size());
}

// The resume file first, then the fetched .torrent file, then a local .torrent source; a
// candidate that does not yield a catalog moves on to the next.
void TorrentCatalogTest::candidates_data()
{
    QTest::addColumn<QString>("resume");
    QTest::addColumn<QString>("meta");
    QTest::addColumn<QString>("source"); // a local path, relative to the task's folder
    QTest::addColumn<QString>("sourceKind");
    QTest::addColumn<QString>("expected"); // the made torrent whose hash comes out, or none

    // A magnet link is neither a path nor a file, so it adds no candidate.
    const QString magnet = QStringLiteral("magnet:?xt=urn:btih:0123456789abcdef0123456789abcdef01234567");
    QTest::newRow("nothing at all") << "" << "" << magnet << "" << "";
    QTest::newRow("resume file with the info dictionary comes first")
        << "single.veltresume" << "multi.torrent" << "src/a.torrent" << "private.torrent" << "single.torrent";
    QTest::newRow("resume without metadata yet: the fetched file")
        << "resume without info" << "multi.torrent" << "src/a.torrent" << "private.torrent" << "multi.torrent";
    QTest::newRow("resume without metadata, no fetched file: the local source")
        << "resume without info" << "" << "src/a.torrent" << "private.torrent" << "private.torrent";
    QTest::newRow("resume without metadata and a magnet source: none")
        << "resume without info" << "" << magnet << "" << "";
    QTest::newRow("local source in upper case") << "" << "" << "src/A.TORRENT" << "private.torrent" << "private.torrent";
    // Only names ending in .torrent are read, whatever their case.
    QTest::newRow("local source without the extension is not read")
        << "" << "" << "src/a.torrent.bak" << "private.torrent" << "";
    // Read as a path, the URL would name the file the row puts there.
    QTest::newRow("https URL ending in .torrent is not a path")
        << "" << "" << "https://host.test/a.torrent" << "private.torrent" << "";
    QTest::newRow("missing local source") << "" << "" << "src/a.torrent" << "" << "";
    QTest::newRow("resume of exactly 16 MiB is read")
        << "resume 16 MiB" << "multi.torrent" << magnet << "" << "single.torrent";
    QTest::newRow("resume one byte over 16 MiB is skipped")
        << "resume 16 MiB + 1" << "multi.torrent" << magnet << "" << "multi.torrent";
    QTest::newRow("fetched file that is an error page") << "" << "not bencode" << "src/a.torrent"
                                                          << "private.torrent" << "private.torrent";
    QTest::newRow("root that is not a dictionary") << "list root" << "" << magnet << "" << "";
    QTest::newRow("info that is not a dictionary")
        << "info not a dictionary" << "multi.torrent" << magnet << "" << "multi.torrent";
    QTest::newRow("folder in the resume file's place") << "folder" << "multi.torrent" << magnet << "" << "multi.torrent";
    // Opening a named pipe for reading would wait for a writer for ever.
    QTest::newRow("named pipe in the resume file's place") << "fifo" << "multi.torrent" << magnet << "" << "multi.torrent";
}

void TorrentCatalogTest::candidates()
{
    QFETCH(QString, resume);
    QFETCH(QString, meta);
    QFETCH(QString, source);
    QFETCH(QString, sourceKind);
    QFETCH(QString, expected);
    TempFolder folder;
    // Relative sources resolve in the task's folder, where the row places them.
    const QString previous = QDir::currentPath();
    QVERIFY(QDir::setCurrent(folder.path()));
    auto restore = qScopeGuard([&] { QDir::setCurrent(previous); });

    DownloadTask task;
    task.source = source;
    task.targetPath = folder.filePath(QStringLiteral("downloads/target"));
    // The resume and fetched files sit beside the target, named by appending a suffix to
    // targetPath.
    place(task.targetPath + QStringLiteral(".veltresume"), resume);
    place(task.targetPath + QStringLiteral(".torrentmeta"), meta);
    // For the URL row, filePath makes a nested path under the folder. For rows with an empty
    // sourceKind, nothing is placed.
    place(folder.filePath(source), sourceKind);

    const std::optional<TorrentCatalog> catalog = TorrentCatalog::read(task);
    // Without a catalog the comparison uses an empty hash, so an "expected none" row fails if any
    // candidate yields one.
    QCOMPARE(catalog ? catalog->infoHash() : QString(), expected.isEmpty() ? QString() : expectedHash(expected));
}

// File lists of hand-made info dictionaries: what makes an entry count, and the cap.
void TorrentCatalogTest::fileList_data()
{
    QTest::addColumn<QByteArray>("info");
    QTest::addColumn<Files>("files");

    QTest::newRow("single file") << QByteArray("d6:lengthi1536e4:name8:disc.isoe") << Files{{"disc.iso", 1536}};
    // A missing name gives an empty file name, yet the file still counts.
    QTest::newRow("single file without a name") << QByteArray("d6:lengthi5ee") << Files{{"", 5}};
    QTest::newRow("single file whose name is not a string") << QByteArray("d6:lengthi5e4:namei3ee") << Files{{"", 5}};
    QTest::newRow("neither files nor length: an empty list") << QByteArray("d4:name1:xe") << Files{};
    // When files is not a list, the single-file length is used instead.
    QTest::newRow("files not a list: the single length") << QByteArray("d5:files1:x6:lengthi9e4:name1:ye")
                                                         << Files{{"y", 9}};
    // Path elements are joined with '/', and the top-level name "top" is not prefixed.
    QTest::newRow("multi-file names leave the top folder out")
        << QByteArray("d5:filesld6:lengthi3e4:pathl3:sub5:a.txteed6:lengthi4e4:pathl5:b.bineee4:name3:tope")
        << Files{{"sub/a.txt", 3}, {"b.bin", 4}};
    // "attr" with "p" marks a pad file; "x" (executable) and "h" (hidden) are real files.
    QTest::newRow("pad files are left out")
        << QByteArray("d5:filesld6:lengthi3e4:pathl1:aeed4:attr1:p6:lengthi5e4:pathl4:.pad1:5eed4:attr2:xh"
                      "6:lengthi4e4:pathl1:beeee")
        << Files{{"a", 3}, {"b", 4}};
    QTest::newRow("length that is a byte string is skipped")
        << QByteArray("d5:filesld6:length1:54:pathl1:aeed6:lengthi6e4:pathl1:beeee") << Files{{"b", 6}};
    // The first entry is an integer, the second has no path, and the third's path is a string
    // rather than a list: only "c" remains.
    QTest::newRow("entries that are not dictionaries or lack a path are skipped")
        << QByteArray("d5:filesli1ed6:lengthi1eed6:lengthi2e4:path1:xed6:lengthi3e4:pathl1:ceeee") << Files{{"c", 3}};
    // The integer element turns into an empty segment, giving "a//b".
    QTest::newRow("path element that is not a string becomes empty")
        << QByteArray("d5:filesld6:lengthi1e4:pathl1:ai5e1:beeee") << Files{{"a//b", 1}};
    // Each bad byte turns into its own U+FFFD, so the two bytes give two replacement characters.
    QTest::newRow("invalid UTF-8 shows U+FFFD for the bad bytes")
        << QByteArray("d5:filesld6:lengthi1e4:pathl5:a\xff\xfe.b2:\xc3\xa9" "eeee")
        << Files{{QString::fromUtf8("a\xef\xbf\xbd\xef\xbf\xbd.b/\xc3\xa9"), 1}};
    QTest::newRow("sequence cut off at the end of a name") << QByteArray("d6:lengthi1e4:name2:a\xe2" "e")
                                                           << Files{{QString::fromUtf8("a\xef\xbf\xbd"), 1}};
    QTest::newRow("leading byte-order mark is part of the name")
        << QByteArray("d6:lengthi1e4:name4:\xef\xbb\xbf" "ae") << Files{{QString(QChar(0xfeff)) + "a", 1}};

    // 12,000 entries, the 6th of them invalid: 9,999 records from the first 10,000.
    QByteArray entries;
    Files capped;
    // Entry 5 carries its length as a byte string, so it is dropped. Entries from maxFileEntries
    // on are never read.
    for (int i = 0; i < 12000; ++i) {
        const QByteArray name = "f" + QByteArray::number(i);
        if (i == 5) {
            entries += "d6:length1:14:pathl" + str(name) + "ee";
            continue;
        }
        entries += "d6:lengthi" + QByteArray::number(i) + "e4:pathl" + str(name) + "ee";
        if (i < TorrentCatalog::maxFileEntries)
            capped.append({QString::fromLatin1(name), i});
    }
    // Wraps the entries as the files list of an info dictionary.
    QTest::newRow("12,000 entries: the valid ones among the first 10,000") << "d5:filesl" + entries + "ee" << capped;
}

void TorrentCatalogTest::fileList()
{
    QFETCH(QByteArray, info);
    QFETCH(Files, files);
    // Parses the metadata bytes directly, with no task or files involved.
    const std::optional<TorrentCatalog> catalog = TorrentCatalog::fromMetadata(torrentWithInfo(info));
    QVERIFY(catalog);
    QCOMPARE(catalog->files(), files);
    // Sorted keys of valid UTF-8: the hash is that of the stored bytes.
    QCOMPARE(catalog->infoHash(), QString::fromLatin1(sha1Hex(info)));
}

void TorrentCatalogTest::privateFlag_data()
{
    QTest::addColumn<QByteArray>("entry");
    QTest::addColumn<bool>("isPrivate");
    // Only the integer 1 makes a torrent private.
    QTest::newRow("integer 1") << QByteArray("7:privatei1e") << true;
    QTest::newRow("byte string holding 1") << QByteArray("7:private1:1") << false;
    QTest::newRow("integer 2") << QByteArray("7:privatei2e") << false;
    QTest::newRow("integer 0") << QByteArray("7:privatei0e") << false;
    QTest::newRow("absent") << QByteArray() << false;
}

void TorrentCatalogTest::privateFlag()
{
    QFETCH(QByteArray, entry);
    QFETCH(bool, isPrivate);
    // "private" sorts after "length" and "name", so the info keys stay in sorted order.
    const std::optional<TorrentCatalog> catalog =
        TorrentCatalog::fromMetadata(torrentWithInfo("d6:lengthi1e4:name1:a" + entry + "e"));
    QVERIFY(catalog);
    QCOMPARE(catalog->isPrivate(), isPrivate);
}

// The name is one plain file or folder name, or none; a folder is a torrent of several files.
void TorrentCatalogTest::nameAndFolder_data()
{
    QTest::addColumn<QByteArray>("info");
    QTest::addColumn<std::optional<QString>>("name");
    QTest::addColumn<bool>("folder");
    const std::optional<QString> none;
    QTest::newRow("one file") << QByteArray("d6:lengthi1e4:name5:a.bine") << std::optional<QString>("a.bin") << false;
    QTest::newRow("files list")
        << QByteArray("d5:filesld6:lengthi1e4:pathl1:aeee4:name7:Concerte") << std::optional<QString>("Concert") << true;
    // A "file tree" whose single top entry holds a folder, with the file leaf under the empty key,
    // so the torrent is a folder.
    QTest::newRow("file tree of a folder")
        << QByteArray("d9:file treed7:Concertd1:ad0:d6:lengthi1eeeee4:name7:Concerte") << std::optional<QString>("Concert")
        << true;
    // A "file tree" whose top entry is a file leaf is a single file, not a folder.
    QTest::newRow("file tree of one file") << QByteArray("d9:file treed5:a.bind0:d6:lengthi1eeee4:name5:a.bine")
                                           << std::optional<QString>("a.bin") << false;
    QTest::newRow("UTF-8 name") << QByteArray("d6:lengthi1e4:name9:\xc3\x9c" "ber.txte")
                                << std::optional(QString::fromUtf8("\xc3\x9c" "ber.txt"))
                                << false;
    // Names that hold a path separator, are "." or "..", are empty, hold a control character, are
    // missing or are not a string all give no name.
    QTest::newRow("slash") << QByteArray("d6:lengthi1e4:name5:../abe") << none << false;
    QTest::newRow("backslash") << QByteArray("d6:lengthi1e4:name3:a\\be") << none << false;
    QTest::newRow("dot") << QByteArray("d6:lengthi1e4:name1:.e") << none << false;
    QTest::newRow("dot dot") << QByteArray("d6:lengthi1e4:name2:..e") << none << false;
    QTest::newRow("empty") << QByteArray("d6:lengthi1e4:name0:e") << none << false;
    QTest::newRow("control character") << QByteArray("d6:lengthi1e4:name3:a\nbe") << none << false;
    QTest::newRow("missing") << QByteArray("d6:lengthi1ee") << none << false;
    QTest::newRow("not a string") << QByteArray("d6:lengthi1e4:namei7ee") << none << false;
}

void TorrentCatalogTest::nameAndFolder()
{
    QFETCH(QByteArray, info);
    QFETCH(std::optional<QString>, name);
    QFETCH(bool, folder);
    const std::optional<TorrentCatalog> catalog = TorrentCatalog::fromMetadata(torrentWithInfo(info));
    QVERIFY(catalog);
    QCOMPARE(catalog->name(), name);
    QCOMPARE(catalog->isFolder(), folder);
}

// Re-encoding sorts the keys, so a stored dictionary with unsorted keys hashes differently
// from its stored bytes.
void TorrentCatalogTest::infoHashOfUnsortedKeys()
{
    // "name" is stored before "length", out of sorted order.
    const QByteArray stored = "d4:name1:a6:lengthi1ee";
    const std::optional<TorrentCatalog> catalog = TorrentCatalog::fromMetadata(torrentWithInfo(stored));
    QVERIFY(catalog);
    // The hash is that of the sorted re-encoding.
    QCOMPARE(catalog->infoHash(), QString::fromLatin1(sha1Hex("d6:lengthi1e4:name1:ae")));
    QVERIFY(catalog->infoHash() != QString::fromLatin1(sha1Hex(stored)));
}

// What decodes, and how it re-encodes: the canonical form, and where the reader stopped.
void TorrentCatalogTest::decodes_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QByteArray>("encoded");
    QTest::addColumn<int>("end");

    // Reads as 0 and is re-encoded without the sign; the reader stops after all 4 bytes.
    QTest::newRow("negative zero") << QByteArray("i-0e") << QByteArray("i0e") << 4;
    // Leading zeros are accepted in both the string length and the integer, and re-encoding drops
    // them.
    QTest::newRow("leading zeros") << QByteArray("l03:abci007ee") << QByteArray("l3:abci7ee") << 13;
    QTest::newRow("largest integer") << QByteArray("i9223372036854775807e") << QByteArray("i9223372036854775807e") << 21;
    QTest::newRow("smallest integer") << QByteArray("i-9223372036854775808e") << QByteArray("i-9223372036854775808e") << 22;
    QTest::newRow("empty string") << QByteArray("0:") << QByteArray("0:") << 2;
    // Byte strings may hold zero bytes; the explicit length of 5 keeps them in the QByteArray.
    QTest::newRow("string with zero bytes") << QByteArray("3:a\0b", 5) << QByteArray("3:a\0b", 5) << 5;
    // The reader stops after the first value, at position 3.
    QTest::newRow("bytes after the value are ignored") << QByteArray("i1ejunk") << QByteArray("i1e") << 3;
    QTest::newRow("keys read zzz, aaa are written aaa first")
        << QByteArray("d3:zzzi1e3:aaai2ee") << QByteArray("d3:aaai2e3:zzzi1ee") << 18;
    // The output keeps one entry per key, and its value is the last one read.
    QTest::newRow("repeated key keeps the last value") << QByteArray("d1:ai1e1:bi0e1:ai2ee")
                                                       << QByteArray("d1:ai2e1:bi0ee") << 20;
    // U+FF01 (EF BC 81) sorts after U+1F600 (F0 9F 98 80) by UTF-16 code units, not bytes.
    QTest::newRow("keys in UTF-16 order") << QByteArray("d3:\xef\xbc\x81i1e4:\xf0\x9f\x98\x80i2ee")
                                          << QByteArray("d4:\xf0\x9f\x98\x80i2e3:\xef\xbc\x81i1ee") << 19;
    // The replacement character takes three bytes in UTF-8, so the key is re-encoded with length
    // 3.
    QTest::newRow("invalid UTF-8 key is written as U+FFFD") << QByteArray("d1:\xffi1ee")
                                                            << QByteArray("d3:\xef\xbf\xbdi1ee") << 8;
    // Both keys become U+FFFD, so they merge and the later value 2 wins.
    QTest::newRow("keys equal after replacement keep the last value")
        << QByteArray("d1:\xfei1e1:\xffi2ee") << QByteArray("d3:\xef\xbf\xbdi2ee") << 14;
    QTest::newRow("key with a leading byte-order mark is kept")
        << QByteArray("d4:\xef\xbb\xbf" "ai1ee") << QByteArray("d4:\xef\xbb\xbf" "ai1ee") << 11;
    // A depth of 32 is accepted, while 33 is refused in refuses_data.
    QTest::newRow("integer at depth 32") << nestedLists(32) << nestedLists(32) << 67;
    // 99,999 integers plus the list itself make 100,000 values, which is accepted, and end = 3 ×
    // 99999 + 2.
    QTest::newRow("100,000 values") << listOfIntegers(99999) << listOfIntegers(99999) << 99999 * 3 + 2;
}

void TorrentCatalogTest::decodes()
{
    QFETCH(QByteArray, input);
    QFETCH(QByteArray, encoded);
    QFETCH(int, end);
    // Reads exactly one value; position() then gives the offset just past it.
    Bencode::Decoder decoder(input);
    const Bencode::Value value = decoder.read();
    QCOMPARE(decoder.position(), qsizetype(end));
    QCOMPARE(Bencode::encode(value), encoded);
}

void TorrentCatalogTest::refuses_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::newRow("empty input") << QByteArray();
    // One level deeper than decodes accepts.
    QTest::newRow("integer at depth 33") << nestedLists(33);
    // One value more than decodes accepts.
    QTest::newRow("100,001 values") << listOfIntegers(100000);
    QTest::newRow("unterminated list") << QByteArray("li1e");
    QTest::newRow("unterminated dictionary") << QByteArray("d1:ai1e");
    QTest::newRow("key without a value") << QByteArray("d1:ae");
    QTest::newRow("integer without its end") << QByteArray("i42");
    QTest::newRow("empty integer") << QByteArray("ie");
    QTest::newRow("minus sign alone") << QByteArray("i-e");
    QTest::newRow("non-numeric integer") << QByteArray("i1.5e");
    QTest::newRow("plus sign") << QByteArray("i+1e");
    // One past the largest 64-bit integer, and on the next row one below the smallest.
    QTest::newRow("integer over 64 bits") << QByteArray("i9223372036854775808e");
    QTest::newRow("integer under 64 bits") << QByteArray("i-9223372036854775809e");
    QTest::newRow("string past the end") << QByteArray("5:abc");
    QTest::newRow("negative length") << QByteArray("-1:a");
    QTest::newRow("length without a colon") << QByteArray("3abc");
    QTest::newRow("length that is not a number") << QByteArray("x:");
    QTest::newRow("length beyond 64 bits") << QByteArray("99999999999999999999:a");
    // Dictionary keys must be byte strings.
    QTest::newRow("integer key") << QByteArray("di1ei2ee");
    QTest::newRow("list key") << QByteArray("dle1:ae");
}

void TorrentCatalogTest::refuses()
{
    QFETCH(QByteArray, input);
    Bencode::Decoder decoder(input);
    try {
        decoder.read();
        QFAIL("decoded");
    } catch (const FormatError &error) {
        // Every malformed input gives the same message.
        QCOMPARE(error.message(), QStringLiteral("Invalid metadata"));
    }
    // The catalog refuses it too, without throwing.
    QVERIFY(!TorrentCatalog::fromMetadata(torrentWithInfo(input)));
}

void TorrentCatalogTest::encodeRefusesAnEmptyValue()
{
    Bencode::Value list;
    // A default Value holds no data, so the list's second element cannot be written.
    list.data = Bencode::List{Bencode::Value{qint64(1)}, Bencode::Value{}};
    try {
        Bencode::encode(list);
        QFAIL("encoded");
    } catch (const FormatError &error) {
        // The encoder's message differs from the decoder's "Invalid metadata".
        QCOMPARE(error.message(), QStringLiteral("Invalid torrent metadata"));
    }
}

QTEST_GUILESS_MAIN(TorrentCatalogTest)
#include "tst_torrent_catalog.moc"
