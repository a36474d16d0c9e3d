#include "hls_partial_file.h"
#include "hls_state_file.h"
#include "files/side_files.h"
#include "temp_folder.h"

#include <QtTest>

#include <optional>

namespace {

const QString digest = QString(64, QLatin1Char('d'));

// The state file as the engine writes it; without a length as earlier versions wrote it.
QByteArray stateText(qint64 nextSegment, std::optional<qint64> partialLength)
{
    QByteArray text = "{\"playlistSha256\":\"" + digest.toLatin1() + "\",\"nextSegment\":" + QByteArray::number(nextSegment);
    if (partialLength)
        text += ",\"partialLength\":" + QByteArray::number(*partialLength);
    return text + '}';
}

QByteArray bytesIn(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

void put(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size());
}

// Side files of one target in a temporary folder.
struct SideFiles
{
    TempFolder folder;
    QString partial = folder.filePath(QStringLiteral("video.ts") + SideFile::partial);
    QString state = folder.filePath(QStringLiteral("video.ts") + SideFile::state);

    HlsPartialFile open() const { return HlsPartialFile(partial, state, digest); }
};

// Side files before a run.
struct Before
{
    std::optional<QByteArray> partial;
    std::optional<QByteArray> state;
};

} // namespace

Q_DECLARE_METATYPE(Before)

// What the side files hold at each step of an HLS run: what a crash at that step leaves. The
// state may lag behind the partial file, never run ahead of it.
class HlsPartialFileTest : public QObject
{
    Q_OBJECT

private slots:
    void stateCountsTheStartBeforeTheFirstByte_data();
    void stateCountsTheStartBeforeTheFirstByte();
    void stateCountsOnlyRecordedSegments();
};

void HlsPartialFileTest::stateCountsTheStartBeforeTheFirstByte_data()
{
    QTest::addColumn<Before>("before");
    QTest::addColumn<qint64>("resumeAt");
    QTest::addColumn<QByteArray>("partialAfter");
    QTest::addColumn<QByteArray>("stateAfter");

    QTest::newRow("new download") << Before{} << qint64(0) << QByteArray("S") << stateText(0, 0);
    QTest::newRow("state counting nothing, no partial file yet")
        << Before{{}, stateText(0, 0)} << qint64(0) << QByteArray("S") << stateText(0, 0);
    QTest::newRow("earlier version's state: the file's length is counted")
        << Before{"abc", stateText(1, {})} << qint64(1) << QByteArray("abcS") << stateText(1, 3);
    QTest::newRow("bytes after the counted length are cut off")
        << Before{"abcxy", stateText(1, 3)} << qint64(1) << QByteArray("abcS") << stateText(1, 3);
}

void HlsPartialFileTest::stateCountsTheStartBeforeTheFirstByte()
{
    QFETCH(Before, before);
    QFETCH(qint64, resumeAt);
    QFETCH(QByteArray, partialAfter);
    QFETCH(QByteArray, stateAfter);

    SideFiles files;
    if (before.partial)
        put(files.partial, *before.partial);
    if (before.state)
        put(files.state, *before.state);
    HlsPartialFile partial = files.open();
    QCOMPARE(partial.resume(4), resumeAt);
    partial.append("S");

    // A crash now: the next run cuts the partial file back to what the state counts.
    QCOMPARE(bytesIn(files.partial), partialAfter);
    QCOMPARE(bytesIn(files.state), stateAfter);
    QVERIFY(!QFile::exists(HlsStateFile::temporaryPathOf(files.state)));
}

void HlsPartialFileTest::stateCountsOnlyRecordedSegments()
{
    SideFiles files;
    HlsPartialFile partial = files.open();
    QCOMPARE(partial.resume(3), qint64(0));
    partial.append("one");
    partial.append("two");
    partial.record();
    QCOMPARE(bytesIn(files.state), stateText(2, 6));

    partial.append("three");
    QCOMPARE(partial.length(), qint64(11));
    QCOMPARE(bytesIn(files.partial), QByteArray("onetwothree"));
    QCOMPARE(bytesIn(files.state), stateText(2, 6));

    // The way out of a paused or failed run records what was appended.
    partial.recordQuietly();
    QCOMPARE(bytesIn(files.state), stateText(3, 11));
    partial.close();

    // The next run goes on after all three.
    HlsPartialFile resumed = files.open();
    QCOMPARE(resumed.resume(3), qint64(3));
    QCOMPARE(resumed.length(), qint64(11));
}

QTEST_GUILESS_MAIN(HlsPartialFileTest)
#include "tst_hls_partial_file.moc"
