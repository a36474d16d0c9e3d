/*
 * Owns the listening local socket and hands each accepted connection to its own RelayConnection
 * child, which answers it.
 */
#include "relay_server.h"

#include <QDir>
#include <QLocalSocket>

RelayServer::RelayServer(RelayHandlers handlers, QObject *parent)
    : QObject(parent)
    , m_handlers(std::move(handlers))
{
    m_server.setSocketOptions(QLocalServer::UserAccessOption);
    connect(&m_server, &QLocalServer::newConnection, this, &RelayServer::_accept);
}

bool RelayServer::listen(const QString &folder)
{
    const QString path = QDir(folder).filePath(socketName);
    // Clears a leftover socket file at that path, which would otherwise make listen fail.
    QLocalServer::removeServer(path);
    return m_server.listen(path);
}

void RelayServer::_accept()
{
    while (QLocalSocket *socket = m_server.nextPendingConnection()) {
        // Live connections are counted as direct RelayConnection children; each deletes itself
        // when done, which frees its slot.
        if (findChildren<RelayConnection *>(Qt::FindDirectChildrenOnly).size() >= maxConnections) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        new RelayConnection(socket, m_handlers, this);
    }
}
