#include "agent_stop.h"
#include "ed2k_agent_protocol.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <unistd.h>

namespace ed2kagent {

namespace {

// The write end of the pipe that carries a signal to the event loop; -1 when none is installed.
volatile std::sig_atomic_t signalWriteEnd = -1;

extern "C" void onStopSignal(int)
{
    const int savedErrno = errno;
    const int fd = signalWriteEnd;
    if (fd >= 0) {
        const char byte = 1;
        // Non-blocking: when the pipe is full a wake-up is already pending.
        [[maybe_unused]] const ssize_t written = ::write(fd, &byte, 1);
    }
    errno = savedErrno;
}

void setHandler(void (*handler)(int))
{
    struct sigaction action = {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
}

} // namespace

StopRequests::StopRequests(QObject *parent)
    : QObject(parent)
{
    // A reader of our output that went away must not end us before the state is saved.
    std::signal(SIGPIPE, SIG_IGN);
    if (::pipe2(m_signalPipe, O_CLOEXEC | O_NONBLOCK) == 0) {
        m_signals = std::make_unique<QSocketNotifier>(m_signalPipe[0], QSocketNotifier::Read);
        connect(m_signals.get(), &QSocketNotifier::activated, this, &StopRequests::takeSignal);
        signalWriteEnd = m_signalPipe[1];
        setHandler(onStopSignal);
    }
    if (::fcntl(STDIN_FILENO, F_GETFD) != -1) {
        m_input = std::make_unique<QSocketNotifier>(STDIN_FILENO, QSocketNotifier::Read);
        connect(m_input.get(), &QSocketNotifier::activated, this, &StopRequests::readInput);
    }
}

StopRequests::~StopRequests()
{
    m_input.reset();
    setHandler(SIG_DFL);
    signalWriteEnd = -1;
    m_signals.reset();
    for (int &fd : m_signalPipe) {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
}

void StopRequests::readInput()
{
    char buffer[16384];
    const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (got < 0 && (errno == EINTR || errno == EAGAIN))
        return;
    if (got <= 0) { // the end of input (or an error) is no request to stop
        endInput();
        return;
    }
    m_pending.append(buffer, got);
    if (!takeLines())
        endInput();
}

bool StopRequests::takeLines()
{
    qsizetype end;
    while ((end = m_pending.indexOf('\n')) >= 0) {
        if (end > maxLineBytes)
            return false;
        QByteArray line = m_pending.left(end);
        m_pending.remove(0, end + 1);
        if (line.endsWith('\r'))
            line.chop(1);
        if (line.trimmed() == WorkerLinesProtocol::pauseCommand) {
            m_stop.exchange(true);
            return false;
        }
    }
    return m_pending.size() <= maxLineBytes;
}

void StopRequests::endInput()
{
    // Called from the notifier's own signal: switch it off here, delete it with this object.
    if (m_input)
        m_input->setEnabled(false);
    m_pending.clear();
}

void StopRequests::takeSignal()
{
    char drain[64];
    while (::read(m_signalPipe[0], drain, sizeof drain) > 0) {
    }
    m_stop.exchange(true);
    Q_EMIT interrupted();
}

} // namespace ed2kagent
