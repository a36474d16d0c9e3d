#include "sftp_session_interrupt.h"

#include <cstdint>

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

SessionInterrupt::SessionInterrupt() : m_event(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

SessionInterrupt::~SessionInterrupt()
{
    if (m_event >= 0)
        ::close(m_event);
    if (m_socket >= 0)
        ::close(m_socket);
}

void SessionInterrupt::stop(Cause cause)
{
    // The first cause stays: a pause after a stall does not turn the stall into a close.
    Cause none = Cause::none;
    m_cause.compare_exchange_strong(none, cause);
    const std::uint64_t one = 1;
    if (m_event >= 0)
        [[maybe_unused]] const auto ignored = ::write(m_event, &one, sizeof one);
    const std::lock_guard lock(m_mutex);
    // A blocked read or poll on the socket returns at once; libssh then sees a closed socket.
    if (m_socket >= 0)
        ::shutdown(m_socket, SHUT_RDWR);
}

void SessionInterrupt::watchSocket(int fd)
{
    const std::lock_guard lock(m_mutex);
    if (m_socket >= 0)
        ::close(m_socket);
    m_socket = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (interrupted() && m_socket >= 0)
        ::shutdown(m_socket, SHUT_RDWR);
}

std::optional<std::chrono::milliseconds> SessionInterrupt::sinceLastData() const
{
    const std::lock_guard lock(m_mutex);
    if (m_socket < 0)
        return std::nullopt;
    tcp_info info{};
    socklen_t length = sizeof info;
    if (::getsockopt(m_socket, IPPROTO_TCP, TCP_INFO, &info, &length) != 0)
        return std::nullopt;
    return std::chrono::milliseconds(info.tcpi_last_data_recv);
}
