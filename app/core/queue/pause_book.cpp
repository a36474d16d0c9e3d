#include "queue/pause_book.h"

void PauseBook::beginRun(const QString &taskId)
{
    m_requests.remove(taskId);
}

void PauseBook::registerHandle(const QString &taskId, Interrupt interrupt)
{
    m_handles.insert(taskId, std::move(interrupt));
}

void PauseBook::requestPause(const QString &taskId)
{
    m_requests.insert(taskId);
    // Copy first: interrupting may end the run synchronously and unregister the handle.
    if (const auto interrupt = m_handles.value(taskId))
        interrupt();
}

void PauseBook::forgetHandle(const QString &taskId)
{
    m_handles.remove(taskId);
}

bool PauseBook::isPauseRequested(const QString &taskId) const
{
    return m_requests.contains(taskId);
}

void PauseBook::throwIfPauseRequested(const QString &taskId) const
{
    if (isPauseRequested(taskId))
        throw DownloadPaused();
}

std::exception_ptr PauseBook::translateFailure(const QString &taskId, std::exception_ptr failure,
                                              ClosedHandleFailures kinds) const
{
    if (!isPauseRequested(taskId))
        return failure;
    try {
        std::rethrow_exception(failure);
    } catch (const NetworkError &) {
        return std::make_exception_ptr(DownloadPaused());
    } catch (const HttpError &) {
        if (kinds == ClosedHandleFailures::networkOnly)
            return failure;
        return std::make_exception_ptr(DownloadPaused());
    } catch (...) {
        return failure;
    }
}

void PauseBook::endRun(const QString &taskId)
{
    if (const auto interrupt = m_handles.take(taskId))
        interrupt();
    m_requests.remove(taskId);
}

QCoro::Task<> runUnderPauseRules(PauseBook &book, QString taskId, std::function<QCoro::Task<>()> body,
                                 PauseBook::ClosedHandleFailures kinds)
{
    book.beginRun(taskId);
    std::exception_ptr failure;
    try {
        co_await body();
    } catch (...) {
        failure = book.translateFailure(taskId, std::current_exception(), kinds);
    }
    book.endRun(taskId);
    if (failure)
        std::rethrow_exception(failure);
}
