#include "peer_session.h"

#include "ed2k_hash.h"
#include "opcodes.h"

#include <QCoro/QCoroAbstractSocket>

#include <zlib.h>

namespace ed2k {

// One zlib stream of a compressed block, inflated as its pieces arrive.
struct Inflater {
    z_stream stream{};
    bool ready = false;
    bool ended = false;
    std::uint64_t produced = 0;
    std::uint64_t consumed = 0;
    Inflater() { ready = inflateInit(&stream) == Z_OK; }
    ~Inflater()
    {
        if (ready)
            inflateEnd(&stream);
    }
    Inflater(const Inflater &) = delete;
    Inflater &operator=(const Inflater &) = delete;
};

namespace {

constexpr int HandshakeTimeoutMs = 30000;
constexpr int QueueTimeoutMs = 30 * 60 * 1000; // a queued peer may take long to call us up
constexpr int StallTimeoutMs = 60000;
constexpr std::uint8_t OurCompatibleClient = 0x56;
constexpr std::uint32_t OurVersion = (0u << 17) | (1u << 10) | (0u << 7);

QList<Tag> helloTags(const Identity &identity)
{
    // Misc options 1: unicode (bit 28), data compression version 1 (bits 20..23), no view of
    // shared files (bit 2). Misc options 2: large files (bit 4).
    const std::uint32_t misc1 = (1u << 28) | (1u << 20) | (1u << 2);
    const std::uint32_t misc2 = 1u << 4;
    QList<Tag> tags{Tag::string(tag_name::Name, identity.clientName),
                    Tag::uint32(tag_name::Version, EdonkeyVersion),
                    Tag::uint32(tag_name::EmuleUdpPorts, 0),
                    Tag::uint32(tag_name::EmuleMiscOptions1, misc1),
                    Tag::uint32(tag_name::EmuleMiscOptions2, misc2),
                    Tag::uint32(tag_name::EmuleVersion, (std::uint32_t(OurCompatibleClient) << 24) | OurVersion)};
    if (!identity.modName.isEmpty())
        tags.append(Tag::string(tag_name::ModVersion, identity.modName));
    return tags;
}

EmuleInfo emuleInfo(const Identity &identity)
{
    EmuleInfo info;
    info.clientVersion = 0x30;
    info.protocolVersion = 0x01;
    info.tags = {Tag::uint32(tag_name::EmuleCompression, 1),       Tag::uint32(tag_name::EmuleUdpVersion, 0),
                 Tag::uint32(tag_name::EmuleUdpPort, 0),           Tag::uint32(tag_name::EmuleSourceExchange, 0),
                 Tag::uint32(tag_name::EmuleComments, 0),          Tag::uint32(tag_name::EmuleExtendedRequests, 0),
                 Tag::uint32(tag_name::EmuleFeatures, 0),          Tag::uint32(tag_name::EmuleCompatibleClient, OurCompatibleClient)};
    if (!identity.modName.isEmpty())
        info.tags.append(Tag::string(tag_name::ModVersion, identity.modName));
    return info;
}

} // namespace

PeerSession::PeerSession(PeerSessionHost *host, const Identity &identity, const PeerEndpoint &endpoint,
                         int connectTimeoutMs, QObject *parent)
    : QObject(parent), m_host(host), m_identity(identity), m_endpoint(endpoint), m_connectTimeoutMs(connectTimeoutMs),
      m_socket(new QTcpSocket)
{
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &PeerSession::onTimeout);
    connect(m_socket, &QTcpSocket::connected, this, &PeerSession::onConnected);
    connect(m_socket, &QTcpSocket::readyRead, this, &PeerSession::onReadyRead);
    connect(m_socket, &QTcpSocket::errorOccurred, this, &PeerSession::onSocketError);
    m_socket->setReadBufferSize(0);
}

PeerSession::~PeerSession()
{
    releasePending();
    retireSocket();
}

// Closes the connection without a reset: a reset would make the peer drop our last message (the
// cancel) unread. The socket drains what still arrives and goes when the peer has closed too,
// or after two seconds.
void PeerSession::retireSocket()
{
    QTcpSocket *socket = std::exchange(m_socket, nullptr);
    if (!socket)
        return;
    socket->disconnect(this);
    // Owned by the transfer from now on, so that it goes with the client at the latest.
    socket->setParent(parent());
    if (socket->state() != QAbstractSocket::ConnectedState) {
        socket->abort();
        socket->deleteLater();
        return;
    }
    connect(socket, &QTcpSocket::readyRead, socket, [socket] { socket->readAll(); });
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QTcpSocket::errorOccurred, socket, &QObject::deleteLater);
    QTimer::singleShot(2000, socket, &QObject::deleteLater);
    socket->disconnectFromHost();
}

void PeerSession::setState(State state, int timeoutMs)
{
    m_state = state;
    if (timeoutMs > 0)
        m_timer.start(timeoutMs);
    else
        m_timer.stop();
}

void PeerSession::start()
{
    setState(State::Connecting, m_connectTimeoutMs);
    m_socket->connectToHost(m_endpoint.address, m_endpoint.port);
}

void PeerSession::send(const QByteArray &frame)
{
    if (m_socket && m_socket->state() == QAbstractSocket::ConnectedState)
        m_socket->write(frame);
}

void PeerSession::onConnected()
{
    m_socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    Hello hello;
    hello.userHash = m_identity.userHash;
    hello.tags = helloTags(m_identity);
    send(encodeHello(hello));
    setState(State::Hello, HandshakeTimeoutMs);
}

void PeerSession::onSocketError()
{
    if (m_state == State::Closed || m_state == State::Closing)
        return;
    finish(QStringLiteral("peer %1:%2: %3")
               .arg(m_endpoint.address.toString())
               .arg(m_endpoint.port)
               .arg(m_socket->errorString()));
}

void PeerSession::onTimeout()
{
    switch (m_state) {
    case State::Connecting:
        finish(QStringLiteral("peer %1:%2: connection timed out").arg(m_endpoint.address.toString()).arg(m_endpoint.port));
        break;
    case State::Queued:
        finish(QStringLiteral("still queued by the peer"));
        break;
    case State::Downloading:
        if (!m_pending.isEmpty() && m_sinceData.isValid() && m_sinceData.elapsed() < StallTimeoutMs) {
            m_timer.start(int(StallTimeoutMs - m_sinceData.elapsed()));
            break;
        }
        if (!m_pending.isEmpty()) {
            finish(QStringLiteral("the peer stopped sending"));
            break;
        }
        fillRequests(); // idle: look again for something to ask
        break;
    case State::Closing:
    case State::Closed:
        break;
    default:
        finish(QStringLiteral("the peer did not answer"));
        break;
    }
}

void PeerSession::onReadyRead()
{
    m_reader.feedFrom(*m_socket);
    while (m_state != State::Closed && m_state != State::Closing) {
        auto next = m_reader.next();
        if (!next) {
            finish(QStringLiteral("broken stream from the peer: ") + next.error(), true);
            return;
        }
        if (!next.value())
            return;
        handle(*next.value());
    }
}

void PeerSession::handle(const Frame &frame)
{
    if (frame.protocol == protocol::Edonkey)
        handleEdonkey(frame);
    else
        handleEmule(frame);
}

void PeerSession::handleEdonkey(const Frame &frame)
{
    const Md4Digest &fileHash = m_host->sessionFileHash();
    switch (frame.opcode) {
    case peer_op::HelloAnswer: {
        if (m_state != State::Hello)
            return;
        if (!decodeHelloAnswer(frame.payload)) {
            finish(QStringLiteral("bad hello answer"), true);
            return;
        }
        send(encodeEmuleInfo(emuleInfo(m_identity), false));
        send(encodeHashMessage(peer_op::RequestFileName, fileHash));
        send(encodeHashMessage(peer_op::SetRequestFileId, fileHash));
        setState(State::FileInfo, HandshakeTimeoutMs);
        return;
    }
    case peer_op::Hello: // the peer greets too: answer in kind
        if (decodeHello(frame.payload)) {
            Hello hello;
            hello.userHash = m_identity.userHash;
            hello.tags = helloTags(m_identity);
            send(encodeHelloAnswer(hello));
        }
        return;
    case peer_op::RequestFileNameAnswer:
        if (auto answer = decodeFileNameAnswer(frame.payload); answer && answer->hash == fileHash)
            m_haveName = true;
        return;
    case peer_op::FileStatus:
        if (auto status = decodeFileStatus(frame.payload); status && status->hash == fileHash)
            onFileStatus(*status);
        return;
    case peer_op::FileRequestAnswerNoFile:
        if (decodeLeadingHash(frame.payload) == fileHash)
            finish(QStringLiteral("the peer does not have the file"), true);
        return;
    case peer_op::HashSetAnswer: {
        if (m_state != State::HashSet)
            return;
        const auto set = decodeHashSetAnswer(frame.payload);
        if (!set || set->hash != fileHash || !m_host->sessionOfferHashSet(set->parts)) {
            finish(QStringLiteral("the peer sent a hashset that does not match the file hash"), true);
            return;
        }
        askForUpload();
        return;
    }
    case peer_op::AcceptUploadRequest:
        if (m_state == State::Queued || m_state == State::FileInfo || m_state == State::HashSet) {
            setState(State::Downloading, StallTimeoutMs);
            fillRequests();
        }
        return;
    case peer_op::QueueRank:
        if (m_state != State::Downloading)
            setState(State::Queued, QueueTimeoutMs);
        return;
    case peer_op::SendingPart: {
        const auto block = decodeSendingPart(frame.payload, false);
        if (!block || block->hash != fileHash) {
            finish(QStringLiteral("bad data packet from the peer"), true);
            return;
        }
        storeBlockData(block->begin, block->data);
        return;
    }
    case peer_op::OutOfPartRequests:
    case peer_op::CancelTransfer:
        finish(QStringLiteral("the peer ended the upload"));
        return;
    default:
        return; // messages we do not use
    }
}

void PeerSession::handleEmule(const Frame &frame)
{
    switch (frame.opcode) {
    case emule_op::EmuleInfo:
        if (decodeEmuleInfo(frame.payload))
            send(encodeEmuleInfo(emuleInfo(m_identity), true));
        return;
    case emule_op::QueueRanking:
        if (m_state != State::Downloading)
            setState(State::Queued, QueueTimeoutMs);
        return;
    case emule_op::SendingPart64: {
        const auto block = decodeSendingPart(frame.payload, true);
        if (!block || block->hash != m_host->sessionFileHash()) {
            finish(QStringLiteral("bad data packet from the peer"), true);
            return;
        }
        storeBlockData(block->begin, block->data);
        return;
    }
    case emule_op::CompressedPart:
    case emule_op::CompressedPart64: {
        const auto block = decodeCompressedPart(frame.payload, frame.opcode == emule_op::CompressedPart64);
        if (!block || block->hash != m_host->sessionFileHash()) {
            finish(QStringLiteral("bad compressed data packet from the peer"), true);
            return;
        }
        onCompressed(*block);
        return;
    }
    default:
        return;
    }
}

void PeerSession::onFileStatus(const FileStatus &status)
{
    if (m_state != State::FileInfo || m_haveStatus)
        return;
    m_haveStatus = true;
    const std::uint64_t parts = partCount(m_host->sessionFileSize());
    m_peerParts.clear();
    if (!status.parts.isEmpty()) {
        if (!partCountFits(m_host->sessionFileSize(), std::uint64_t(status.parts.size()))) {
            m_host->sessionPartCountMismatch(std::uint64_t(status.parts.size()));
            finish(QStringLiteral("the peer's part map does not fit the file"), true);
            return;
        }
        // A map with the empty last part counted: the parts that hold data are the ones asked for.
        m_peerParts = status.parts.first(qsizetype(parts));
    }
    if (m_host->sessionNeedsHashSet()) {
        send(encodeHashMessage(peer_op::HashSetRequest, m_host->sessionFileHash()));
        setState(State::HashSet, HandshakeTimeoutMs);
        return;
    }
    askForUpload();
}

void PeerSession::askForUpload()
{
    send(encodeHashMessage(peer_op::StartUploadRequest, m_host->sessionFileHash()));
    setState(State::Queued, QueueTimeoutMs);
}

void PeerSession::fillRequests()
{
    if (m_state != State::Downloading)
        return;
    const int inFlight = BlocksInFlight;
    bool sent = false;
    while (m_pending.size() < inFlight) {
        PartRequest request;
        request.hash = m_host->sessionFileHash();
        int added = 0;
        while (added < 3 && m_pending.size() < inFlight) {
            const auto block = m_host->sessionReserveBlock(m_peerParts);
            if (!block)
                break;
            m_pending.append(Pending{*block, {}, {}});
            request.ranges[std::size_t(added++)] = *block;
        }
        if (added == 0)
            break;
        send(encodeRequestParts(request, m_host->sessionFileSize() > 0xFFFFFFFFull));
        sent = true;
    }
    if (sent) {
        m_timer.start(StallTimeoutMs);
        return;
    }
    if (m_pending.isEmpty()) {
        if (m_host->sessionTransferComplete()) {
            finish(QStringLiteral("done"));
            return;
        }
        m_timer.start(1000); // other peers hold the rest: look again soon
    }
}

PeerSession::Pending *PeerSession::pendingFor(std::uint64_t begin, std::uint64_t end)
{
    for (Pending &pending : m_pending)
        if (begin >= pending.range.begin && end <= pending.range.end)
            return &pending;
    return nullptr;
}

void PeerSession::storeBlockData(std::uint64_t begin, QByteArrayView data)
{
    if (m_state != State::Downloading || data.isEmpty())
        return;
    const std::uint64_t end = begin + std::uint64_t(data.size());
    Pending *pending = pendingFor(begin, end);
    if (!pending)
        return; // data we did not ask for (or a block already given up): dropped
    if (auto stored = m_host->sessionStore(this, begin, data); !stored) {
        finish(stored.error());
        return;
    }
    pending->got.add(begin, end);
    m_sinceData.start(); // cheaper than restarting the stall timer for every packet
    if (pending->got.contains(pending->range.begin, pending->range.end)) {
        m_pending.removeIf([&](const Pending &p) { return &p == pending; });
        fillRequests();
    }
}

void PeerSession::onCompressed(const CompressedBlock &block)
{
    if (m_state != State::Downloading)
        return;
    Pending *pending = pendingFor(block.begin, block.begin + 1);
    if (!pending || pending->range.begin != block.begin)
        return;
    if (!pending->inflater)
        pending->inflater = std::make_shared<Inflater>();
    // Held here: storing data can complete the block and drop its entry.
    const std::shared_ptr<Inflater> inflater = pending->inflater;
    Inflater &z = *inflater;
    if (!z.ready || z.ended || z.consumed + std::uint64_t(block.data.size()) > block.packedSize) {
        finish(QStringLiteral("bad compressed block from the peer"), true);
        return;
    }
    z.consumed += std::uint64_t(block.data.size());
    z.stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(block.data.data()));
    z.stream.avail_in = uInt(block.data.size());
    // Inflate straight into bounded pieces: never more than the block's remaining length.
    const Range range = pending->range;
    char out[64 * 1024];
    while (z.stream.avail_in > 0 && !z.ended) {
        const std::uint64_t room = range.end - range.begin - z.produced;
        const uInt capacity = uInt(std::min<std::uint64_t>(sizeof out, room));
        z.stream.next_out = reinterpret_cast<Bytef *>(out);
        z.stream.avail_out = capacity;
        if (capacity == 0) {
            finish(QStringLiteral("compressed block larger than requested"), true);
            return;
        }
        const int status = inflate(&z.stream, Z_NO_FLUSH);
        if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR) {
            finish(QStringLiteral("corrupt compressed block from the peer"), true);
            return;
        }
        const std::uint64_t n = capacity - z.stream.avail_out;
        const std::uint64_t at = range.begin + z.produced;
        z.produced += n;
        if (status == Z_STREAM_END)
            z.ended = true;
        if (n > 0) {
            storeBlockData(at, QByteArrayView(out, qsizetype(n)));
            if (m_state != State::Downloading)
                return;
            pending = pendingFor(range.begin, range.begin + 1);
            if (!pending || pending->range.begin != range.begin)
                return; // block complete (and replaced)
        }
        if (status == Z_BUF_ERROR && n == 0)
            break;
    }
    if (z.ended && z.produced < range.end - range.begin) {
        // The stream covered only the start of the block; the rest may come as plain packets.
        pending->inflater.reset();
    }
}

void PeerSession::releasePending()
{
    for (const Pending &pending : std::as_const(m_pending)) {
        // Keep what arrived; hand back only the missing pieces.
        std::uint64_t at = pending.range.begin;
        while (const auto gap = pending.got.firstGap(at, pending.range.end)) {
            m_host->sessionReleaseBlock(Range{gap->first, gap->second});
            at = gap->second;
        }
    }
    m_pending.clear();
}

void PeerSession::finish(const QString &reason, bool badPeer)
{
    if (m_state == State::Closed)
        return;
    releasePending();
    const bool polite = m_state == State::Downloading || m_state == State::Queued;
    setState(State::Closed, 0);
    if (polite)
        send(encodeEmpty(protocol::Edonkey, peer_op::CancelTransfer));
    retireSocket();
    emit ended(this, reason, badPeer);
}

QCoro::Task<> PeerSession::cancelAndClose()
{
    if (m_state == State::Closed || !m_socket)
        co_return;
    releasePending();
    setState(State::Closing, 0);
    QPointer<PeerSession> self(this);
    QPointer<QTcpSocket> socket(m_socket);
    if (socket->state() == QAbstractSocket::ConnectedState) {
        socket->write(encodeEmpty(protocol::Edonkey, peer_op::CancelTransfer));
        // Wait (bounded) until the cancel is written and the peer has seen our end of the
        // stream, so that the caller may exit right away without losing it.
        socket->disconnectFromHost();
        if (socket && socket->state() != QAbstractSocket::UnconnectedState) {
            connect(socket, &QTcpSocket::readyRead, socket, [s = socket.data()] { s->readAll(); });
            co_await qCoro(*socket).waitForDisconnected(1000);
        }
    }
    if (!self)
        co_return;
    retireSocket();
    m_state = State::Closed;
    emit ended(this, QStringLiteral("stopped"), false);
}

} // namespace ed2k
