// Whole transfers through the client against a small uploading peer on loopback: plain and
// compressed blocks, a queue rank before the upload, damaged parts fetched again, a peer that
// keeps sending bad data dropped, a bad hashset refused, and pause telling the peer to cancel.

#include "client.h"
#include "tst_ed2k_fixture.h"

#include "coro_test.h"
#include "temp_folder.h"

#include <QDateTime>
#include <QtTest>

using namespace ed2k;
using namespace ed2k_test;

namespace {

Settings testSettings()
{
    Settings settings;
    settings.clientName = QStringLiteral("tester");
    settings.modName = QStringLiteral("T");
    settings.userHash.fill(7);
    settings.connectTimeoutMs = 5000;
    settings.stateSaveIntervalMs = 200;
    return settings;
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

TransferHandle addFromPeer(Client &client, const TestPeer &peer, const QString &path)
{
    ResumeData resume;
    resume.peers.append(PeerEndpoint::fromText(QStringLiteral("127.0.0.1"), peer.port()).value());
    auto added = client.addTransferWithResumeData(QDateTime::currentMSecsSinceEpoch(), quint64(peer.content().size()), path,
                                                  peer.hash(), resume);
    if (!added)
        qFatal("add failed: %s", qPrintable(added.error()));
    return added.value();
}

} // namespace

class TestEd2kTransfer : public QObject {
    Q_OBJECT

private slots:
    void downloadsAndVerifies_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<qint64>("size");
        QTest::addColumn<int>("corruptRanges");
        QTest::addColumn<bool>("queueFirst");
        QTest::addColumn<bool>("emptyPartDigest");
        QTest::newRow("one part, plain") << int(TestPeer::Mode::Plain) << qint64(1'000'001) << 0 << false << false;
        QTest::newRow("two parts, plain") << int(TestPeer::Mode::Plain) << qint64(9'728'000 + 300'000) << 0 << false << false;
        QTest::newRow("two parts, compressed") << int(TestPeer::Mode::Compressed) << qint64(9'728'000 + 300'000) << 0 << false << false;
        QTest::newRow("exactly one part") << int(TestPeer::Mode::Compressed) << qint64(9'728'000) << 0 << false << false;
        QTest::newRow("damaged block fetched again") << int(TestPeer::Mode::Plain) << qint64(9'728'000 + 5) << 1 << false << false;
        QTest::newRow("damaged compressed block") << int(TestPeer::Mode::Compressed) << qint64(2'000'000) << 2 << false << false;
        QTest::newRow("queued, then accepted") << int(TestPeer::Mode::Plain) << qint64(500'000) << 0 << true << false;
        QTest::newRow("one exact part, hashed with an empty part")
            << int(TestPeer::Mode::Plain) << qint64(9'728'000) << 0 << false << true;
        QTest::newRow("two exact parts, hashed with an empty part")
            << int(TestPeer::Mode::Compressed) << qint64(19'456'000) << 0 << false << true;
    }

    void downloadsAndVerifies()
    {
        QFETCH(int, mode);
        QFETCH(qint64, size);
        QFETCH(int, corruptRanges);
        QFETCH(bool, queueFirst);
        QFETCH(bool, emptyPartDigest);
        TempFolder folder;
        TestPeer peer(patternedContent(size), emptyPartDigest);
        peer.mode = TestPeer::Mode(mode);
        peer.corruptRanges = corruptRanges;
        peer.queueFirst = queueFirst;

        Client client(testSettings());
        const QString path = folder.filePath(QStringLiteral("out.bin"));
        {
            // A longer stale file in its place: overwritten, and cut to size at the end.
            QFile stale(path);
            QVERIFY(stale.open(QIODevice::WriteOnly));
            stale.write(QByteArray(qsizetype(size + 777), 'S'));
        }
        const TransferHandle handle = addFromPeer(client, peer, path);
        QVERIFY(client.start().ok());
        QTRY_VERIFY_WITH_TIMEOUT(client.isFinished(handle), 60000);
        await(client.stop());

        QCOMPARE(client.filePath(handle), path);
        QVERIFY(readFile(path) == peer.content());
        const TransferStatus status = client.transferStatus(handle);
        QCOMPARE(status.bytesDone, quint64(size));
        QCOMPARE(status.state, QStringLiteral("FINISHED"));
        // A damaged range means a part fetched again: more ranges than the file needs.
        const int needed = int((size + 184319) / 184320);
        if (corruptRanges > 0)
            QVERIFY2(peer.rangesServed > needed, qPrintable(QString::number(peer.rangesServed)));
        else
            QCOMPARE(peer.rangesServed, needed);

        // What we told the peer: our hash, LowID, compression and large files in the options.
        QVERIFY(!peer.hellos.isEmpty());
        const Hello &hello = peer.hellos.front();
        QCOMPARE(hello.userHash, testSettings().userHash);
        QCOMPARE(hello.clientId, 0u);
        QCOMPARE(hello.port, quint16(0));
        const Tag *misc1 = findTag(hello.tags, tag_name::EmuleMiscOptions1);
        const Tag *misc2 = findTag(hello.tags, tag_name::EmuleMiscOptions2);
        QVERIFY(misc1 && misc2);
        QCOMPARE((misc1->integer >> 20) & 0xF, 1u);
        QVERIFY(misc2->integer & (1u << 4));
        QVERIFY(!peer.infos.isEmpty());
        const Tag *compression = findTag(peer.infos.front().tags, tag_name::EmuleCompression);
        QVERIFY(compression && compression->integer == 1);
    }

    // The peer drops the connection mid-way: the transfer calls it again after a pause and
    // finishes, keeping what had arrived.
    void reconnectsAfterTheConnectionDrops()
    {
        TempFolder folder;
        TestPeer peer(patternedContent(2'000'000, 4));
        peer.closeAfterRanges = 4;
        Client client(testSettings());
        const QString path = folder.filePath(QStringLiteral("r.bin"));
        const TransferHandle handle = addFromPeer(client, peer, path);
        QVERIFY(client.start().ok());
        QTRY_VERIFY_WITH_TIMEOUT(client.isFinished(handle), 30000);
        await(client.stop());
        QCOMPARE(peer.connections, 2);
        QVERIFY(readFile(path) == peer.content());
    }

    // Bad data for three parts: the peer is dropped for the run and not called again.
    void peerSendingBadDataIsDropped()
    {
        TempFolder folder;
        TestPeer peer(patternedContent(9'728'000 + 100));
        peer.corruptRanges = 1000000;
        Client client(testSettings());
        const TransferHandle handle = addFromPeer(client, peer, folder.filePath(QStringLiteral("bad.bin")));
        QVERIFY(client.start().ok());
        // Three bad parts: part 0 twice and part 1 once, at least.
        const int rangesForThreeBadParts = 2 * 53 + 1;
        QTRY_VERIFY_WITH_TIMEOUT(peer.rangesServed >= rangesForThreeBadParts && peer.openConnections == 0, 60000);
        const int servedAtDrop = peer.rangesServed;
        const int connectionsAtDrop = peer.connections;
        // Nothing more happens: no new connection, no more requests, over several back-off rounds.
        // A wait for something that must not happen: as short as a few rounds allow.
        QTest::qWait(3000);
        QCOMPARE(peer.connections, connectionsAtDrop);
        QCOMPARE(peer.rangesServed, servedAtDrop);
        QVERIFY(!client.isFinished(handle));
        // With its only source dropped, the transfer has nothing left to try: it ends.
        QVERIFY2(client.transferFailure(handle).value_or(QString()).startsWith(QStringLiteral("ED2K hash mismatch: ")),
                 qPrintable(client.transferFailure(handle).value_or(QStringLiteral("(none)"))));
        await(client.stop());
    }

    // A link whose size is not the size of the file the peers have: the transfer ends with a
    // reason instead of fetching the same data again and again. An exact multiple of the part
    // size, counted with its empty last part, still downloads.
    void wrongSizeEndsTheTransfer_data()
    {
        QTest::addColumn<qint64>("contentSize");
        QTest::addColumn<qint64>("linkSize");
        QTest::addColumn<int>("partMap");
        QTest::addColumn<bool>("emptyPartDigest");
        QTest::addColumn<QString>("failure"); // empty: it completes

        const QString everySource = QStringLiteral(
            "ED2K hash mismatch: the data of every source failed its check; the link's size or hash may be wrong.");
        QTest::newRow("hashset has more parts") << qint64(19'456'005) << qint64(19'455'999) << 0 << false
                                                << "The link's size (19455999 bytes) does not match the file the peers have.";
        QTest::newRow("hashset has fewer parts") << qint64(9'728'300) << qint64(19'456'001) << 0 << false
                                                 << "The link's size (19456001 bytes) does not match the file the peers have.";
        QTest::newRow("exact multiple, the real file has a last byte") << qint64(19'456'001) << qint64(19'456'000) << 0
                                                                       << false
                                                                       << "The link's size (19456000 bytes) does not match the file the peers have.";
        QTest::newRow("file status has other part count") << qint64(9'728'100) << qint64(30'000'000) << 2 << false
                                                          << "The link's size (30000000 bytes) does not match the file the peers have.";
        QTest::newRow("one part, a byte short") << qint64(1'000'001) << qint64(1'000'000) << 0 << false << everySource;
        QTest::newRow("same part count, a byte short") << qint64(9'728'300) << qint64(9'728'299) << 2 << false << everySource;
        QTest::newRow("exact multiple, map with the empty part") << qint64(19'456'000) << qint64(19'456'000) << 3 << true
                                                                 << QString();
    }

    void wrongSizeEndsTheTransfer()
    {
        QFETCH(qint64, contentSize);
        QFETCH(qint64, linkSize);
        QFETCH(int, partMap);
        QFETCH(bool, emptyPartDigest);
        QFETCH(QString, failure);
        TempFolder folder;
        TestPeer peer(patternedContent(contentSize), emptyPartDigest);
        peer.partMapSize = partMap;
        Client client(testSettings());
        ResumeData resume;
        resume.peers.append(PeerEndpoint::fromText(QStringLiteral("127.0.0.1"), peer.port()).value());
        const QString path = folder.filePath(QStringLiteral("w.bin"));
        const auto added = client.addTransferWithResumeData(QDateTime::currentMSecsSinceEpoch(), quint64(linkSize), path,
                                                            peer.hash(), resume);
        QVERIFY2(added.ok(), qPrintable(added.error()));
        QVERIFY(client.start().ok());
        if (failure.isEmpty()) {
            QTRY_VERIFY_WITH_TIMEOUT(client.isFinished(added.value()), 60000);
            await(client.stop());
            QVERIFY(readFile(path) == peer.content());
            return;
        }
        QTRY_VERIFY_WITH_TIMEOUT(client.transferFailure(added.value()).has_value(), 60000);
        QCOMPARE(*client.transferFailure(added.value()), failure);
        QVERIFY(!client.isFinished(added.value()));
        await(client.stop());
    }

    // Two peers send bytes that fail the check (a link one byte short) until both are dropped,
    // while a third source cannot be reached: that one does not keep the transfer going.
    void onlyBadSourcesLeftEndsTheTransfer()
    {
        TempFolder folder;
        const QByteArray content = patternedContent(1'000'001);
        TestPeer first(content);
        TestPeer second(content);
        quint16 closedPort = 0;
        {
            QTcpServer probe;
            QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
            closedPort = probe.serverPort();
        }
        Client client(testSettings());
        ResumeData resume;
        for (quint16 port : {first.port(), second.port(), closedPort})
            resume.peers.append(PeerEndpoint::fromText(QStringLiteral("127.0.0.1"), port).value());
        const auto added = client.addTransferWithResumeData(QDateTime::currentMSecsSinceEpoch(), 1'000'000,
                                                            folder.filePath(QStringLiteral("t.bin")), first.hash(), resume);
        QVERIFY2(added.ok(), qPrintable(added.error()));
        QVERIFY(client.start().ok());
        QTRY_VERIFY_WITH_TIMEOUT(client.transferFailure(added.value()).has_value(), 60000);
        QCOMPARE(*client.transferFailure(added.value()),
                 QStringLiteral("ED2K hash mismatch: the data of every source failed its check; the link's size or "
                                "hash may be wrong."));
        QVERIFY(first.rangesServed > 0 && second.rangesServed > 0);
        await(client.stop());
    }

    // A finished file damaged on disk: the parts are checked again, the bad one is dropped and
    // fetched again, and the file is whole once more.
    void recheckMendsADamagedPart()
    {
        TempFolder folder;
        TestPeer peer(patternedContent(9'728'000 + 200'000));
        Client client(testSettings());
        const QString path = folder.filePath(QStringLiteral("m.bin"));
        const TransferHandle handle = addFromPeer(client, peer, path);
        QVERIFY(client.start().ok());
        QTRY_VERIFY_WITH_TIMEOUT(client.isFinished(handle), 60000);
        QCOMPARE(client.recheckParts(handle), 0);
        {
            QFile file(path);
            QVERIFY(file.open(QIODevice::ReadWrite));
            QVERIFY(file.seek(9'728'000 + 100));
            QVERIFY(file.write("!", 1) == 1);
        }
        const int servedBefore = peer.rangesServed;
        QCOMPARE(client.recheckParts(handle), 1);
        QVERIFY(!client.isFinished(handle));
        QTRY_VERIFY_WITH_TIMEOUT(client.isFinished(handle), 60000);
        await(client.stop());
        QVERIFY(readFile(path) == peer.content());
        // Only the damaged (second, short) part came again.
        QCOMPARE(peer.rangesServed - servedBefore, int((200'000 + 184319) / 184320));
    }

    void hashSetThatDoesNotFitIsRefused()
    {
        TempFolder folder;
        TestPeer peer(patternedContent(9'728'000 + 100));
        peer.badHashSet = true;
        Client client(testSettings());
        const TransferHandle handle = addFromPeer(client, peer, folder.filePath(QStringLiteral("x.bin")));
        QVERIFY(client.start().ok());
        QTRY_VERIFY_WITH_TIMEOUT(peer.connections >= 1 && peer.hellos.size() >= 1, 10000);
        // The refusal ends the session: by then any range it would have asked for was asked.
        QTRY_VERIFY_WITH_TIMEOUT(peer.openConnections == 0, 10000);
        QCOMPARE(peer.rangesServed, 0);
        QCOMPARE(client.transferStatus(handle).bytesDone, 0u);
        await(client.stop());
    }

    // Pause tells the peer to cancel before the connection goes, and the state file says paused;
    // a new client over the same state resumes and finishes.
    void pauseCancelsAndResumeFinishes()
    {
        TempFolder folder;
        TestPeer peer(patternedContent(4'000'000));
        const QString path = folder.filePath(QStringLiteral("p.bin"));
        const QString state = folder.filePath(QStringLiteral("state.json"));
        {
            Client client(testSettings());
            client.attachStateStore(state);
            QVERIFY(client.loadState().ok());
            const TransferHandle handle = addFromPeer(client, peer, path);
            QVERIFY(client.start().ok());
            QTRY_VERIFY_WITH_TIMEOUT(peer.rangesServed > 0, 20000);
            const auto paused = await(client.pauseTransfer(handle));
            QVERIFY2(paused.ok(), qPrintable(paused.error()));
            QVERIFY(client.isPaused(handle));
            QTRY_COMPARE_WITH_TIMEOUT(peer.cancels, 1, 5000);
            await(client.stop());
        }
        Client again(testSettings());
        again.attachStateStore(state);
        QVERIFY(again.loadState().ok());
        const auto handle = again.findTransfer(peer.hash());
        QVERIFY(handle.has_value());
        QVERIFY(again.isPaused(*handle));
        const int connectionsWhilePaused = peer.connections;
        QVERIFY(again.start().ok());
        // A wait for something that must not happen (a paused transfer calling its peer): a
        // start that ignored the pause would connect within a few event-loop turns.
        QTest::qWait(300);
        QCOMPARE(again.transferStatus(*handle).state, QStringLiteral("PAUSED"));
        QCOMPARE(peer.connections, connectionsWhilePaused);
        QVERIFY(again.resumeTransfer(*handle).ok());
        QTRY_VERIFY_WITH_TIMEOUT(again.isFinished(*handle), 60000);
        await(again.stop());
        QVERIFY(readFile(path) == peer.content());
    }
};

QTEST_GUILESS_MAIN(TestEd2kTransfer)
#include "tst_ed2k_transfer.moc"
