#pragma once

#include "relay_connection.h"

#include <QLocalServer>
#include <QString>

// The running copy's end of the relay: a local socket, usable by this user alone, on which
// second copies hand over paths or ask for the window to come to the front.
class RelayServer : public QObject
{
public:
    static inline const QString socketName = QStringLiteral("VELTRIDGE.Download.Relay.v1");
    // Connections beyond this many at once are closed unanswered.
    static constexpr int maxConnections = 16;

    explicit RelayServer(RelayHandlers handlers, QObject *parent = nullptr);

    // Listens on `folder`/socketName. The caller holds the session lock, so a socket file that
    // is already there was left by a copy that ended without cleaning up, and is removed.
    // False (see errorString) when the socket cannot be set up.
    bool listen(const QString &folder);
    // Stops taking requests (the socket file goes): an ending copy can no longer deliver a
    // handoff, so a second start waits for the session lock instead.
    void close() { m_server.close(); }
    QString errorString() const { return m_server.errorString(); }
    QString socketPath() const { return m_server.fullServerName(); }

private:
    void _accept();

    QLocalServer m_server;
    RelayHandlers m_handlers;
};
