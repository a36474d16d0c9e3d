/*
 * Connects to the running copy's Unix socket, retrying while nothing answers, and checks that the
 * peer is this same program. It then sends one request block and waits for its one-byte answer
 * under a single deadline, using non-blocking I/O and poll. relay turns the search result and the
 * answer into an exit code.
 */
#include "relay_client.h"

#include "handoff_block.h"
#include "peer_check.h"

#include <QDir>
#include <QFile>
#include <QThread>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <utility>

namespace RelayClient {

namespace {

using Clock = std::chrono::steady_clock;

// A connected socket that closes itself.
class Connection
{
public:
    explicit Connection(int descriptor) : m_descriptor(descriptor) {}
    ~Connection()
    {
        if (m_descriptor >= 0)
            ::close(m_descriptor);
    }
    // Moving leaves -1 behind, so only the new owner closes the descriptor.
    Connection(Connection &&other) noexcept : m_descriptor(std::exchange(other.m_descriptor, -1)) {}
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;
    Connection &operator=(Connection &&) = delete;

    int descriptor() const { return m_descriptor; }

private:
    int m_descriptor;
};

std::optional<Connection> connectTo(const QByteArray &path)
{
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    // The zeroed address needs one spare byte for the terminating zero, so a path exactly the size
    // of sun_path is refused.
    if (size_t(path.size()) >= sizeof address.sun_path)
        return std::nullopt;
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    // The socket is non-blocking, so every later send and recv waits through poll against the
    // deadline instead of hanging.
    Connection connection(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (connection.descriptor() < 0
        || ::connect(connection.descriptor(), reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0)
        return std::nullopt;
    return connection;
}

struct Search
{
    std::optional<Connection> peer; // the running copy
    bool strangerAnswered = false;  // something else listens on the socket
};

// A connection to the running copy, which must be another copy of this program; none after
// findAttempts failed tries.
Search findRunningCopy(const QByteArray &socketPath)
{
    Search search;
    for (int attempt = 1; attempt <= findAttempts; ++attempt) {
        std::optional<Connection> connection = connectTo(socketPath);
        if (connection && isPeerProcess(connection->descriptor())) {
            search.peer.emplace(std::move(*connection));
            return search;
        }
        // A connection whose peer fails the check still records that something listens, even if
        // later tries find nothing.
        search.strangerAnswered = search.strangerAnswered || connection.has_value();
        // There is no pause after the last try, so 50 tries spend at most 49 pauses, about 4.9
        // seconds.
        if (attempt < findAttempts)
            QThread::msleep(attemptPauseMs);
    }
    return search;
}

// Waits for `events` on the socket until `deadline`; false on time-out or error.
bool waitFor(const Connection &connection, short events, Clock::time_point deadline)
{
    for (;;) {
        // The remaining time is recomputed on each pass, so retries after EINTR never run past the
        // deadline.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            return false;
        pollfd entry {connection.descriptor(), events, 0};
        const int result = ::poll(&entry, 1, int(left));
        if (result > 0)
            return (entry.revents & events) != 0;
        if (result < 0 && errno != EINTR)
            return false;
    }
}

// Sends one request and reads the one-byte answer within answerTimeoutMs: whether it was
// accepted, or none when no answer came.
std::optional<bool> exchange(const Connection &connection, const QByteArray &request)
{
    // One deadline covers both sending and reading.
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(answerTimeoutMs);
    qsizetype sent = 0;
    while (sent < request.size()) {
        if (!waitFor(connection, POLLOUT, deadline))
            return std::nullopt;
        const ssize_t written = ::send(connection.descriptor(), request.constData() + sent,
                                       size_t(request.size() - sent), MSG_NOSIGNAL);
        // EAGAIN or EINTR send nothing; written is clamped to zero and the loop polls again.
        if (written < 0 && errno != EINTR && errno != EAGAIN)
            return std::nullopt;
        sent += qMax<ssize_t>(written, 0);
    }
    for (;;) {
        if (!waitFor(connection, POLLIN, deadline))
            return std::nullopt;
        char answer = HandoffBlock::refused;
        const ssize_t received = ::recv(connection.descriptor(), &answer, 1, 0);
        if (received == 1)
            return answer == HandoffBlock::accepted;
        if (received == 0 || (errno != EINTR && errno != EAGAIN))
            return std::nullopt;
    }
}

QByteArray absolutePathBytes(const QString &argument)
{
    // An empty argument stays empty, and the receiver refuses it as too short.
    if (argument.isEmpty() || QDir::isAbsolutePath(argument))
        return argument.toUtf8();
    // Relative paths resolve against this process's working folder: docs/a.veltload in /home/u
    // becomes /home/u/docs/a.veltload.
    return QDir::current().absoluteFilePath(argument).toUtf8();
}

} // namespace

QByteArray requestFor(const QStringList &arguments)
{
    if (arguments.size() != 1)
        return HandoffBlock::encodeActivation();
    const QByteArray path = absolutePathBytes(arguments.constFirst());
    // A path of 8192 bytes or more would exceed the receiver's 8192-byte length once its zero is
    // added, so an activation goes instead.
    if (path.size() >= maxPathBytes)
        return HandoffBlock::encodeActivation();
    return HandoffBlock::encodeHandoff(path);
}

std::optional<int> relay(const QString &socketPath, const QStringList &arguments)
{
    const QByteArray socketFile = QFile::encodeName(socketPath);
    Search search = findRunningCopy(socketFile);
    if (!search.peer)
        return search.strangerAnswered ? std::optional<int>(1) : std::nullopt;
    std::optional<Connection> &running = search.peer;
    const QByteArray request = requestFor(arguments);
    const std::optional<bool> accepted = exchange(*running, request);
    // With no argument only the window was wanted, so the answer does not matter.
    if (arguments.isEmpty())
        return 0;
    // More than one argument, or a path that is too long, became an activation: nothing was handed
    // over, so the exit code is 1.
    if (HandoffBlock::parseHeader(request).tag != HandoffBlock::handoffTag)
        return 1;
    if (accepted == true)
        return 0;
    if (accepted == false) {
        // Refused: the running window still comes forward, as for any second start. (A copy
        // that did not answer at all is not waited for a second time.)
        std::optional<Connection> again = connectTo(socketFile);
        if (again && isPeerProcess(again->descriptor()))
            exchange(*again, HandoffBlock::encodeActivation());
    }
    return 1;
}

} // namespace RelayClient
