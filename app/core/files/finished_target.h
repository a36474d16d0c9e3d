#pragma once

#include "store/download_task.h"

#include <QCoroTask>

// A run killed after its final rename but before the task was stored as complete leaves the
// finished file at the target and the task unfinished. The next run of that task would find
// its own result in the way and fail; this recognises the result instead.
namespace FinishedTarget {

// True when the target is a regular file of exactly the task's known size, written after the
// task was created, with no partial file beside it (the rename consumed it), and when the task
// expects a checksum, the file matches it.
QCoro::Task<bool> isLeftByEarlierRun(DownloadTask task);

} // namespace FinishedTarget
