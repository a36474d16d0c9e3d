#pragma once

#include "route_context.h"

#include <QHostAddress>
#include <QHttpServer>
#include <QSslConfiguration>

class TlsGateServer;

// The account service's HTTPS server: the routes over one store, listening on one address.
class AccountService
{
public:
    AccountService(ServiceStore &store, ServiceSettings settings);

    // Starts serving HTTPS with the given certificate and key; false when the address is taken.
    bool listen(const QHostAddress &address, quint16 port, const QSslConfiguration &tls);
    quint16 port() const;

private:
    RouteContext m_context;
    QHttpServer m_server;
    TlsGateServer *m_listener = nullptr;
};
