#include "relay_connection.h"

#include "handoff_block.h"
#include "peer_check.h"

#include <QLocalSocket>

RelayConnection::RelayConnection(QLocalSocket *socket, RelayHandlers handlers, QObject *parent)
    : QObject(parent)
    , m_socket(socket)
    , m_handlers(std::move(handlers))
    , m_wanted(HandoffBlock::headerSize)
{
    m_socket->setParent(this);
    // Nothing beyond one request is ever read, so nothing more needs to be buffered.
    m_socket->setReadBufferSize(HandoffBlock::headerSize + HandoffBlock::maxLength);
    connect(m_socket, &QLocalSocket::readyRead, this, &RelayConnection::_read);
    connect(m_socket, &QLocalSocket::disconnected, this, &RelayConnection::_drop);
    m_deadline.setSingleShot(true);
    connect(&m_deadline, &QTimer::timeout, this, [this] { _answer(false); });
    m_deadline.start(timeoutMs);
    _read();
}

void RelayConnection::_read()
{
    while (!m_done && m_socket->bytesAvailable() > 0) {
        m_buffer += m_socket->read(m_wanted - m_buffer.size());
        if (m_buffer.size() < m_wanted)
            return;
        if (m_headerRead)
            _checkData();
        else
            _checkHeader();
    }
}

// Tag and length first, then the sender, before the path itself is looked at.
void RelayConnection::_checkHeader()
{
    m_headerRead = true;
    const HandoffBlock::Header header = HandoffBlock::parseHeader(m_buffer);
    if (!HandoffBlock::acceptsHeader(header) || !isPeerProcess(int(m_socket->socketDescriptor()))) {
        _answer(false);
        return;
    }
    m_buffer.clear();
    m_wanted = header.length;
    if (m_wanted == 0)
        _checkData();
}

void RelayConnection::_checkData()
{
    if (m_buffer.isEmpty()) {
        // An activation request: nothing to hand over.
        m_handlers.raise();
        _answer(true);
        return;
    }
    const std::optional<QString> path = HandoffBlock::pathOf(m_buffer);
    if (!path || !m_handlers.deliver(*path)) {
        _answer(false);
        return;
    }
    m_handlers.raise();
    _answer(true);
}

void RelayConnection::_answer(bool accepted)
{
    if (m_done)
        return;
    m_done = true;
    m_deadline.stop();
    m_socket->write(QByteArray(1, accepted ? HandoffBlock::accepted : HandoffBlock::refused));
    // Sends what is still buffered, then closes; `disconnected` ends this object.
    m_socket->disconnectFromServer();
    if (m_socket->state() == QLocalSocket::UnconnectedState)
        _drop();
}

void RelayConnection::_drop()
{
    m_done = true;
    m_deadline.stop();
    deleteLater();
}
