#pragma once

#include <QString>

#include <optional>

// Human-readable figures for the progress lines.
QString formatSize(qint64 bytes);
QString formatSpeed(qint64 bytesPerSecond);
QString formatDuration(qint64 seconds);
// A bar of the given width filled in proportion; empty brackets when the total is unknown.
QString progressBar(qint64 done, std::optional<qint64> total, int width);
// Seconds left at the current speed, rounded up; none without a total or a speed.
std::optional<qint64> secondsLeft(qint64 done, std::optional<qint64> total, qint64 speed);
