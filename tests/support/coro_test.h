#pragma once

#include <QCoroTask>

#include <exception>
#include <optional>

// Runs a coroutine to its end inside a test, spinning the event loop meanwhile, and rethrows
// its failure. (QCoro::waitFor alone never returns when the awaited task throws.)
namespace detail {

template <typename T>
QCoro::Task<> capture(QCoro::Task<T> task, std::optional<T> &result, std::exception_ptr &error)
{
    try {
        result.emplace(co_await task);
    } catch (...) {
        error = std::current_exception();
    }
}

inline QCoro::Task<> capture(QCoro::Task<> task, std::exception_ptr &error)
{
    try {
        co_await task;
    } catch (...) {
        error = std::current_exception();
    }
}

} // namespace detail

template <typename T>
T await(QCoro::Task<T> &&task)
{
    std::optional<T> result;
    std::exception_ptr error;
    QCoro::waitFor(detail::capture(std::move(task), result, error));
    if (error)
        std::rethrow_exception(error);
    return std::move(*result);
}

inline void await(QCoro::Task<> &&task)
{
    std::exception_ptr error;
    QCoro::waitFor(detail::capture(std::move(task), error));
    if (error)
        std::rethrow_exception(error);
}
