#include "sync_timer.h"

EventLoopSyncTimer::EventLoopSyncTimer()
{
    m_timer.setSingleShot(true);
    QObject::connect(&m_timer, &QTimer::timeout, [this] {
        // The callback may arm the timer again.
        const std::function<void()> fire = std::move(m_fire);
        m_fire = nullptr;
        if (fire)
            fire();
    });
}

void EventLoopSyncTimer::arm(std::chrono::milliseconds delay, std::function<void()> fire)
{
    m_fire = std::move(fire);
    m_timer.start(delay);
}

void EventLoopSyncTimer::cancel()
{
    m_timer.stop();
    m_fire = nullptr;
}
