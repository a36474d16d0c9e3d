#pragma once

#include "store/download_task.h"

#include <QString>
#include <QStringList>

#include <optional>

// The lines both peer-to-peer workers print, each split at single spaces.
namespace WorkerLines {

QStringList fields(const QString &line);

// "PROGRESS <done> <total> ...": sets the counters and returns true. A field that is not a
// decimal integer counts as 0; a total of 0 leaves the known total alone. False for any other
// line, and for a PROGRESS line with fewer than two numbers.
bool applyProgress(const QStringList &fields, DownloadTask &task);

// "STATE <NAME>" with exactly one name: that name; none for any other line.
std::optional<QString> stageName(const QStringList &fields);

} // namespace WorkerLines
