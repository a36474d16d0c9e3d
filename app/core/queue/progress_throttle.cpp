#include "queue/progress_throttle.h"

ProgressThrottle::ProgressThrottle(ProgressCallback progress, qint64 intervalMs)
    : m_progress(std::move(progress)), m_intervalMs(intervalMs)
{
    m_sinceReport.start();
}

void ProgressThrottle::tick(DownloadTask &task)
{
    if (m_sinceReport.elapsed() > m_intervalMs)
        report(task);
}

void ProgressThrottle::report(DownloadTask &task)
{
    m_progress(task);
    m_sinceReport.restart();
}
