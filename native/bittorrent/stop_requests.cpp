#include "stop_requests.h"
#include "worker_lines_protocol.h"

#include <cerrno>
#include <csignal>

#include <poll.h>
#include <unistd.h>

namespace btagent {

namespace {

volatile std::sig_atomic_t signalled = 0;

extern "C" void onStopSignal(int)
{
    signalled = 1;
}

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

std::string trimmed(const std::string &text)
{
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && isBlank(text[begin]))
        ++begin;
    while (end > begin && isBlank(text[end - 1]))
        --end;
    return text.substr(begin, end - begin);
}

} // namespace

StopRequests::StopRequests()
{
    struct sigaction action = {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
}

bool StopRequests::poll()
{
    if (signalled)
        m_requested = true;
    while (m_inputOpen && !m_requested) {
        pollfd input = {STDIN_FILENO, POLLIN, 0};
        const int ready = ::poll(&input, 1, 0);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            break;
        if (input.revents & POLLNVAL) { // no standard input at all: nothing will come
            m_inputOpen = false;
            break;
        }
        char buffer[512];
        const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (got < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (got <= 0) { // end of input: whoever started us is gone
            m_inputOpen = false;
            m_requested = true;
            break;
        }
        m_pending.append(buffer, std::size_t(got));
        takeLines();
    }
    return m_requested;
}

void StopRequests::takeLines()
{
    std::size_t end;
    while ((end = m_pending.find('\n')) != std::string::npos) {
        if (trimmed(m_pending.substr(0, end)) == WorkerLinesProtocol::pauseCommand)
            m_requested = true;
        m_pending.erase(0, end + 1);
    }
    // A line that never ends is not a command; keep memory bounded.
    if (m_pending.size() > 4096)
        m_pending.clear();
}

} // namespace btagent
