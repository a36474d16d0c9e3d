// ed2k_agent downloading for real on loopback: from aMule's daemon (through a relay that counts
// or paces the bytes) where a real client is the point, and from our own peers at full speed
// otherwise (one that serves the file right, directly or found through our server fixture, and
// one that corrupts a part). Every finished file is compared byte for byte with the original.
#include "amule_peer.h"
#include "ed2k_agent_run.h"
#include "ed2k_counting_relay.h"
#include "ed2k_script_fixtures.h"
#include "ed2k_upload_peer.h"
#include "paced_relay.h"
#include "patterned_data.h"
#include "source_bound.h"
#include "state_file.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QtTest>

namespace {

// A few seconds each when the machine is idle; a loaded two-core machine running two of these
// tests side by side takes much longer.
constexpr int downloadTimeoutMs = 150000;
constexpr int stopTimeoutMs = 30000;

QByteArray randomBytes(qint64 size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator::global()->fillRange(reinterpret_cast<quint32 *>(bytes.data()), size / 4);
    for (qint64 i = size / 4 * 4; i < size; ++i)
        bytes[i] = char(QRandomGenerator::global()->generate());
    return bytes;
}

// Text that zlib shrinks many times over, but not a single repeated block.
QByteArray textBytes(qint64 size)
{
    QByteArray text;
    text.reserve(size + 100);
    for (qint64 line = 0; text.size() < size; ++line)
        text += "line " + QByteArray::number(line) + ": the quick brown fox jumps over the lazy dog\n";
    text.truncate(size);
    return text;
}

bool isDownloadingLine(const QString &line)
{
    return line.startsWith(QLatin1String("PROGRESS ")) && line.split(QLatin1Char(' ')).value(1).toLongLong() > 0;
}

} // namespace

class TestEd2kAgentDownloads : public QObject
{
    Q_OBJECT

private:
    Ed2kProfile m_profile;
    std::unique_ptr<QTemporaryDir> m_work;

    QString staging() const { return m_work->filePath(QStringLiteral("file.veltpart")); }
    QString state() const { return m_work->filePath(QStringLiteral("file.veltstate")); }

    std::unique_ptr<Ed2kAgentRun> newRun() const
    {
        return std::make_unique<Ed2kAgentRun>(QStringLiteral(ED2K_AGENT_PATH), m_profile.path());
    }

    // A finished run: exit 0, HASH_OK then COMPLETE as the last lines, the file as the original.
    void verifyComplete(Ed2kAgentRun &run, const QString &name, const QByteArray &original)
    {
        QCOMPARE(run.exitCode(), 0);
        const QStringList lines = run.lines();
        QVERIFY(lines.size() >= 2);
        QCOMPARE(lines.mid(lines.size() - 2), (QStringList{QStringLiteral("HASH_OK"), QStringLiteral("COMPLETE")}));
        // The final hash is announced before it runs, so that the engine can show it.
        const qsizetype verifying = lines.lastIndexOf(QStringLiteral("STATE VERIFYING"));
        QVERIFY2(verifying >= 0 && verifying < lines.size() - 2, qPrintable(lines.join(QLatin1Char('|'))));
        const QStringList states = run.states();
        for (qsizetype i = 1; i < states.size(); ++i)
            QVERIFY2(states[i] != states[i - 1], qPrintable(states.join(QLatin1Char(' '))));
        const QByteArray got = fileBytes(QDir(staging()).filePath(name));
        QCOMPARE(got.size(), original.size());
        QVERIFY2(got == original, "the downloaded file differs from the original");
        QCOMPARE(QDir(staging()).entryList(QDir::Files | QDir::NoDotAndDotDot), QStringList{name});
    }

private Q_SLOTS:
    void init()
    {
        QVERIFY(m_profile.isValid());
        m_work = std::make_unique<QTemporaryDir>();
        QVERIFY(m_work->isValid());
    }

    void fromDaemon_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<bool>("text");
        QTest::newRow("5 MiB") << qint64(5 * 1024 * 1024) << false;
        QTest::newRow("compressible text, two parts") << qint64(12000000) << true;
    }

    void fromDaemon()
    {
        QFETCH(qint64, size);
        QFETCH(bool, text);
        const QString name = QStringLiteral("shared file.bin");
        const QByteArray original = text ? textBytes(size) : randomBytes(size);
        AmulePeer daemon;
        QVERIFY(writeFileBytes(QDir(daemon.sharedFolder()).filePath(name), original));
        QVERIFY2(daemon.start(), qPrintable(daemon.errorString()));
        const QString link = daemon.link(name);
        QVERIFY2(!link.isEmpty(), qPrintable(daemon.errorString()));
        Ed2kCountingRelay relay(daemon.port());
        QVERIFY(relay.start());

        auto run = newRun();
        QVERIFY(run->start({link, staging(), state(), relay.endpoint()}));
        QVERIFY2(run->waitForExit(downloadTimeoutMs), qPrintable(run->transcript()));
        verifyComplete(*run, name, original);
        QVERIFY(run->states().contains(QStringLiteral("DOWNLOADING")) || run->firstBytesDone() == size);
        if (text) // compressed parts: far fewer bytes crossed the wire than the file holds
            QVERIFY2(relay.bytesFromTarget() < size / 3, qPrintable(QString::number(relay.bytesFromTarget())));
        else
            QVERIFY(relay.bytesFromTarget() >= size);
    }

    // The sizes around the part boundary, from our own peer at full speed: one part exactly
    // (hashed with the empty part's digest after it, as most clients hash it), a part and a
    // byte, two parts.
    void fromOwnPeer_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::newRow("exactly one part") << qint64(9728000);
        QTest::newRow("one part and a byte") << qint64(9728001);
        QTest::newRow("two parts") << qint64(15000000);
    }

    void fromOwnPeer()
    {
        QFETCH(qint64, size);
        const QString source = m_work->filePath(QStringLiteral("source.bin"));
        const QByteArray original = randomBytes(size);
        QVERIFY(writeFileBytes(source, original));
        Ed2kUploadPeer peer;
        QVERIFY2(peer.start(source), qPrintable(peer.errorString()));
        Ed2kCountingRelay relay(peer.port());
        QVERIFY(relay.start());

        auto run = newRun();
        QVERIFY(run->start({peer.link(), staging(), state(), relay.endpoint()}));
        QVERIFY2(run->waitForExit(downloadTimeoutMs), qPrintable(run->transcript()));
        verifyComplete(*run, QStringLiteral("source.bin"), original);
        QVERIFY(relay.bytesFromTarget() >= size);
    }

    void badPart_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<int>("part");
        QTest::newRow("first part once") << QStringLiteral("once") << 0;
        QTest::newRow("last part once") << QStringLiteral("once") << 1;
        QTest::newRow("always") << QStringLiteral("always") << 1;
    }

    void badPart()
    {
        QFETCH(QString, mode);
        QFETCH(int, part);
        const QString source = m_work->filePath(QStringLiteral("source.bin"));
        const QByteArray original = randomBytes(12000000);
        QVERIFY(writeFileBytes(source, original));
        Ed2kBadPeer peer;
        QVERIFY2(peer.start(source, part, mode), qPrintable(peer.errorString()));

        auto run = newRun();
        QVERIFY(run->start({peer.link(), staging(), state(), peer.endpoint()}));
        const auto corruptions = [&] { return peer.eventsStartingWith(QStringLiteral("corrupt")); };
        if (mode == QLatin1String("once")) {
            QVERIFY2(run->waitForExit(downloadTimeoutMs), qPrintable(run->transcript()));
            verifyComplete(*run, QStringLiteral("source.bin"), original);
            QCOMPARE(corruptions().size(), 1);
            // The corrupted range was asked for again.
            const QString range = corruptions().constFirst().section(QLatin1Char(' '), 1, 1);
            const auto again = [&](const QString &line) { return line.startsWith(QStringLiteral("request ") + range + QLatin1Char(' ')); };
            const QStringList events = peer.events();
            QVERIFY2(std::count_if(events.begin(), events.end(), again) >= 2, qPrintable(events.join(QLatin1Char('|'))));
            return;
        }
        // Every copy of the part is bad: the part is fetched again and again, and the run never
        // says the file is complete. It either keeps waiting or gives up with a hash error.
        QVERIFY2(QTest::qWaitFor([&] { return corruptions().size() >= 3 || !run->running(); }, downloadTimeoutMs),
                 qPrintable(run->transcript()));
        QVERIFY(!run->lines().contains(QStringLiteral("HASH_OK")));
        QVERIFY(!run->lines().contains(QStringLiteral("COMPLETE")));
        if (run->running()) {
            run->write("PAUSE\n");
            QVERIFY2(run->waitForExit(stopTimeoutMs), qPrintable(run->transcript()));
            QCOMPARE(run->exitCode(), 0);
            QCOMPARE(run->lines().constLast(), QStringLiteral("PAUSED"));
        } else {
            QCOMPARE(run->exitCode(), 1);
            QVERIFY2(run->errors().contains(QLatin1String("ED2K hash mismatch")), qPrintable(run->errors()));
        }
        QVERIFY(!run->lines().contains(QStringLiteral("COMPLETE")));
    }

    // A link whose size is not the file's: the run ends with the reason instead of fetching the
    // same data again and again.
    void wrongLinkSizeEndsTheRun_data()
    {
        QTest::addColumn<qint64>("fileSize");
        QTest::addColumn<qint64>("linkSize");
        QTest::addColumn<QString>("message");

        const QString everySource = QStringLiteral(
            "ED2K hash mismatch: the data of every source failed its check; the link's size or hash may be wrong.");
        QTest::newRow("more parts than the file") << qint64(12000000) << qint64(20000000)
                                                  << "The link's size (20000000 bytes) does not match the file the peers have.";
        QTest::newRow("one part, the file has two") << qint64(12000000) << qint64(4999999) << everySource;
        QTest::newRow("one part, a byte short") << qint64(5000000) << qint64(4999999) << everySource;
    }

    void wrongLinkSizeEndsTheRun()
    {
        QFETCH(qint64, fileSize);
        QFETCH(qint64, linkSize);
        QFETCH(QString, message);
        const QString source = m_work->filePath(QStringLiteral("source.bin"));
        QVERIFY(writeFileBytes(source, randomBytes(fileSize)));
        Ed2kBadPeer peer;
        QVERIFY2(peer.start(source, 0, QStringLiteral("none")), qPrintable(peer.errorString()));
        QString link = peer.link();
        link.replace(QStringLiteral("|%1|").arg(fileSize), QStringLiteral("|%1|").arg(linkSize));
        QVERIFY(link != peer.link());

        auto run = newRun();
        QVERIFY(run->start({link, staging(), state(), peer.endpoint()}));
        QVERIFY2(run->waitForExit(downloadTimeoutMs), qPrintable(run->transcript()));
        QCOMPARE(run->exitCode(), 1);
        QVERIFY2(run->errorLines().contains(message), qPrintable(run->transcript()));
        QVERIFY(!run->lines().contains(QStringLiteral("COMPLETE")));
    }

    // A finished file damaged between runs fails its final check; the next run finds the part
    // that no longer matches its hash, fetches it again and completes.
    void damagedFinishedFileIsMendedOnRerun()
    {
        const QByteArray original = randomBytes(12000000);
        const QString source = m_work->filePath(QStringLiteral("source.bin"));
        QVERIFY(writeFileBytes(source, original));
        Ed2kBadPeer peer;
        QVERIFY2(peer.start(source, 0, QStringLiteral("none")), qPrintable(peer.errorString()));
        const QStringList arguments{peer.link(), staging(), state(), peer.endpoint()};

        auto first = newRun();
        QVERIFY(first->start(arguments));
        QVERIFY2(first->waitForExit(downloadTimeoutMs), qPrintable(first->transcript()));
        verifyComplete(*first, QStringLiteral("source.bin"), original);
        const QString staged = QDir(staging()).filePath(QStringLiteral("source.bin"));
        {
            QFile file(staged);
            QVERIFY(file.open(QIODevice::ReadWrite));
            QVERIFY(file.seek(10000000));
            QVERIFY(file.write(QByteArray(1, char(~original[10000000]))) == 1);
        }
        const auto requests = [&] { return peer.eventsStartingWith(QStringLiteral("request")); };
        const qsizetype requestsBefore = requests().size();

        auto second = newRun();
        QVERIFY(second->start(arguments));
        QVERIFY2(second->waitForExit(downloadTimeoutMs), qPrintable(second->transcript()));
        verifyComplete(*second, QStringLiteral("source.bin"), original);
        // Only the damaged second part came again.
        QVERIFY(QTest::qWaitFor([&] { return requests().size() > requestsBefore; }, stopTimeoutMs));
        const QStringList again = requests().mid(requestsBefore);
        for (const QString &request : again)
            QVERIFY2(request.section(QLatin1Char(' '), 1, 1).toLongLong() >= 9728000, qPrintable(request));
    }

    // A server that keeps sending "found sources", unasked, with new peers each time: the run
    // completes, and the state keeps a bounded list that still holds the peer that served it.
    void sourceFloodIsBounded()
    {
        const QByteArray original = randomBytes(3000000);
        const QString source = m_work->filePath(QStringLiteral("flood.bin"));
        QVERIFY(writeFileBytes(source, original));
        Ed2kBadPeer peer;
        QVERIFY2(peer.start(source, 0, QStringLiteral("none")), qPrintable(peer.errorString()));
        Ed2kServerFixture server;
        const int floodMessages = 40; // 8,000 peers
        QVERIFY2(server.start({peer.endpoint()}, floodMessages), qPrintable(server.errorString()));

        auto run = newRun();
        run->setEnv(QStringLiteral("VELTRIDGE_ED2K_SERVERS"), server.endpoint());
        QVERIFY(run->start({peer.link(), staging(), state()}));
        QVERIFY2(run->waitForExit(downloadTimeoutMs), qPrintable(run->transcript()));
        verifyComplete(*run, QStringLiteral("flood.bin"), original);
        QVERIFY2(!server.eventsStartingWith(QStringLiteral("flooded")).isEmpty(),
                 qPrintable(server.events().join(QLatin1Char('|'))));

        const auto loaded = ed2k::loadStateFile(state());
        QVERIFY2(loaded.ok() && loaded.value().has_value(), qPrintable(loaded.error()));
        QCOMPARE(loaded.value()->transfers.size(), 1);
        const QList<ed2k::PeerEndpoint> &peers = loaded.value()->transfers.front().record.peers;
        QCOMPARE(peers.size(), ed2k::MaxSourcesPerTransfer);
        const bool servingPeerKept = std::any_of(peers.begin(), peers.end(), [&](const ed2k::PeerEndpoint &p) {
            return p.port == peer.port() && p.address == QHostAddress(QHostAddress::LocalHost);
        });
        QVERIFY(servingPeerKept);
    }

    void pauseThenResumeToTheEnd()
    {
        const QString name = QStringLiteral("paused.bin");
        const QByteArray original = randomBytes(12000000);
        AmulePeer daemon;
        QVERIFY(writeFileBytes(QDir(daemon.sharedFolder()).filePath(name), original));
        QVERIFY2(daemon.start(), qPrintable(daemon.errorString()));
        const QString link = daemon.link(name);
        QVERIFY2(!link.isEmpty(), qPrintable(daemon.errorString()));
        // Slow enough to stop in the middle.
        PacedRelay relay(daemon.port(), 1500000);
        QVERIFY(relay.start());
        const QStringList arguments{link, staging(), state(), QStringLiteral("127.0.0.1:%1").arg(relay.port())};

        auto first = newRun();
        QVERIFY(first->start(arguments));
        QVERIFY2(first->waitForLine(isDownloadingLine, downloadTimeoutMs), qPrintable(first->transcript()));
        first->write("PAUSE\n");
        QVERIFY2(first->waitForExit(stopTimeoutMs), qPrintable(first->transcript()));
        QCOMPARE(first->exitCode(), 0);
        QCOMPARE(first->lines().constLast(), QStringLiteral("PAUSED"));
        const qint64 kept = first->lastBytesDone().value_or(-1);
        QVERIFY(kept > 0);
        QVERIFY2(kept < original.size(), "the transfer finished before it could be paused");

        auto second = newRun();
        QVERIFY(second->start(arguments));
        QVERIFY2(second->waitForExit(downloadTimeoutMs), qPrintable(second->transcript()));
        verifyComplete(*second, name, original);
        // It went on from what the first run kept instead of starting again.
        QVERIFY2(second->firstBytesDone().value_or(-1) >= kept,
                 qPrintable(QStringLiteral("%1 < %2").arg(second->firstBytesDone().value_or(-1)).arg(kept)));
    }

    void sourcesFromServer()
    {
        const QString name = QStringLiteral("found.bin");
        const QByteArray original = randomBytes(3000000);
        const QString source = m_work->filePath(name);
        QVERIFY(writeFileBytes(source, original));
        Ed2kUploadPeer peer;
        QVERIFY2(peer.start(source), qPrintable(peer.errorString()));
        const QString link = peer.link();
        Ed2kServerFixture server;
        QVERIFY2(server.start({peer.endpoint()}), qPrintable(server.errorString()));

        auto run = newRun();
        run->setEnv(QStringLiteral("VELTRIDGE_ED2K_SERVERS"), server.endpoint());
        QVERIFY(run->start({link, staging(), state()}));
        QVERIFY2(run->waitForExit(downloadTimeoutMs), qPrintable(run->transcript()));
        verifyComplete(*run, name, original);
        QCOMPARE(server.eventsStartingWith(QStringLiteral("login")).size(), 1);
        const QString hash = link.section(QLatin1Char('|'), 4, 4);
        QVERIFY2(server.eventsStartingWith(QStringLiteral("getsources")).contains(
                     QStringLiteral("getsources %1 %2").arg(hash).arg(original.size())),
                 qPrintable(server.events().join(QLatin1Char('|'))));
        QVERIFY(!run->errorLines().contains(QStringLiteral("SERVER_UNAVAILABLE")));
    }
};

QTEST_GUILESS_MAIN(TestEd2kAgentDownloads)
#include "tst_ed2k_agent_downloads.moc"
