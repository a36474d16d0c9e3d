#include "output_lines.h"
#include "worker_lines_protocol.h"

#include <cinttypes>
#include <cstdio>

namespace btagent {

void OutputLines::progress(std::int64_t done, std::int64_t total, std::int64_t rate, int peers)
{
    char line[128];
    std::snprintf(line, sizeof line, "%s %" PRId64 " %" PRId64 " %" PRId64 " %d", WorkerLinesProtocol::progress, done,
                  total, rate, peers);
    writeLine(line);
}

void OutputLines::state(Stage stage)
{
    if (m_anyState && stage == m_lastState)
        return;
    m_anyState = true;
    m_lastState = stage;
    char line[64];
    std::snprintf(line, sizeof line, "%s %s", WorkerLinesProtocol::state, stageName(stage));
    writeLine(line);
}

void OutputLines::complete()
{
    writeLine(WorkerLinesProtocol::complete);
}

void OutputLines::notice(const std::string &text)
{
    writeLine((std::string(WorkerLinesProtocol::notice) + " " + text).c_str());
}

void OutputLines::writeLine(const char *text)
{
    if (std::fputs(text, stdout) < 0 || std::fputc('\n', stdout) == EOF || std::fflush(stdout) != 0)
        m_readerGone = true;
}

} // namespace btagent
