#pragma once

#include "ipc/method_channel.h"

#include <QStringList>

// The host's side of the browser-handoff channel. Paths accepted by the relay wait here until
// the application first asks for them with "takePending"; from then on each one is pushed to
// the application at once with "receive".
class HandoffQueue
{
public:
    static constexpr int maxPending = 8;

    // Serves the calls that the application makes on `hostEnd` for as long as the queue lives.
    explicit HandoffQueue(MethodChannel::End &hostEnd);
    ~HandoffQueue();
    HandoffQueue(const HandoffQueue &) = delete;
    HandoffQueue &operator=(const HandoffQueue &) = delete;

    // Gives the application a path (now, or when it asks). False when the application has not
    // asked yet and maxPending paths are already waiting: the path is refused, not kept.
    bool offer(const QString &path);

    const QStringList &pendingHandoffs() const { return m_pendingHandoffs; }
    bool handoffReady() const { return m_handoffReady; }

private:
    QCoro::Task<QVariant> _handle(QString method, QVariant argument);
    QStringList _takePending();

    MethodChannel::End &m_hostEnd;
    QStringList m_pendingHandoffs;
    bool m_handoffReady = false;
};
