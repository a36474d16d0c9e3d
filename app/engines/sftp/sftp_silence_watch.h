#pragma once

#include "sftp_session_interrupt.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>

// Ends a wait on an SSH server that has gone quiet. While the session waits for the server, the
// watch looks at when the socket last received a byte; once nothing has come for the limit, it
// stops the session through its interrupt, so that whatever libssh blocks in returns at once.
// Time the session spends on its own work, or idle between calls (while the user types a
// password), does not count. The watch has a thread of its own.
class SilenceWatch
{
public:
    using Clock = std::chrono::steady_clock;

    SilenceWatch(std::shared_ptr<SessionInterrupt> interrupt, std::chrono::milliseconds limit);
    ~SilenceWatch();
    SilenceWatch(const SilenceWatch &) = delete;
    SilenceWatch &operator=(const SilenceWatch &) = delete;

    std::chrono::milliseconds limit() const { return m_limit; }

    // A span in which the session waits for the server. Not nested.
    class Waiting
    {
    public:
        explicit Waiting(SilenceWatch &watch) : m_watch(watch) { m_watch.arm(); }
        ~Waiting() { m_watch.disarm(); }
        Waiting(const Waiting &) = delete;
        Waiting &operator=(const Waiting &) = delete;

    private:
        SilenceWatch &m_watch;
    };

    // A span of the session's own work inside a wait (writing what arrived): not counted, and
    // the wait starts afresh after it.
    class Aside
    {
    public:
        explicit Aside(SilenceWatch &watch) : m_watch(watch) { m_watch.disarm(); }
        ~Aside() { m_watch.arm(); }
        Aside(const Aside &) = delete;
        Aside &operator=(const Aside &) = delete;

    private:
        SilenceWatch &m_watch;
    };

private:
    static constexpr Clock::rep notArmed = std::numeric_limits<Clock::rep>::min();

    void arm() { m_armedSince.store(Clock::now().time_since_epoch().count()); }
    void disarm() { m_armedSince.store(notArmed); }
    void run();
    // Stops the session when its wait has been silent for the limit; returns when to look again.
    Clock::time_point check(Clock::time_point now);

    std::shared_ptr<SessionInterrupt> m_interrupt;
    const std::chrono::milliseconds m_limit;
    std::atomic<Clock::rep> m_armedSince{notArmed};

    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_quit = false;
    std::thread m_thread;
};
