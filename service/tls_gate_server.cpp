/*
 * Wraps each accepted descriptor in a TLS socket and hands it to the HTTP server only after its
 * handshake completes. An idle timer owned by the socket restarts on the handshake and on each
 * read, and aborts the connection when it fires. On handshake, a RequestGate is attached before
 * the socket is queued as pending, so the gate sees incoming bytes first.
 */
#include "tls_gate_server.h"

#include "request_gate.h"

#include <QSslSocket>
#include <QTimer>

TlsGateServer::TlsGateServer(QSslConfiguration configuration, Limits limits, QObject *parent)
    : QTcpServer(parent), m_configuration(std::move(configuration)), m_limits(limits)
{
}

void TlsGateServer::incomingConnection(qintptr descriptor)
{
    auto *socket = new QSslSocket(this);
    if (!socket->setSocketDescriptor(descriptor)) {
        socket->deleteLater();
        return;
    }
    socket->setSslConfiguration(m_configuration);
    auto *idle = new QTimer(socket);
    idle->setSingleShot(true);
    idle->setInterval(m_limits.idleMs);
    connect(idle, &QTimer::timeout, socket, &QAbstractSocket::abort);
    connect(socket, &QSslSocket::encrypted, idle, qOverload<>(&QTimer::start));
    connect(socket, &QIODevice::readyRead, idle, qOverload<>(&QTimer::start));
    idle->start();
    connect(socket, &QSslSocket::encrypted, this, [this, socket] {
        // The gate's readyRead handler comes before the HTTP server's, which connects on hand-over.
        new RequestGate(socket, m_limits.maxBodyBytes, m_limits.requestHeadMs);
        addPendingConnection(socket);
        emit newConnection();
    });
    // A failed handshake (plain HTTP among them) ends the connection without a reply.
    connect(socket, &QSslSocket::sslErrors, socket, [socket] { socket->abort(); });
    connect(socket, &QAbstractSocket::errorOccurred, socket, [socket] {
        // A socket that never finished its handshake was never queued as pending, so it is freed
        // here; an encrypted one was already handed over and is left alone.
        if (!socket->isEncrypted())
            socket->deleteLater();
    });
    connect(socket, &QAbstractSocket::disconnected, socket, [socket] {
        if (!socket->isEncrypted())
            socket->deleteLater();
    });
    socket->startServerEncryption();
}
