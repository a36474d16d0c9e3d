#pragma once

#include <QDateTime>
#include <QString>

#include <chrono>
#include <optional>

// An instant with microsecond resolution. QDateTime stops at milliseconds, but task
// ids and stored timestamps keep microseconds, so the core counts in these.
using Timestamp = std::chrono::sys_time<std::chrono::microseconds>;

Timestamp currentTimestamp();

// ISO-8601 in UTC: milliseconds always, microseconds only when they are not zero, then "Z".
QString formatTimestamp(Timestamp instant);

// Reads any ISO-8601 date or date-time; a text without a zone is local time.
std::optional<Timestamp> parseTimestamp(const QString &text);

QDateTime toDateTime(Timestamp instant);
Timestamp fromDateTime(const QDateTime &dateTime);
qint64 microsecondsSinceEpoch(Timestamp instant);
