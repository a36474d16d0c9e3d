#include "worker_lines.h"
#include "worker_lines_protocol.h"

namespace {

// Digits only: a sign or a blank is not a decimal integer here.
qint64 decimalOrZero(const QString &field)
{
    if (field.isEmpty() || !std::all_of(field.cbegin(), field.cend(), [](QChar c) { return c.isDigit() && c.unicode() < 128; }))
        return 0;
    bool ok = false;
    const qint64 value = field.toLongLong(&ok);
    return ok ? value : 0;
}

} // namespace

QStringList WorkerLines::fields(const QString &line)
{
    return line.split(QLatin1Char(' '));
}

bool WorkerLines::applyProgress(const QStringList &fields, DownloadTask &task)
{
    if (fields.size() < 3 || fields[0] != QLatin1String(WorkerLinesProtocol::progress))
        return false;
    task.bytesDownloaded = decimalOrZero(fields[1]);
    if (const qint64 total = decimalOrZero(fields[2]); total > 0)
        task.bytesTotal = total;
    return true;
}

std::optional<QString> WorkerLines::stageName(const QStringList &fields)
{
    if (fields.size() != 2 || fields[0] != QLatin1String(WorkerLinesProtocol::state))
        return std::nullopt;
    return fields[1];
}
