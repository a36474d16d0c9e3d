#pragma once

#include <QString>

#include <stdexcept>

// The per-user session lock: an exclusive flock on a file in the runtime folder. The process
// that holds it is the one running copy; the kernel drops the lock when that process ends in
// any way, so a crashed copy never blocks the next start.
class SessionLock
{
public:
    class Failure : public std::runtime_error
    {
    public:
        using std::runtime_error::runtime_error;
    };

    static inline const QString fileName = QStringLiteral("VELTRIDGE.Download.Session.v1.lock");

    // Opens (creating if needed) `folder`/fileName and tries to take the lock without waiting.
    // Throws Failure when the file cannot be opened or locked for another reason than another
    // holder.
    explicit SessionLock(const QString &folder);
    ~SessionLock();
    SessionLock(SessionLock &&other) noexcept;
    SessionLock(const SessionLock &) = delete;
    SessionLock &operator=(const SessionLock &) = delete;
    SessionLock &operator=(SessionLock &&) = delete;

    // True when this process holds the lock; false when another process does.
    bool held() const { return m_held; }

private:
    int m_descriptor = -1;
    bool m_held = false;
};
