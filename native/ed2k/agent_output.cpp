#include "agent_output.h"
#include "worker_lines_protocol.h"

#include <cinttypes>
#include <cstdio>

namespace ed2kagent {

namespace {

void writeLine(std::FILE *stream, const char *text)
{
    std::fputs(text, stream);
    std::fputc('\n', stream);
    std::fflush(stream);
}

} // namespace

void OutputLines::state(const QString &name)
{
    if (m_anyState && name == m_lastState)
        return;
    m_anyState = true;
    m_lastState = name;
    writeLine(stdout, (QLatin1String(WorkerLinesProtocol::state) + QLatin1Char(' ') + name).toUtf8().constData());
}

void OutputLines::progress(std::uint64_t done, std::uint64_t size, std::uint64_t rate, int peers)
{
    char text[128];
    std::snprintf(text, sizeof text, "%s %" PRIu64 " %" PRIu64 " %" PRIu64 " %d", WorkerLinesProtocol::progress, done,
                  size, rate, peers);
    writeLine(stdout, text);
}

void OutputLines::dhtStatus(int live, int known, int traversals, bool bootstrapped)
{
    char text[128];
    std::snprintf(text, sizeof text, "DHT_STATUS %d %d %d %s", live, known, traversals,
                  bootstrapped ? "true" : "false");
    writeLine(stdout, text);
}

void OutputLines::line(const char *text)
{
    writeLine(stdout, text);
}

void errorLine(const QString &text)
{
    QString oneLine = text;
    oneLine.replace(QLatin1String("\r\n"), QLatin1String(" "));
    oneLine.replace(QLatin1Char('\n'), QLatin1Char(' '));
    oneLine.replace(QLatin1Char('\r'), QLatin1Char(' '));
    writeLine(stderr, oneLine.toLocal8Bit().constData());
}

} // namespace ed2kagent
