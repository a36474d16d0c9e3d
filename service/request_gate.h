#pragma once

#include <QByteArray>
#include <QObject>
#include <QTimer>

class QTcpSocket;

// Follows the requests on one connection (heads and declared body lengths) from the bytes the
// socket has buffered, before the HTTP server takes them. Connected to readyRead first, it sees
// every chunk once; it refuses a request whose body is too large or has no declared length, whose
// head is over maxHeadBytes, or whose head is not complete within `headMs` of its first byte.
class RequestGate : public QObject
{
    Q_OBJECT

public:
    RequestGate(QTcpSocket *socket, qint64 maxBodyBytes, int headMs);

    static constexpr qsizetype maxHeadBytes = 16 * 1024;

private:
    void examine();
    // Returns how many bytes of `chunk` the head took, or -1 when the request was refused.
    qsizetype takeHead(const QByteArray &chunk, qsizetype from);
    void refuse(int status, const char *reason, const char *error);

    QTcpSocket *m_socket;
    qint64 m_maxBodyBytes;
    QByteArray m_head;
    qint64 m_bodyLeft = 0;
    bool m_refused = false;
    QTimer m_headTimer;
};
