/*
 * Checks the peer's SO_PEERCRED credentials against this process: the same effective uid and the
 * same target of the /proc exe link.
 */
#include "peer_check.h"

#include <optional>
#include <string>

#include <climits>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// The target of an /proc/.../exe link; none when it cannot be read or is cut off.
std::optional<std::string> executableOf(const std::string &link)
{
    // One byte beyond PATH_MAX, because a result that fills the whole buffer may be cut off and is
    // refused.
    std::string target(PATH_MAX + 1, '\0');
    const ssize_t length = ::readlink(link.c_str(), target.data(), target.size());
    if (length <= 0 || size_t(length) >= target.size())
        return std::nullopt;
    target.resize(size_t(length));
    return target;
}

} // namespace

bool isPeerProcess(int socketDescriptor)
{
    struct ucred credentials {};
    socklen_t size = sizeof credentials;
    // A short option size or a missing pid counts as failure.
    if (socketDescriptor < 0
        || ::getsockopt(socketDescriptor, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0
        || size != sizeof credentials || credentials.pid <= 0)
        return false;
    if (credentials.uid != ::geteuid())
        return false;
    const std::optional<std::string> ours = executableOf("/proc/self/exe");
    const std::optional<std::string> theirs = executableOf("/proc/" + std::to_string(credentials.pid) + "/exe");
    // Two unreadable links never count as equal, since both must be present.
    return ours && theirs && *ours == *theirs;
}
