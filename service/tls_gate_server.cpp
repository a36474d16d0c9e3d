#include "tls_gate_server.h"

#include "request_gate.h"

#include <QSslSocket>

TlsGateServer::TlsGateServer(QSslConfiguration configuration, qint64 maxBodyBytes, QObject *parent)
    : QTcpServer(parent), m_configuration(std::move(configuration)), m_maxBodyBytes(maxBodyBytes)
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
    connect(socket, &QSslSocket::encrypted, this, [this, socket] {
        // The gate's readyRead handler comes before the HTTP server's, which connects on hand-over.
        new RequestGate(socket, m_maxBodyBytes);
        addPendingConnection(socket);
        emit newConnection();
    });
    // A failed handshake (plain HTTP among them) ends the connection without a reply.
    connect(socket, &QSslSocket::sslErrors, socket, [socket] { socket->abort(); });
    connect(socket, &QAbstractSocket::errorOccurred, socket, [socket] {
        if (!socket->isEncrypted())
            socket->deleteLater();
    });
    connect(socket, &QAbstractSocket::disconnected, socket, [socket] {
        if (!socket->isEncrypted())
            socket->deleteLater();
    });
    socket->startServerEncryption();
}
