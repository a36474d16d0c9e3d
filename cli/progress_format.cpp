#include "progress_format.h"

#include <array>

QString formatSize(qint64 bytes)
{
    static constexpr std::array units{"KiB", "MiB", "GiB", "TiB"};
    if (bytes < 1024)
        return QStringLiteral("%1 B").arg(bytes);
    double value = double(bytes);
    size_t unit = 0;
    value /= 1024.0;
    while (value >= 1024.0 && unit + 1 < units.size()) {
        value /= 1024.0;
        ++unit;
    }
    return QStringLiteral("%1 %2").arg(value, 0, 'f', value < 10 ? 2 : 1).arg(QLatin1String(units[unit]));
}

QString formatSpeed(qint64 bytesPerSecond)
{
    return formatSize(bytesPerSecond) + QStringLiteral("/s");
}

QString formatDuration(qint64 seconds)
{
    if (seconds < 60)
        return QStringLiteral("%1s").arg(seconds);
    if (seconds < 3600)
        return QStringLiteral("%1m%2s").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
    return QStringLiteral("%1h%2m").arg(seconds / 3600).arg((seconds % 3600) / 60, 2, 10, QLatin1Char('0'));
}

QString progressBar(qint64 done, std::optional<qint64> total, int width)
{
    int filled = 0;
    if (total && *total > 0)
        filled = int(std::min<qint64>(width, done * width / *total));
    return QLatin1Char('[') + QString(filled, QLatin1Char('#')) + QString(width - filled, QLatin1Char('.')) +
           QLatin1Char(']');
}

std::optional<qint64> secondsLeft(qint64 done, std::optional<qint64> total, qint64 speed)
{
    if (!total || speed <= 0 || done >= *total)
        return std::nullopt;
    return (*total - done + speed - 1) / speed;
}
