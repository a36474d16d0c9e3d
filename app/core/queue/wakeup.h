#pragma once

#include <QObject>

#include <coroutine>

// Something a coroutine waits for and other code signals: wake() any number of times, and the
// one waiter resumes once, later, from the event loop (never inside the caller). A wake with
// nobody waiting is kept, so the next wait() returns at once.
//
// (Awaiting a Qt signal directly is not safe here: a signal emitted twice before the waiter
// runs queues two resumptions, and the second one lands in a finished coroutine.)
class Wakeup : public QObject
{
public:
    void wake();

    struct Awaiter
    {
        Wakeup &wakeup;
        bool await_ready() const noexcept { return wakeup.takePending(); }
        void await_suspend(std::coroutine_handle<> waiter) noexcept { wakeup.m_waiter = waiter; }
        void await_resume() const noexcept { wakeup.m_pending = false; }
    };

    Awaiter wait() { return Awaiter{*this}; }

private:
    bool takePending();

    bool m_pending = false;
    bool m_resumePosted = false;
    std::coroutine_handle<> m_waiter;
};
