#include "request_gate.h"

#include <QTcpSocket>

RequestGate::RequestGate(QTcpSocket *socket, qint64 maxBodyBytes, int headMs)
    : QObject(socket), m_socket(socket), m_maxBodyBytes(maxBodyBytes)
{
    m_headTimer.setSingleShot(true);
    m_headTimer.setInterval(headMs);
    connect(&m_headTimer, &QTimer::timeout, this, [this] { refuse(408, "Request Timeout", "request_timeout"); });
    connect(socket, &QIODevice::readyRead, this, &RequestGate::examine);
}

void RequestGate::examine()
{
    if (m_refused) {
        m_socket->readAll(); // dropped unread by anyone: the connection is closing
        return;
    }
    const QByteArray chunk = m_socket->peek(m_socket->bytesAvailable());
    qsizetype at = 0;
    while (at < chunk.size()) {
        if (m_bodyLeft > 0) {
            const qsizetype body = qsizetype(qMin<qint64>(m_bodyLeft, chunk.size() - at));
            m_bodyLeft -= body;
            at += body;
            continue;
        }
        const qsizetype taken = takeHead(chunk, at);
        if (taken < 0)
            return;
        at += taken;
    }
}

qsizetype RequestGate::takeHead(const QByteArray &chunk, qsizetype from)
{
    const qsizetype before = m_head.size();
    if (before == 0)
        m_headTimer.start(); // the first byte of a new request
    m_head += chunk.mid(from);
    const qsizetype end = m_head.indexOf("\r\n\r\n");
    if (end < 0) {
        if (m_head.size() > maxHeadBytes)
            refuse(431, "Request Header Fields Too Large", "headers_too_large");
        return m_refused ? -1 : chunk.size() - from;
    }
    m_headTimer.stop();
    const qsizetype taken = end + 4 - before;
    qint64 length = 0;
    bool chunked = false;
    for (const QByteArray &line : m_head.left(end).split('\n')) {
        const qsizetype colon = line.indexOf(':');
        if (colon < 0)
            continue;
        const QByteArray name = line.left(colon).trimmed().toLower();
        const QByteArray value = line.mid(colon + 1).trimmed();
        if (name == "content-length") {
            bool ok = false;
            length = value.toLongLong(&ok);
            if (!ok || length < 0)
                length = m_maxBodyBytes + 1;
        } else if (name == "transfer-encoding") {
            chunked = true;
        }
    }
    m_head.clear();
    if (chunked) {
        refuse(411, "Length Required", "length_required");
        return -1;
    }
    if (length > m_maxBodyBytes) {
        refuse(413, "Payload Too Large", "body_too_large");
        return -1;
    }
    m_bodyLeft = length;
    return taken;
}

void RequestGate::refuse(int status, const char *reason, const char *error)
{
    m_refused = true;
    m_headTimer.stop();
    const QByteArray body = QByteArray("{\"ok\":false,\"error\":\"") + error + "\"}";
    m_socket->readAll();
    m_socket->write("HTTP/1.1 " + QByteArray::number(status) + ' ' + reason
                    + "\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: "
                    + QByteArray::number(body.size()) + "\r\n\r\n" + body);
    m_socket->disconnectFromHost();
}
