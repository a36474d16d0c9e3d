#pragma once

#include "store/timestamp.h"

#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>

// The one timer light sync arms for its next automatic exchange. Apart so that tests can see
// the delay and fire it without waiting minutes.
class SyncTimer
{
public:
    virtual ~SyncTimer() = default;
    // Replaces any armed wait.
    virtual void arm(std::chrono::milliseconds delay, std::function<void()> fire) = 0;
    virtual void cancel() = 0;
};

// The event loop's single-shot timer.
class EventLoopSyncTimer : public SyncTimer
{
public:
    EventLoopSyncTimer();
    void arm(std::chrono::milliseconds delay, std::function<void()> fire) override;
    void cancel() override;

private:
    QTimer m_timer;
    std::function<void()> m_fire;
};

// Where light sync takes the time and its timer from.
struct SyncClock
{
    std::function<Timestamp()> now = currentTimestamp;
    std::unique_ptr<SyncTimer> timer = std::make_unique<EventLoopSyncTimer>();
};
