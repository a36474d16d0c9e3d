#pragma once

// One TCP connection to a peer that has our file: hello, file request, hashset, upload request,
// then block requests (three at a time) until the peer has nothing more for us. Event-driven on
// the socket's signals; the transfer that owns it (the host) does the bookkeeping and the file.

#include "client.h"
#include "packet_reader.h"
#include "peer_messages.h"
#include "range_set.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QElapsedTimer>
#include <QPointer>
#include <QTcpSocket>
#include <QTimer>

#include <memory>

namespace ed2k {

class PeerSession;

// What a session needs from its transfer.
class PeerSessionHost {
public:
    virtual ~PeerSessionHost() = default;
    virtual const Md4Digest &sessionFileHash() const = 0;
    virtual std::uint64_t sessionFileSize() const = 0;
    virtual bool sessionNeedsHashSet() const = 0;
    virtual bool sessionOfferHashSet(const QList<Md4Digest> &parts) = 0;
    // The peer's file status counts parts that no file of our size has: the link's size is wrong.
    virtual void sessionPartCountMismatch(std::uint64_t peerParts) = 0;
    virtual std::optional<Range> sessionReserveBlock(const QList<bool> &peerParts) = 0;
    virtual void sessionReleaseBlock(const Range &block) = 0;
    // Writes data of a requested block; an error ends the session.
    virtual Result<> sessionStore(PeerSession *from, std::uint64_t begin, QByteArrayView data) = 0;
    virtual bool sessionTransferComplete() const = 0;
};

// What we tell peers about ourselves.
struct Identity {
    Md4Digest userHash{};
    QString clientName;
    QString modName;
};

class PeerSession : public QObject {
    Q_OBJECT
public:
    enum class State { Connecting, Hello, FileInfo, HashSet, Queued, Downloading, Closing, Closed };

    PeerSession(PeerSessionHost *host, const Identity &identity, const PeerEndpoint &endpoint, int connectTimeoutMs,
                QObject *parent = nullptr);
    ~PeerSession() override;

    void start();
    // Tells the peer to cancel (so that it frees its upload slot), waits up to a second for that
    // to be written, then closes.
    QCoro::Task<> cancelAndClose();

    // Ends the session now (cancelling an upload under way); ended() follows.
    void close(const QString &reason) { finish(reason); }

    const PeerEndpoint &endpoint() const { return m_endpoint; }
    State state() const { return m_state; }
    bool isSending() const { return m_state == State::Downloading; }

signals:
    // The session ended; reason says why. badPeer: it sent something we refuse to take again.
    void ended(ed2k::PeerSession *session, const QString &reason, bool badPeer);

private:
    struct Pending {
        Range range;
        RangeSet got;
        std::shared_ptr<struct Inflater> inflater;
    };

    void onConnected();
    void onReadyRead();
    void onSocketError();
    void onTimeout();
    void handle(const Frame &frame);
    void handleEdonkey(const Frame &frame);
    void handleEmule(const Frame &frame);
    void onFileStatus(const FileStatus &status);
    void askForUpload();
    void fillRequests();
    void storeBlockData(std::uint64_t begin, QByteArrayView data);
    void onCompressed(const CompressedBlock &block);
    void finish(const QString &reason, bool badPeer = false);
    void releasePending();
    void send(const QByteArray &frame);
    void retireSocket();
    void setState(State state, int timeoutMs);
    Pending *pendingFor(std::uint64_t begin, std::uint64_t end);

    PeerSessionHost *m_host;
    Identity m_identity;
    PeerEndpoint m_endpoint;
    int m_connectTimeoutMs;
    QTcpSocket *m_socket; // handed off when the session ends, so that it can close gracefully
    QTimer m_timer;
    QElapsedTimer m_sinceData; // restarted by each data packet; the stall timer looks at it
    FrameReader m_reader;
    State m_state = State::Connecting;
    QList<bool> m_peerParts; // empty: the peer has all parts
    bool m_haveStatus = false;
    bool m_haveName = false;
    QList<Pending> m_pending;
};

// The blocks we ask for.
inline constexpr std::uint64_t BlockSize = 180 * 1024;
inline constexpr int BlocksInFlight = 3;

} // namespace ed2k
