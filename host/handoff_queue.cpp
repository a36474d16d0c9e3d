/*
 * Holds relayed paths until the application's first takePending call, which returns and empties
 * the list and switches offer to sending each later path at once.
 */
#include "handoff_queue.h"

HandoffQueue::HandoffQueue(MethodChannel::End &hostEnd)
    : m_hostEnd(hostEnd)
{
    m_hostEnd.setHandler([this](QString method, QVariant argument) {
        return _handle(std::move(method), std::move(argument));
    });
}

HandoffQueue::~HandoffQueue()
{
    // Clearing the handler stops the channel from calling into this destroyed object.
    m_hostEnd.setHandler({});
}

bool HandoffQueue::offer(const QString &path)
{
    if (m_handoffReady) {
        m_hostEnd.send(QStringLiteral("receive"), path);
        return true;
    }
    if (m_pendingHandoffs.size() >= maxPending)
        return false;
    m_pendingHandoffs.append(path);
    return true;
}

QCoro::Task<QVariant> HandoffQueue::_handle(QString method, QVariant argument)
{
    Q_UNUSED(argument);
    if (method != QLatin1String("takePending"))
        throw MethodNotImplemented();
    co_return QVariant(_takePending());
}

QStringList HandoffQueue::_takePending()
{
    // From this call on, offer sends with receive and never queues again.
    m_handoffReady = true;
    return std::exchange(m_pendingHandoffs, {});
}
