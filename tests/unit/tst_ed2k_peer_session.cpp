// One peer session driven directly, with a transfer stand-in: the request form (32-bit below
// 4 GiB, 64-bit above), blocks arriving where they belong, and a session ended by a peer that
// does not have the file.

#include "peer_session.h"
#include "tst_ed2k_fixture.h"

#include <QtTest>

using namespace ed2k;
using namespace ed2k_test;

namespace {

// Hands out the given blocks once each and records what arrives.
class StandInTransfer : public PeerSessionHost {
public:
    Md4Digest hash{};
    std::uint64_t size = 0;
    QList<Range> blocks;
    QList<Range> released;
    QByteArray received;
    std::uint64_t receivedAt = 0;

    const Md4Digest &sessionFileHash() const override { return hash; }
    std::uint64_t sessionFileSize() const override { return size; }
    bool sessionNeedsHashSet() const override { return false; }
    bool sessionOfferHashSet(const QList<Md4Digest> &) override { return true; }
    void sessionPartCountMismatch(std::uint64_t) override {}
    std::optional<Range> sessionReserveBlock(const QList<bool> &) override
    {
        if (blocks.isEmpty())
            return std::nullopt;
        return blocks.takeFirst();
    }
    void sessionReleaseBlock(const Range &block) override { released.append(block); }
    Result<> sessionStore(PeerSession *, std::uint64_t begin, QByteArrayView data) override
    {
        if (received.isEmpty())
            receivedAt = begin;
        if (begin != receivedAt + std::uint64_t(received.size()))
            return Error{QStringLiteral("data out of order")};
        received.append(data);
        return {};
    }
    bool sessionTransferComplete() const override { return blocks.isEmpty(); }
};

} // namespace

class TestEd2kPeerSession : public QObject {
    Q_OBJECT

private slots:
    void requestForm_data()
    {
        QTest::addColumn<quint64>("fileSize");
        QTest::addColumn<quint64>("offset");
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("large");
        const quint64 GiB = quint64(1) << 30;
        QTest::newRow("small file") << quint64(1'000'000) << quint64(0) << int(TestPeer::Mode::Plain) << false;
        QTest::newRow("largest 32-bit file") << quint64(0xFFFFFFFF) << quint64(0xFFFFFFFF - 300'000) << int(TestPeer::Mode::Plain) << false;
        QTest::newRow("5 GiB file, plain") << 5 * GiB << 4 * GiB + 12345 << int(TestPeer::Mode::Plain) << true;
        QTest::newRow("5 GiB file, compressed") << 5 * GiB << 4 * GiB + 12345 << int(TestPeer::Mode::Compressed) << true;
    }

    void requestForm()
    {
        QFETCH(quint64, fileSize);
        QFETCH(quint64, offset);
        QFETCH(int, mode);
        QFETCH(bool, large);
        TestPeer peer(patternedContent(300'000, 3));
        peer.contentOffset = offset;
        peer.mode = TestPeer::Mode(mode);
        StandInTransfer transfer;
        transfer.hash = peer.hash();
        transfer.size = fileSize;
        transfer.blocks = {Range{offset, offset + 184320}, Range{offset + 184320, offset + 300'000}};

        Identity identity{Md4Digest{}, QStringLiteral("me"), QString()};
        PeerSession session(&transfer, identity, PeerEndpoint::fromText(QStringLiteral("127.0.0.1"), peer.port()).value(), 5000);
        QString endReason;
        connect(&session, &PeerSession::ended, this, [&](PeerSession *, const QString &reason, bool) { endReason = reason; });
        session.start();
        QTRY_COMPARE_WITH_TIMEOUT(endReason, QStringLiteral("done"), 10000);
        QCOMPARE(transfer.receivedAt, offset);
        QVERIFY(transfer.received == peer.content());
        QVERIFY(!peer.requestsWereLarge.isEmpty());
        for (bool wasLarge : std::as_const(peer.requestsWereLarge))
            QCOMPARE(wasLarge, large);
        QVERIFY(transfer.released.isEmpty());
    }

    // A peer without the file ends the session at once, as a peer not to ask again soon; no
    // block was reserved for it.
    void peerWithoutTheFile()
    {
        TestPeer peer(patternedContent(1000));
        StandInTransfer transfer;
        transfer.hash = Md4::of("another file");
        transfer.size = 1000;
        transfer.blocks = {Range{0, 1000}};
        Identity identity{Md4Digest{}, QStringLiteral("me"), QString()};
        PeerSession session(&transfer, identity, PeerEndpoint::fromText(QStringLiteral("127.0.0.1"), peer.port()).value(), 5000);
        QString reason;
        bool bad = false;
        connect(&session, &PeerSession::ended, this, [&](PeerSession *, const QString &why, bool badPeer) {
            reason = why;
            bad = badPeer;
        });
        session.start();
        QTRY_VERIFY_WITH_TIMEOUT(!reason.isEmpty(), 5000);
        QCOMPARE(reason, QStringLiteral("the peer does not have the file"));
        QVERIFY(bad);
        QCOMPARE(transfer.blocks.size(), 1);
        QCOMPARE(peer.rangesServed, 0);
    }

    void unreachablePeerEndsTheSession()
    {
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
        const quint16 port = probe.serverPort();
        probe.close();
        StandInTransfer transfer;
        transfer.size = 10;
        Identity identity{Md4Digest{}, QStringLiteral("me"), QString()};
        PeerSession session(&transfer, identity, PeerEndpoint::fromText(QStringLiteral("127.0.0.1"), port).value(), 5000);
        QString reason;
        connect(&session, &PeerSession::ended, this, [&](PeerSession *, const QString &why, bool) { reason = why; });
        session.start();
        QTRY_VERIFY_WITH_TIMEOUT(!reason.isEmpty(), 5000);
        QVERIFY2(reason.contains(QStringLiteral("127.0.0.1:%1").arg(port)), qPrintable(reason));
    }
};

QTEST_GUILESS_MAIN(TestEd2kPeerSession)
#include "tst_ed2k_peer_session.moc"
