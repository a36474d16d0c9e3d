#pragma once

#include <QSslConfiguration>
#include <QTcpServer>

// The listening socket in front of Qt HttpServer: completes the TLS handshake (plain HTTP gets
// no answer) and watches each request's head before the HTTP server reads it. A request that
// declares a body over the limit, or a body without a length, is answered 413/411 and the
// connection closed while its body is still unread, so such a body is never held in memory.
// A connection that stays silent for the idle time, from its first byte of TLS on, is closed, and
// so is one whose request head takes longer than the head time to arrive (answered 408).
class TlsGateServer : public QTcpServer
{
    Q_OBJECT

public:
    struct Limits
    {
        qint64 maxBodyBytes = 0;
        int idleMs = 0;
        int requestHeadMs = 0;
    };

    TlsGateServer(QSslConfiguration configuration, Limits limits, QObject *parent = nullptr);

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    QSslConfiguration m_configuration;
    Limits m_limits;
};
