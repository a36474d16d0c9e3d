#pragma once

#include <QByteArray>
#include <QObject>
#include <QTimer>

#include <functional>

class QLocalSocket;

// What the running copy does with requests that pass every check.
struct RelayHandlers
{
    // Hands an accepted path on; false refuses it (the application's queue is full).
    std::function<bool(const QString &path)> deliver;
    // Brings the window to the front.
    std::function<void()> raise;
};

// One request on one relay connection: reads a single block within a time limit, checks it,
// answers with one byte and closes. Deletes itself (and the socket) when done.
class RelayConnection : public QObject
{
public:
    static constexpr int timeoutMs = 5000;

    // Takes ownership of `socket`.
    RelayConnection(QLocalSocket *socket, RelayHandlers handlers, QObject *parent);

private:
    void _read();
    void _checkHeader();
    void _checkData();
    void _answer(bool accepted);
    void _drop();

    QLocalSocket *m_socket;
    RelayHandlers m_handlers;
    QTimer m_deadline;
    QByteArray m_buffer;
    qsizetype m_wanted;
    bool m_headerRead = false;
    bool m_done = false;
};
