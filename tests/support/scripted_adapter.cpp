/*
 * Stands in for a real download so a test can drive each transfer by hand. download registers a
 * run under the task id and suspends until the test settles it through finish, fail or pause with
 * interruptOnPause set. report pushes progress into the live task meanwhile. settle keeps the
 * first outcome and emits settled on a later event-loop turn, so download then removes the run and
 * rethrows any failure.
 */
#include "scripted_adapter.h"

#include <QCoroSignal>
#include <QTest>
#include <QTimer>

QCoro::Task<> ScriptedAdapter::download(TaskPtr task, ProgressCallback progress)
{
    auto run = std::make_shared<ScriptedRun>();
    run->task = task;
    run->progress = std::move(progress);
    m_runs.insert(task->id, run);
    started << task->id;
    // The shared pointer captured by settle's timer keeps the run alive until this resumes.
    co_await qCoro(run.get(), &ScriptedRun::settled);
    m_runs.remove(task->id);
    if (run->outcome)
        std::rethrow_exception(run->outcome);
}

void ScriptedAdapter::pause(const QString &taskId)
{
    pauseRequests << taskId;
    if (interruptOnPause && m_runs.contains(taskId))
        settle(taskId, std::make_exception_ptr(DownloadPaused()));
}

bool ScriptedAdapter::waitUntilActive(const QString &taskId)
{
    return QTest::qWaitFor([&] { return m_runs.contains(taskId); });
}

void ScriptedAdapter::report(const QString &taskId, qint64 bytesDownloaded, std::optional<qint64> bytesTotal)
{
    // Waiting first lets a test report or settle before download has registered the run.
    waitUntilActive(taskId);
    const auto run = m_runs.value(taskId);
    Q_ASSERT(run);
    run->task->bytesDownloaded = bytesDownloaded;
    if (bytesTotal)
        run->task->bytesTotal = bytesTotal;
    run->progress(*run->task);
}

void ScriptedAdapter::finish(const QString &taskId)
{
    settle(taskId, nullptr);
}

void ScriptedAdapter::fail(const QString &taskId, std::exception_ptr failure)
{
    settle(taskId, failure);
}

void ScriptedAdapter::settle(const QString &taskId, std::exception_ptr outcome)
{
    waitUntilActive(taskId);
    const auto run = m_runs.value(taskId);
    Q_ASSERT(run);
    // Later calls are ignored, so a pause after finish cannot replace the outcome.
    if (run->settling)
        return; // the first outcome wins, as with a real transfer
    run->settling = true;
    run->outcome = outcome;
    // Resume the run from the event loop, not from inside the caller.
    QTimer::singleShot(0, run.get(), [run] { emit run->settled(); });
}
