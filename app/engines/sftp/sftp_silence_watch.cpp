#include "sftp_silence_watch.h"

#include <algorithm>

SilenceWatch::SilenceWatch(std::shared_ptr<SessionInterrupt> interrupt, std::chrono::milliseconds limit)
    : m_interrupt(std::move(interrupt)), m_limit(limit)
{
    m_thread = std::thread([this] { run(); });
}

SilenceWatch::~SilenceWatch()
{
    {
        const std::lock_guard lock(m_mutex);
        m_quit = true;
    }
    m_wake.notify_one();
    m_thread.join();
}

void SilenceWatch::run()
{
    std::unique_lock lock(m_mutex);
    while (!m_quit) {
        const Clock::time_point next = check(Clock::now());
        m_wake.wait_until(lock, next, [this] { return m_quit; });
    }
}

SilenceWatch::Clock::time_point SilenceWatch::check(Clock::time_point now)
{
    const Clock::rep since = m_armedSince.load();
    // Not waiting: a wait that begins meanwhile ends no sooner than a limit from now.
    if (since == notArmed)
        return now + m_limit;
    Clock::time_point heard{Clock::duration(since)};
    if (const auto quiet = m_interrupt->sinceLastData())
        heard = std::max(heard, now - std::chrono::duration_cast<Clock::duration>(*quiet));
    const Clock::time_point deadline = heard + m_limit;
    if (now < deadline)
        return deadline;
    // The wait may have ended this very moment; then look again instead.
    if (m_armedSince.load() != since)
        return now;
    m_interrupt->interruptSilent();
    return now + m_limit;
}
