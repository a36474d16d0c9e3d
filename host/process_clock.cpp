#include "process_clock.h"

#include <QByteArray>
#include <QFile>
#include <QList>

#include <ctime>
#include <unistd.h>

namespace {

// The process's start time in clock ticks after boot: field 22 of /proc/self/stat. The fields
// are counted after the command name in parentheses, which may itself hold spaces.
qint64 startTicks()
{
    QFile stat(QStringLiteral("/proc/self/stat"));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray line = stat.readAll();
    const qsizetype nameEnd = line.lastIndexOf(')');
    if (nameEnd < 0)
        return -1;
    const QList<QByteArray> fields = line.mid(nameEnd + 2).split(' ');
    constexpr int startTimeField = 22 - 3;
    bool ok = false;
    const qint64 ticks = fields.size() > startTimeField ? fields.at(startTimeField).toLongLong(&ok) : -1;
    return ok ? ticks : -1;
}

} // namespace

qint64 millisecondsSinceProcessStart()
{
    const qint64 ticks = startTicks();
    const long ticksPerSecond = ::sysconf(_SC_CLK_TCK);
    timespec now {};
    if (ticks < 0 || ticksPerSecond <= 0 || ::clock_gettime(CLOCK_BOOTTIME, &now) != 0)
        return -1;
    const qint64 nowMs = qint64(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
    return nowMs - ticks * 1000 / ticksPerSecond;
}
