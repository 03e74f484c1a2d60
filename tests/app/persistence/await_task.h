#pragma once

#include <QCoreApplication>
#include <QCoroTask>
#include <exception>
#include <optional>

// Waits for a task, running the event loop meanwhile, and rethrows what the task threw (the
// waitFor of the installed QCoro never returns when the task fails).
namespace await_task {

namespace detail {

template <typename T>
QCoro::Task<> capture(QCoro::Task<T>& task, std::optional<T>& result, std::exception_ptr& error, bool& done) {
    try {
        result.emplace(co_await task);
    } catch (...) {
        error = std::current_exception();
    }
    done = true;
}

inline QCoro::Task<> capture(QCoro::Task<>& task, std::exception_ptr& error, bool& done) {
    try {
        co_await task;
    } catch (...) {
        error = std::current_exception();
    }
    done = true;
}

inline void runUntil(const bool& done, const std::exception_ptr& error) {
    while (!done) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    if (error) {
        std::rethrow_exception(error);
    }
}

} // namespace detail

template <typename T>
T result(QCoro::Task<T> task) {
    std::optional<T> value;
    std::exception_ptr error;
    bool done = false;
    detail::capture(task, value, error, done);
    detail::runUntil(done, error);
    return std::move(*value);
}

inline void finish(QCoro::Task<> task) {
    std::exception_ptr error;
    bool done = false;
    detail::capture(task, error, done);
    detail::runUntil(done, error);
}

} // namespace await_task
