#pragma once

#include "engine/download_errors.h"

#include <QCoroTask>
#include <QHash>
#include <QSet>
#include <QString>

#include <exception>
#include <functional>
#include <memory>

// The pause bookkeeping every engine shares: which tasks were asked to pause, and how to
// interrupt each running task's live handle (an HTTP client, a child process, a connection).
class PauseBook
{
public:
    using Interrupt = std::function<void()>;

    // A request left over from an earlier run is forgotten when a new run begins.
    void beginRun(const QString &taskId);

    // Registers how to interrupt the run's live handle as soon as the handle exists.
    void registerHandle(const QString &taskId, Interrupt interrupt);

    // Registers a shared handle whose close() interrupts the run. The book does not keep it
    // alive: a handle that is gone has nothing left to interrupt.
    template <typename Handle>
    void registerClosable(const QString &taskId, const std::shared_ptr<Handle> &handle)
    {
        registerHandle(taskId, [weak = std::weak_ptr<Handle>(handle)] {
            if (const auto live = weak.lock())
                live->close();
        });
    }

    // Records the request and interrupts the live handle, if any, without waiting.
    void requestPause(const QString &taskId);

    // Forgets the live handle without closing it, keeping any pause request: for a step whose
    // handle ends before the run does.
    void forgetHandle(const QString &taskId);

    bool isPauseRequested(const QString &taskId) const;

    // Before each chunk is written and after the transfer loop: stop when a pause is pending.
    void throwIfPauseRequested(const QString &taskId) const;

    // Which failures a closed handle can cause, and so mean "paused" while a pause is pending.
    enum class ClosedHandleFailures { networkAndHttp, networkOnly };

    // Closing a handle makes transfers fail with network (or HTTP) errors; while a pause is
    // pending such a failure means "paused". Every other failure passes unchanged.
    std::exception_ptr translateFailure(const QString &taskId, std::exception_ptr failure,
                                        ClosedHandleFailures kinds = ClosedHandleFailures::networkAndHttp) const;

    // Every way out of a run: close the handle, forget it and the pause request.
    void endRun(const QString &taskId);

    bool hasHandle(const QString &taskId) const { return m_handles.contains(taskId); }

private:
    QSet<QString> m_requests;
    QHash<QString, Interrupt> m_handles;
};

// Runs one engine run under the shared pause rules: forgets stale requests, translates the
// failures a closed handle causes into DownloadPaused, and always ends the run's bookkeeping.
// (A std::function rather than a template parameter: g++ 12 destroys a lambda twice when it is
// passed by value to a function template inside a co_await expression.)
QCoro::Task<> runUnderPauseRules(PauseBook &book, QString taskId, std::function<QCoro::Task<>()> body,
                                 PauseBook::ClosedHandleFailures kinds = PauseBook::ClosedHandleFailures::networkAndHttp);
