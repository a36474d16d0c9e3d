/*
 * Test doubles for the ed2k library's networking code, driven by Qt's event loop. Each double
 * listens on a port the OS picks, read through port(). Each accepted socket goes through
 * serveFrames, which buffers its bytes in a FrameReader and hands every complete frame to the
 * object's handle method. Tests set the public knob fields before a client connects, spin the
 * event loop, and then read the counters and recorded messages. TestPeer builds its replies from
 * the content given at construction, including part digests and a file hash made from them;
 * TestServer answers logins and source requests from its fields.
 */
#pragma once

// Small eDonkey2000 counterparts for the library's tests, on loopback with OS-chosen ports: an
// uploading peer that serves one file (plain or zlib-compressed blocks, optionally damaged),
// and a server that logs a client in and answers source requests.

#include "ed2k_hash.h"
#include "md4.h"
#include "opcodes.h"
#include "packet_reader.h"
#include "peer_messages.h"
#include "server_messages.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <zlib.h>

#include <memory>

namespace ed2k_test {

using namespace ed2k;

// Deterministic for a given seed. The mask alternates every 4096 bytes between the full byte and
// its low four bits, so blocks differ in how well they compress.
inline QByteArray patternedContent(qsizetype size, quint32 seed = 1)
{
    QByteArray data(size, Qt::Uninitialized);
    quint32 x = seed;
    for (qsizetype i = 0; i < size; ++i) {
        x = x * 1103515245u + 12345u;
        // Runs of repeated bytes: compressible, but not trivially.
        data[i] = char((x >> 16) & ((i / 4096) % 2 ? 0xFF : 0x0F));
    }
    return data;
}

// One MD4 digest per part, using the library's own part count, start and length for the content's
// size.
inline QList<Md4Digest> partDigests(const QByteArray &content)
{
    QList<Md4Digest> parts;
    for (quint64 part = 0; part < partCount(quint64(content.size())); ++part)
        parts.append(Md4::of(QByteArrayView(content).sliced(qsizetype(partStart(part)),
                                                            qsizetype(partLength(quint64(content.size()), part)))));
    return parts;
}

// Serves one socket's stream of frames to a handler.
inline void serveFrames(QTcpSocket *socket, std::function<void(QTcpSocket *, const Frame &)> handler)
{
    // Shared and captured by the lambda, so the reader lives as long as the connection, which Qt
    // drops when the socket is destroyed.
    auto reader = std::make_shared<FrameReader>();
    QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket, reader, handler] {
        reader->feed(socket->readAll());
        // Loops so that several frames arriving in one read are each handled; stops at the first
        // result that is empty or holds no frame.
        while (true) {
            auto next = reader->next();
            if (!next || !next.value())
                return;
            handler(socket, *next.value());
        }
    });
    // The socket deletes itself once the other side disconnects.
    QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
}

class TestPeer : public QObject {
public:
    enum class Mode { Plain, Compressed };

    // emptyPartDigest: hash a file whose size is a multiple of the part size as most clients
    // on the network do, with the digest of an empty part after the last one.
    explicit TestPeer(QByteArray content, bool emptyPartDigest = false, QObject *parent = nullptr)
        : QObject(parent), m_content(std::move(content)), m_parts(partDigests(m_content))
    {
        // Only for exact multiples of PartSize: with content of two whole parts the list becomes
        // three digests, the last of no bytes.
        if (emptyPartDigest && m_content.size() % qsizetype(PartSize) == 0)
            m_parts.append(Md4::of(QByteArray()));
        // The file hash follows the chosen list, so the peer advertises whichever convention was
        // asked for.
        m_hash = fileHashFromParts(m_parts);
        QObject::connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                ++connections;
                ++openConnections;
                // connections only counts up, while openConnections falls again on each
                // disconnect.
                QObject::connect(socket, &QTcpSocket::disconnected, this, [this] { --openConnections; });
                serveFrames(socket, [this](QTcpSocket *s, const Frame &f) { handle(s, f); });
            }
        });
        // Port 0 lets the OS choose a free port, which port() reports.
        m_server.listen(QHostAddress::LocalHost, 0);
    }

    quint16 port() const { return m_server.serverPort(); }
    const Md4Digest &hash() const { return m_hash; }
    const QByteArray &content() const { return m_content; }

    Mode mode = Mode::Plain;
    quint64 contentOffset = 0; // where the content sits in the file (for large files)
    int corruptRanges = 0;   // damage the next N served ranges
    int closeAfterRanges = 0; // drop the connection once, after serving this many ranges
    bool badHashSet = false; // answer with part hashes that do not fit the file hash
    bool queueFirst = false; // answer the first upload request with a queue rank, accept later
    int partMapSize = 0;     // > 0: the file status lists so many parts, all present (a partial peer's)
    // Counters and recorded messages for tests to inspect after the exchange.
    int connections = 0;
    int openConnections = 0;
    int cancels = 0;
    int rangesServed = 0;
    QList<Hello> hellos;
    QList<EmuleInfo> infos;
    // One entry per part request, true when the request came in the 64-bit form.
    QList<bool> requestsWereLarge;

private:
    // Picks a reply by protocol and opcode. The wrong-hash branch comes before the name and status
    // branches, so a request for another file gets no name or status; only SetRequestFileId is
    // answered, with a no-file reply.
    void handle(QTcpSocket *socket, const Frame &frame)
    {
        const bool emule = frame.protocol == protocol::Emule;
        if (!emule && frame.opcode == peer_op::Hello) {
            if (auto hello = decodeHello(frame.payload))
                hellos.append(*hello);
            Hello answer;
            answer.userHash[0] = 0x42;
            answer.tags = {Tag::string(tag_name::Name, QStringLiteral("test peer"))};
            socket->write(encodeHelloAnswer(answer));
        } else if (emule && frame.opcode == emule_op::EmuleInfo) {
            if (auto info = decodeEmuleInfo(frame.payload))
                infos.append(*info);
            socket->write(encodeEmuleInfo(EmuleInfo{}, true));
        } else if (!emule && (frame.opcode == peer_op::RequestFileName || frame.opcode == peer_op::SetRequestFileId)
                   && decodeLeadingHash(frame.payload) != m_hash) {
            if (frame.opcode == peer_op::SetRequestFileId)
                socket->write(encodeHashMessage(peer_op::FileRequestAnswerNoFile, *decodeLeadingHash(frame.payload)));
        } else if (!emule && frame.opcode == peer_op::RequestFileName) {
            socket->write(encodeFileNameAnswer({m_hash, QStringLiteral("served.bin")}));
        } else if (!emule && frame.opcode == peer_op::SetRequestFileId) {
            // The part map lists partMapSize parts, all present; at 0 it is empty.
            socket->write(encodeFileStatus({m_hash, QList<bool>(partMapSize, true)}));
        } else if (!emule && frame.opcode == peer_op::HashSetRequest) {
            QList<Md4Digest> parts = m_parts;
            // One flipped bit in the first part digest, so the set no longer hashes to m_hash.
            if (badHashSet)
                parts.front()[0] ^= 1;
            socket->write(encodeHashSetAnswer({m_hash, parts}));
        } else if (!emule && frame.opcode == peer_op::StartUploadRequest) {
            if (queueFirst) {
                queueFirst = false;
                // First request only: a queue ranking now, then acceptance 300 ms later. The timer
                // uses the socket as context, so it is dropped if the socket is gone, and the
                // return skips the immediate acceptance.
                socket->write(encodeFrame(protocol::Emule, emule_op::QueueRanking, QByteArray::fromHex("0300") + QByteArray(10, 0)));
                QTimer::singleShot(300, socket, [socket] { socket->write(encodeEmpty(protocol::Edonkey, peer_op::AcceptUploadRequest)); });
                return;
            }
            socket->write(encodeEmpty(protocol::Edonkey, peer_op::AcceptUploadRequest));
        } else if (!emule && frame.opcode == peer_op::CancelTransfer) {
            ++cancels;
        } else if ((!emule && frame.opcode == peer_op::RequestParts) || (emule && frame.opcode == emule_op::RequestParts64)) {
            // The 64-bit request arrives on the eMule protocol, so the frame's protocol also picks
            // the offset width of the answer.
            const bool large = emule;
            // Empty ranges and ranges outside contentOffset to contentOffset + size are skipped
            // without a reply; a request that fails to decode is skipped whole.
            if (auto request = decodeRequestParts(frame.payload, large))
                for (const Range &range : request->ranges)
                    if (range.end > range.begin && range.begin >= contentOffset
                        && range.end <= contentOffset + quint64(m_content.size()))
                        serve(socket, range, large);
            // Recorded even when decoding failed.
            requestsWereLarge.append(large);
        }
    }

    void serve(QTcpSocket *socket, const Range &range, bool large)
    {
        // Drops the connection instead of serving once rangesServed reaches the limit: with 2, two
        // ranges are served and the third aborts. The knob then resets, so later connections are
        // served in full, and the aborted range is not counted.
        if (closeAfterRanges > 0 && rangesServed == closeAfterRanges) {
            closeAfterRanges = 0;
            socket->abort();
            return;
        }
        ++rangesServed;
        // Range offsets are file positions; subtracting contentOffset maps them into the held
        // content.
        QByteArray data = m_content.mid(qsizetype(range.begin - contentOffset), qsizetype(range.end - range.begin));
        if (corruptRanges > 0) {
            --corruptRanges;
            // Flips the middle byte of this range, one range per count.
            data[data.size() / 2] = char(data[data.size() / 2] ^ 0x5A);
        }
        constexpr qsizetype Piece = 10240;
        if (mode == Mode::Plain) {
            // Plain mode sends 10240-byte pieces, each labelled with its own file offset.
            for (qsizetype at = 0; at < data.size(); at += Piece)
                socket->write(encodeSendingPart(m_hash, range.begin + quint64(at), QByteArrayView(data).sliced(at, std::min(Piece, data.size() - at)), large));
            return;
        }
        // Compressed mode packs the whole range once at level 9. Every piece then carries the
        // range start and the total packed size instead of its own offset.
        uLongf packedSize = compressBound(uLong(data.size()));
        QByteArray packed(qsizetype(packedSize), Qt::Uninitialized);
        compress2(reinterpret_cast<Bytef *>(packed.data()), &packedSize, reinterpret_cast<const Bytef *>(data.constData()), uLong(data.size()), 9);
        packed.truncate(qsizetype(packedSize));
        for (qsizetype at = 0; at < packed.size(); at += Piece)
            socket->write(encodeCompressedPart(m_hash, range.begin, quint32(packed.size()),
                                               QByteArrayView(packed).sliced(at, std::min(Piece, packed.size() - at)), large));
    }

    QByteArray m_content;
    QList<Md4Digest> m_parts;
    Md4Digest m_hash;
    QTcpServer m_server;
};

class TestServer : public QObject {
public:
    // Listens like TestPeer but keeps no connection counts.
    explicit TestServer(QObject *parent = nullptr) : QObject(parent)
    {
        QObject::connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection())
                serveFrames(socket, [this](QTcpSocket *s, const Frame &f) { handle(s, f); });
        });
        m_server.listen(QHostAddress::LocalHost, 0);
    }

    quint16 port() const { return m_server.serverPort(); }

    std::uint32_t assignedId = 0x00000400; // a LowID
    // When false, logins are still recorded but get no answer.
    bool answerLogin = true;
    QList<WireEndpoint> sources; // what get-sources returns
    QList<LoginRequest> logins;
    QList<GetSources> sourceRequests;
    int offers = 0;

private:
    // A login gets a server message and then the assigned ID, in that order. A source request gets
    // the sources list for the hash it asks about, and offers are only counted. A source request
    // that fails to decode, or any other opcode, gets no answer.
    void handle(QTcpSocket *socket, const Frame &frame)
    {
        switch (frame.opcode) {
        case server_op::LoginRequest:
            if (auto login = decodeLoginRequest(frame.payload))
                logins.append(*login);
            if (!answerLogin)
                return;
            socket->write(encodeServerMessage(QStringLiteral("welcome")));
            socket->write(encodeIdChange(assignedId));
            return;
        case server_op::OfferFiles:
            ++offers;
            return;
        case server_op::GetSources:
            if (auto request = decodeGetSources(frame.payload)) {
                sourceRequests.append(*request);
                socket->write(encodeFoundSources({request->hash, sources}));
            }
            return;
        default:
            return;
        }
    }

    QTcpServer m_server;
};

} // namespace ed2k_test
