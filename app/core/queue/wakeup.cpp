#include "queue/wakeup.h"

#include <utility>

void Wakeup::wake()
{
    m_pending = true;
    if (!m_waiter || m_resumePosted)
        return;
    m_resumePosted = true;
    // Posted to this object, so the resumption is dropped if the waiter's owner is gone.
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_resumePosted = false;
            if (const auto waiter = std::exchange(m_waiter, {}))
                waiter.resume();
        },
        Qt::QueuedConnection);
}

bool Wakeup::takePending()
{
    return std::exchange(m_pending, false);
}
