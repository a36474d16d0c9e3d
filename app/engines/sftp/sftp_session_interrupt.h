#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>

// How a blocking SSH call is stopped from outside: a wake-up descriptor for our own waits (the
// TCP connect) and a shutdown of the socket for libssh's. Two things stop a connection for good:
// the event loop closing it, and the server staying silent past the stall limit. Safe from any
// thread.
class SessionInterrupt
{
public:
    enum class Cause { none, closed, serverSilent };

    SessionInterrupt();
    ~SessionInterrupt();
    SessionInterrupt(const SessionInterrupt &) = delete;
    SessionInterrupt &operator=(const SessionInterrupt &) = delete;

    // The loop closed the connection.
    void interrupt() { stop(Cause::closed); }
    // The server sent nothing for too long.
    void interruptSilent() { stop(Cause::serverSilent); }

    bool interrupted() const { return m_cause.load() != Cause::none; }
    Cause cause() const { return m_cause.load(); }
    int eventFd() const { return m_event; }

    // Keeps a duplicate of the connected socket, so a shutdown reaches the socket even after
    // libssh closed its own descriptor (and the number went to another file). A new connection
    // replaces the one watched before.
    void watchSocket(int fd);

    // How long ago the kernel last received data on the watched socket; none without a socket.
    std::optional<std::chrono::milliseconds> sinceLastData() const;

private:
    void stop(Cause cause);

    std::atomic<Cause> m_cause{Cause::none};
    mutable std::mutex m_mutex;
    int m_event = -1;
    int m_socket = -1;
};
