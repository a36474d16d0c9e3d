#pragma once

#include <QSslConfiguration>
#include <QTcpServer>

// The listening socket in front of Qt HttpServer: completes the TLS handshake (plain HTTP gets
// no answer) and watches each request's head before the HTTP server reads it. A request that
// declares a body over the limit, or a body without a length, is answered 413/411 and the
// connection closed while its body is still unread, so such a body is never held in memory.
// A connection that stays silent for the idle time, from its first byte of TLS on, is closed.
class TlsGateServer : public QTcpServer
{
    Q_OBJECT

public:
    TlsGateServer(QSslConfiguration configuration, qint64 maxBodyBytes, int idleMs, QObject *parent = nullptr);

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    QSslConfiguration m_configuration;
    qint64 m_maxBodyBytes;
    int m_idleMs;
};
