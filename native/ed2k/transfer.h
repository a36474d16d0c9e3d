#pragma once

// One file being downloaded: its parts, its data file, its known peers and the sessions to them.
// Reconnects to known peers with a back-off, checks each part as soon as it is complete, and
// drops a peer for the run once it has sent bad data for three parts. Keeps a bounded list of
// peers. Fails (and stays failed) when the peers show that the link's size is wrong, or when
// every peer that sent data was dropped for bad data and no other one is connected.

#include "client.h"
#include "file_writer.h"
#include "md4.h"
#include "part_manager.h"
#include "peer_session.h"

#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QTimer>

#include <deque>
#include <map>

namespace ed2k {

struct TransferRecord {
    Md4Digest hash{};
    std::uint64_t size = 0;
    QString name;
    QString filePath;
    qint64 createdMs = 0;
    bool paused = false;
    QList<PeerEndpoint> peers;
};

class Transfer : public QObject, public PeerSessionHost {
    Q_OBJECT
public:
    Transfer(TransferRecord record, Identity identity, int connectTimeoutMs, int maxPeers, QObject *parent = nullptr);
    ~Transfer() override;

    const TransferRecord &record() const { return m_record; }
    PartManager &parts() { return m_parts; }
    const PartManager &parts() const { return m_parts; }
    bool isPaused() const { return m_record.paused; }
    bool isFinished() const { return m_parts.isComplete(); }
    // Why the transfer cannot go on in this run; none while it can.
    const std::optional<QString> &failure() const { return m_failure; }
    TransferStatus status() const;

    // Starts or restarts network activity (no-op while paused or finished).
    void run();
    QCoro::Task<> pause();
    void resume(); // clears the paused flag; run() starts it again
    QCoro::Task<> shutdown();
    void addPeers(const QList<PeerEndpoint> &peers);
    // Checks the parts that are complete but not yet verified (after a restore or a hashset).
    void verifyCompleteParts();
    // Reads every verified part back and checks it against its hash again (a finished file that
    // failed its final check); a part that fails is dropped, to be fetched again. The number of
    // parts that failed.
    int recheckParts();

    // PeerSessionHost
    const Md4Digest &sessionFileHash() const override { return m_record.hash; }
    std::uint64_t sessionFileSize() const override { return m_record.size; }
    bool sessionNeedsHashSet() const override { return m_parts.needsHashSet(); }
    bool sessionOfferHashSet(const QList<Md4Digest> &parts) override;
    void sessionPartCountMismatch(std::uint64_t peerParts) override;
    std::optional<Range> sessionReserveBlock(const QList<bool> &peerParts) override;
    void sessionReleaseBlock(const Range &block) override { m_parts.release(block); }
    Result<> sessionStore(PeerSession *from, std::uint64_t begin, QByteArrayView data) override;
    bool sessionTransferComplete() const override { return m_parts.isComplete(); }

signals:
    void changed(); // something worth saving changed
    void log(const QString &line);

private:
    struct KnownPeer {
        PeerEndpoint endpoint;
        QString key; // the endpoint as text, made once
        int failures = 0;
        int badParts = 0;
        bool dropped = false;
        bool served = false; // it sent bytes we kept
        qint64 nextAttemptMs = 0;
        PeerSession *session = nullptr;
    };

    // Hashes a part as its bytes arrive in order, so that checking it needs no second read;
    // out-of-order data falls back to reading the part back.
    struct PartHasher {
        Md4 md4;
        std::uint64_t next = 0;
        bool broken = false;
        std::optional<Md4Digest> digest;
    };

    void hashIncoming(std::uint64_t begin, QByteArrayView data);
    void tick();
    void onSessionEnded(PeerSession *session, const QString &reason, bool badPeer);
    void verifyPart(std::uint64_t part);
    void dropSendersOf(std::uint64_t part);
    void failIfOnlyBadSourcesLeft();
    void trimPeers();
    void fail(const QString &why);
    KnownPeer *peerOf(const PeerSession *session);
    static QString key(const PeerEndpoint &endpoint);

    TransferRecord m_record;
    Identity m_identity;
    int m_connectTimeoutMs;
    int m_maxPeers;
    PartManager m_parts;
    FileWriter m_file;
    QList<KnownPeer> m_peers; // oldest first
    QSet<QString> m_peerKeys;  // the keys of m_peers
    QHash<std::uint64_t, QSet<QString>> m_contributors; // part -> peers that sent bytes of it
    std::map<std::uint64_t, PartHasher> m_hashers;
    QTimer m_ticker;
    QElapsedTimer m_clock;
    std::deque<std::pair<qint64, std::uint64_t>> m_samples; // (ms, bytes) for the rate
    bool m_running = false;
    bool m_verifying = false;
    std::optional<QString> m_failure;
};

} // namespace ed2k
