#include "transfer.h"

#include "ed2k_hash.h"
#include "source_bound.h"

#include <QCoro/QCoroTimer>

namespace ed2k {

namespace {
constexpr int BadPartsToDrop = 3;
constexpr qint64 RateWindowMs = 5000;
constexpr qint64 MaxBackoffMs = 60000;

QString wrongSize(std::uint64_t size)
{
    return QStringLiteral("The link's size (%1 bytes) does not match the file the peers have.").arg(size);
}
} // namespace

Transfer::Transfer(TransferRecord record, Identity identity, int connectTimeoutMs, int maxPeers, QObject *parent)
    : QObject(parent), m_record(std::move(record)), m_identity(std::move(identity)), m_connectTimeoutMs(connectTimeoutMs),
      m_maxPeers(maxPeers), m_parts(m_record.size, m_record.hash), m_file(m_record.filePath)
{
    m_clock.start();
    for (const PeerEndpoint &endpoint : std::as_const(m_record.peers)) {
        const QString peerKey = key(endpoint);
        if (!m_peerKeys.contains(peerKey)) {
            m_peerKeys.insert(peerKey);
            m_peers.append(KnownPeer{endpoint, peerKey});
        }
    }
    trimPeers(); // a state file from before the bound may list more
    m_ticker.setInterval(1000);
    connect(&m_ticker, &QTimer::timeout, this, &Transfer::tick);
}

Transfer::~Transfer()
{
    for (KnownPeer &peer : m_peers)
        delete peer.session;
}

QString Transfer::key(const PeerEndpoint &endpoint)
{
    return endpoint.address.toString() + u'|' + QString::number(endpoint.port);
}

void Transfer::addPeers(const QList<PeerEndpoint> &peers)
{
    bool added = false;
    for (const PeerEndpoint &endpoint : peers) {
        const QString peerKey = key(endpoint);
        if (m_peerKeys.contains(peerKey))
            continue;
        m_peerKeys.insert(peerKey);
        m_peers.append(KnownPeer{endpoint, peerKey});
        added = true;
    }
    if (!added)
        return;
    trimPeers();
    emit changed();
    if (m_running)
        tick();
}

void Transfer::trimPeers()
{
    QList<SourceStanding> standings;
    standings.reserve(m_peers.size());
    for (const KnownPeer &peer : std::as_const(m_peers))
        standings.append(SourceStanding{peer.served, peer.session != nullptr});
    const QList<qsizetype> drop = sourcesToDrop(standings, MaxSourcesPerTransfer);
    if (!drop.isEmpty()) {
        QList<KnownPeer> kept;
        kept.reserve(m_peers.size() - drop.size());
        qsizetype next = 0;
        for (qsizetype i = 0; i < m_peers.size(); ++i) {
            if (next < drop.size() && drop[next] == i) {
                m_peerKeys.remove(m_peers[i].key);
                ++next;
                continue;
            }
            kept.append(std::move(m_peers[i]));
        }
        m_peers = std::move(kept);
    }
    // The state file lists what is kept, no more.
    m_record.peers.clear();
    for (const KnownPeer &peer : std::as_const(m_peers))
        m_record.peers.append(peer.endpoint);
}

void Transfer::run()
{
    if (m_record.paused || m_parts.isComplete() || m_failure)
        return;
    if (auto opened = m_file.open(); !opened) {
        emit log(opened.error());
        return;
    }
    m_running = true;
    verifyCompleteParts();
    m_ticker.start();
    tick();
}

void Transfer::tick()
{
    if (!m_running || m_parts.isComplete() || m_failure)
        return;
    failIfOnlyBadSourcesLeft();
    if (m_failure)
        return;
    const qint64 now = m_clock.elapsed();
    int active = 0;
    for (const KnownPeer &peer : std::as_const(m_peers))
        active += peer.session ? 1 : 0;
    for (KnownPeer &peer : m_peers) {
        if (active >= m_maxPeers)
            break;
        if (peer.session || peer.dropped || peer.nextAttemptMs > now)
            continue;
        peer.session = new PeerSession(this, m_identity, peer.endpoint, m_connectTimeoutMs, this);
        connect(peer.session, &PeerSession::ended, this, &Transfer::onSessionEnded, Qt::QueuedConnection);
        peer.session->start();
        ++active;
    }
}

Transfer::KnownPeer *Transfer::peerOf(const PeerSession *session)
{
    for (KnownPeer &peer : m_peers)
        if (peer.session == session)
            return &peer;
    return nullptr;
}

void Transfer::onSessionEnded(PeerSession *session, const QString &reason, bool badPeer)
{
    KnownPeer *peer = peerOf(session);
    if (!peer)
        return; // already handed back (pause, shutdown)
    peer->session = nullptr;
    session->deleteLater();
    emit log(QStringLiteral("peer %1:%2 ended: %3").arg(peer->endpoint.address.toString()).arg(peer->endpoint.port).arg(reason));
    if (reason == QLatin1String("done"))
        return;
    peer->failures += badPeer ? 3 : 1;
    const qint64 backoff = std::min<qint64>(MaxBackoffMs, 1000ll << std::min(peer->failures, 6));
    peer->nextAttemptMs = m_clock.elapsed() + backoff;
}

bool Transfer::sessionOfferHashSet(const QList<Md4Digest> &parts)
{
    if (!m_parts.needsHashSet())
        return true;
    if (!m_parts.setHashSet(parts)) {
        // A hashset that gives our file hash is the file's own: a part count that our size
        // refuses means the link's size is wrong, not that the peer lies.
        if (!parts.isEmpty() && fileHashFromParts(parts) == m_record.hash)
            fail(wrongSize(m_record.size));
        return false;
    }
    emit changed();
    verifyCompleteParts();
    return true;
}

void Transfer::sessionPartCountMismatch(std::uint64_t peerParts)
{
    emit log(QStringLiteral("a peer's file has %1 parts").arg(peerParts));
    fail(wrongSize(m_record.size));
}

void Transfer::fail(const QString &why)
{
    if (m_failure)
        return;
    m_failure = why;
    m_running = false;
    m_ticker.stop();
    emit log(why);
    emit changed();
}

std::optional<Range> Transfer::sessionReserveBlock(const QList<bool> &peerParts)
{
    if (!m_running)
        return std::nullopt;
    return m_parts.reserveBlock(peerParts, BlockSize);
}

Result<> Transfer::sessionStore(PeerSession *from, std::uint64_t begin, QByteArrayView data)
{
    const std::uint64_t end = std::min(begin + std::uint64_t(data.size()), m_record.size);
    if (begin >= end)
        return {};
    if (auto written = m_file.write(begin, data.first(qsizetype(end - begin))); !written)
        return written;
    if (KnownPeer *peer = peerOf(from)) {
        for (std::uint64_t part = begin / PartSize; part <= (end - 1) / PartSize; ++part)
            m_contributors[part].insert(peer->key);
        peer->failures = 0;
        peer->served = true;
    }
    hashIncoming(begin, data.first(qsizetype(end - begin)));
    // Rate samples in 100 ms buckets: cheap per packet, fine enough for a rate over seconds.
    const qint64 now = m_clock.elapsed();
    if (!m_samples.empty() && now - m_samples.back().first < 100)
        m_samples.back().second += end - begin;
    else
        m_samples.emplace_back(now, end - begin);
    const QList<std::uint64_t> complete = m_parts.received(begin, end);
    for (std::uint64_t part : complete)
        verifyPart(part);
    emit changed();
    return {};
}

void Transfer::hashIncoming(std::uint64_t begin, QByteArrayView data)
{
    const std::uint64_t end = begin + std::uint64_t(data.size());
    for (std::uint64_t part = begin / PartSize; part <= (end - 1) / PartSize; ++part) {
        const std::uint64_t partBegin = partStart(part);
        const std::uint64_t partEnd = partBegin + partLength(m_record.size, part);
        const std::uint64_t from = std::max(begin, partBegin), to = std::min(end, partEnd);
        auto [it, fresh] = m_hashers.try_emplace(part);
        PartHasher &hasher = it->second;
        if (fresh) {
            hasher.next = partBegin;
            // Bytes of this part that were already there (an earlier run) were never hashed.
            hasher.broken = m_parts.have().coveredIn(partBegin, partEnd) > 0;
        }
        if (hasher.broken || hasher.digest || to <= hasher.next)
            continue; // fallen back, done, or a repeat of hashed bytes
        if (from != hasher.next) {
            hasher.broken = true;
            continue;
        }
        hasher.md4.update(data.data() + (from - begin), std::size_t(to - from));
        hasher.next = to;
        if (hasher.next == partEnd)
            hasher.digest = hasher.md4.finish();
    }
}

void Transfer::verifyCompleteParts()
{
    for (std::uint64_t part : m_parts.partsToVerify())
        verifyPart(part);
}

void Transfer::verifyPart(std::uint64_t part)
{
    const auto expected = m_parts.partHash(part);
    if (!expected || m_parts.isVerified(part))
        return;
    Result<Md4Digest> digest = Error{QString()};
    const auto hashed = m_hashers.find(part);
    if (hashed != m_hashers.end() && hashed->second.digest) {
        digest = *hashed->second.digest;
    } else {
        m_verifying = true;
        digest = m_file.digestOf(partStart(part), partLength(m_record.size, part));
        m_verifying = false;
    }
    m_hashers.erase(part);
    if (digest && m_parts.partMatches(part, digest.value())) {
        m_parts.markVerified(part);
        m_contributors.remove(part);
        if (m_parts.isComplete()) {
            m_file.truncate(m_record.size);
            m_file.flush();
            emit log(QStringLiteral("transfer complete"));
            // Peers that still hold us in their queue or send data are told we are done; later,
            // not from inside the session that delivered the last bytes.
            QTimer::singleShot(0, this, [this] {
                for (KnownPeer &peer : m_peers)
                    if (peer.session)
                        peer.session->close(QStringLiteral("done"));
            });
        }
        emit changed();
        return;
    }
    emit log(QStringLiteral("part %1 failed its check; fetching it again").arg(part));
    m_parts.markBad(part);
    dropSendersOf(part);
    emit changed();
}

void Transfer::dropSendersOf(std::uint64_t part)
{
    const QSet<QString> senders = m_contributors.take(part);
    if (senders.isEmpty())
        return; // the data came from an earlier run: nobody to blame
    for (KnownPeer &peer : m_peers) {
        if (!senders.contains(peer.key) || ++peer.badParts < BadPartsToDrop)
            continue;
        peer.dropped = true;
        emit log(QStringLiteral("dropping peer %1:%2 for bad data").arg(peer.endpoint.address.toString()).arg(peer.endpoint.port));
        if (PeerSession *session = peer.session) {
            peer.session = nullptr;
            session->disconnect(this);
            // Not from inside the session's own call: it is storing the data that failed.
            QTimer::singleShot(0, session, [session] {
                session->close(QStringLiteral("dropped for bad data"));
                session->deleteLater();
            });
        }
    }
    failIfOnlyBadSourcesLeft();
}

void Transfer::failIfOnlyBadSourcesLeft()
{
    // Every peer that sent data sent bad data again and again, and no other one is connected:
    // with the same data from all of them, the link's hash (or a size of the same part count)
    // does not describe the file they have. Peers that cannot be reached do not keep it going.
    bool anyDropped = false;
    for (const KnownPeer &peer : std::as_const(m_peers)) {
        if (!peer.dropped && (peer.served || peer.session))
            return;
        anyDropped = anyDropped || peer.dropped;
    }
    if (anyDropped)
        fail(QStringLiteral("ED2K hash mismatch: the data of every source failed its check; the link's size or hash "
                            "may be wrong."));
}

int Transfer::recheckParts()
{
    if (auto opened = m_file.open(); !opened) {
        emit log(opened.error());
        return 0;
    }
    int bad = 0;
    for (std::uint64_t part = 0; part < m_parts.partCount(); ++part) {
        if (!m_parts.isVerified(part))
            continue;
        m_verifying = true;
        const Result<Md4Digest> digest = m_file.digestOf(partStart(part), partLength(m_record.size, part));
        m_verifying = false;
        if (digest && m_parts.partMatches(part, digest.value()))
            continue;
        emit log(QStringLiteral("part %1 no longer matches its hash; fetching it again").arg(part));
        m_parts.markBad(part);
        m_hashers.erase(part);
        ++bad;
    }
    if (bad > 0)
        emit changed();
    return bad;
}

TransferStatus Transfer::status() const
{
    TransferStatus status;
    status.bytesDone = m_parts.bytesDone();
    const qint64 now = m_clock.elapsed();
    auto &samples = const_cast<std::deque<std::pair<qint64, std::uint64_t>> &>(m_samples);
    while (!samples.empty() && samples.front().first < now - RateWindowMs)
        samples.pop_front();
    std::uint64_t recent = 0;
    for (const auto &sample : samples)
        recent += sample.second;
    const qint64 window = std::clamp<qint64>(now, 1000, RateWindowMs);
    status.downloadRate = recent * 1000 / std::uint64_t(window);
    for (const KnownPeer &peer : m_peers)
        if (peer.session && (peer.session->state() == PeerSession::State::Downloading
                             || peer.session->state() == PeerSession::State::Queued))
            ++status.peers;
    if (m_parts.isComplete())
        status.state = QStringLiteral("FINISHED");
    else if (m_record.paused)
        status.state = QStringLiteral("PAUSED");
    else if (m_verifying)
        status.state = QStringLiteral("VERIFYING");
    else if (status.peers > 0)
        status.state = QStringLiteral("DOWNLOADING");
    else
        status.state = QStringLiteral("WAITING");
    return status;
}

QCoro::Task<> Transfer::shutdown()
{
    m_running = false;
    m_ticker.stop();
    QList<PeerSession *> sessions;
    for (KnownPeer &peer : m_peers) {
        if (peer.session)
            sessions.append(peer.session);
        peer.session = nullptr;
    }
    for (PeerSession *session : sessions) {
        session->disconnect(this);
        co_await session->cancelAndClose();
        session->deleteLater();
    }
    m_file.flush();
}

QCoro::Task<> Transfer::pause()
{
    m_record.paused = true;
    co_await shutdown();
    m_file.close();
    emit changed();
}

void Transfer::resume()
{
    m_record.paused = false;
    for (KnownPeer &peer : m_peers)
        peer.nextAttemptMs = 0;
    emit changed();
}

} // namespace ed2k
