#pragma once

#include "engine/protocol_adapter.h"

#include <QElapsedTimer>

// Every progress report writes the task's row, so a transfer reports at most once per
// interval while data flows.
class ProgressThrottle
{
public:
    ProgressThrottle(ProgressCallback progress, qint64 intervalMs);

    // Reports when more than the interval (whole milliseconds) has passed since the last report.
    void tick(DownloadTask &task);

    // Reports at once and starts a new interval.
    void report(DownloadTask &task);

private:
    ProgressCallback m_progress;
    qint64 m_intervalMs;
    QElapsedTimer m_sinceReport;
};
