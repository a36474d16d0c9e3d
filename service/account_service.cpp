/*
 * Installs the four route groups on one HTTP server that shares a single route context. listen()
 * then puts that server behind a TLS listener using the body size, idle and request-head limits
 * from the settings.
 */
#include "account_service.h"

#include "account_page_routes.h"
#include "login_routes.h"
#include "sso_routes.h"
#include "sync_routes.h"
#include "tls_gate_server.h"

AccountService::AccountService(ServiceStore &store, ServiceSettings settings) : m_context(store, std::move(settings))
{
    LoginRoutes::install(m_server, m_context);
    SyncRoutes::install(m_server, m_context);
    SsoRoutes::install(m_server, m_context);
    AccountPageRoutes::install(m_server, m_context);
}

bool AccountService::listen(const QHostAddress &address, quint16 port, const QSslConfiguration &tls)
{
    const ServiceSettings &settings = m_context.settings();
    // The listener is created with the server as its parent, so release() below passes ownership
    // to the server. If listen fails, the unique_ptr deletes the listener and m_listener stays
    // null.
    auto listener = std::make_unique<TlsGateServer>(
        tls, TlsGateServer::Limits{settings.maxBodyBytes, settings.connectionIdleMs, settings.requestHeadMs}, &m_server);
    if (!listener->listen(address, port))
        return false;
    m_listener = listener.release();
    m_server.bind(m_listener);
    return true;
}

quint16 AccountService::port() const
{
    // 0 until a listen call has succeeded.
    return m_listener ? m_listener->serverPort() : 0;
}
