// The bound on the peers one transfer keeps: which ones go when there are too many, and a
// transfer that is sent many more peers than the bound than it keeps (the newest ones).

#include "source_bound.h"
#include "transfer.h"

#include "temp_folder.h"

#include <QtTest>

using namespace ed2k;

namespace {

// Unreachable documentation addresses; nothing connects to them in these tests.
PeerEndpoint endpoint(int i)
{
    return PeerEndpoint::fromText(QStringLiteral("198.51.%1.%2").arg(i / 250).arg(i % 250 + 1), 4662).value();
}

QList<PeerEndpoint> endpoints(int from, int to)
{
    QList<PeerEndpoint> list;
    for (int i = from; i < to; ++i)
        list.append(endpoint(i));
    return list;
}

QStringList texts(const QList<PeerEndpoint> &list)
{
    QStringList out;
    for (const PeerEndpoint &peer : list)
        out.append(QStringLiteral("%1:%2").arg(peer.address.toString()).arg(peer.port));
    return out;
}

QList<SourceStanding> standings(const QString &marks)
{
    // "." a plain source, "s" one that served data, "c" one with an open session.
    QList<SourceStanding> list;
    for (QChar mark : marks)
        list.append(SourceStanding{mark == u's', mark == u'c'});
    return list;
}

} // namespace

class TestEd2kSources : public QObject {
    Q_OBJECT

private slots:
    void dropRule_data()
    {
        QTest::addColumn<QString>("sources");
        QTest::addColumn<int>("limit");
        QTest::addColumn<QList<qsizetype>>("dropped");

        QTest::newRow("under the limit") << "...." << 5 << QList<qsizetype>{};
        QTest::newRow("at the limit") << "....." << 5 << QList<qsizetype>{};
        QTest::newRow("oldest go first") << "......" << 4 << QList<qsizetype>{0, 1};
        QTest::newRow("those that served data stay") << "s.s..." << 4 << QList<qsizetype>{1, 3};
        QTest::newRow("connected ones stay") << "c.c..." << 4 << QList<qsizetype>{1, 3};
        QTest::newRow("all served: over the limit, none goes") << "sss" << 2 << QList<qsizetype>{};
        QTest::newRow("fewer plain ones than the excess") << "s.s.s" << 1 << QList<qsizetype>{1, 3};
        QTest::newRow("limit 0") << "..s" << 0 << QList<qsizetype>{0, 1};
    }

    void dropRule()
    {
        QFETCH(QString, sources);
        QFETCH(int, limit);
        QFETCH(QList<qsizetype>, dropped);
        QCOMPARE(sourcesToDrop(standings(sources), limit), dropped);
    }

    // Many "found sources" answers, each with new peers: the transfer and the state it saves
    // keep the newest MaxSourcesPerTransfer of them; peers it knows already are not added twice.
    void transferKeepsTheNewest()
    {
        TempFolder folder;
        TransferRecord record;
        record.hash.fill(3);
        record.size = 1000;
        record.filePath = folder.filePath(QStringLiteral("s.bin"));
        record.peers = endpoints(0, 10);
        Transfer transfer(record, Identity{}, 1000, 8);
        QSignalSpy changes(&transfer, &Transfer::changed);

        const int total = 10 + 40 * 200;
        for (int from = 10; from < total; from += 200)
            transfer.addPeers(endpoints(from, from + 200));
        QCOMPARE(transfer.record().peers.size(), MaxSourcesPerTransfer);
        QCOMPARE(texts(transfer.record().peers), texts(endpoints(total - int(MaxSourcesPerTransfer), total)));

        // Known ones again: nothing changes, nothing to save.
        const int changesBefore = int(changes.size());
        transfer.addPeers(endpoints(total - 100, total));
        QCOMPARE(changes.size(), changesBefore);
        QCOMPARE(texts(transfer.record().peers), texts(endpoints(total - int(MaxSourcesPerTransfer), total)));
    }

    // A state file from before the bound, with more peers: cut to the newest on load.
    void restoredListIsBounded()
    {
        TempFolder folder;
        TransferRecord record;
        record.hash.fill(4);
        record.size = 1000;
        record.filePath = folder.filePath(QStringLiteral("r.bin"));
        record.peers = endpoints(0, 900) + endpoints(0, 10); // repeats too
        Transfer transfer(record, Identity{}, 1000, 8);
        QCOMPARE(texts(transfer.record().peers), texts(endpoints(400, 900)));
    }
};

QTEST_GUILESS_MAIN(TestEd2kSources)
#include "tst_ed2k_sources.moc"
