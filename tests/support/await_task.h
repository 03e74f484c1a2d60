#pragma once

#include <QCoreApplication>
#include <QCoroTask>
#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <exception>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>

// Awaiting a task from a test: the event loop runs while waiting, a task that does not finish in
// time fails the test instead of hanging it, what the task threw is rethrown, and a handler that
// held the event loop too long (work that belongs on a worker) is reported as a failure.
namespace await_task {

// How long a test waits for anything before it fails, before scaling.
inline constexpr std::chrono::milliseconds kLimit{30000};

struct Limits {
    // The task must have finished by then; otherwise TimeLimitExceeded is thrown.
    std::chrono::milliseconds total{kLimit};
    // The longest one turn of the event loop may take while waiting.
    std::chrono::milliseconds stall{2000};
};

class TimeLimitExceeded : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Slow builds (the sanitizer's) stretch every limit by ZORVAN_TEST_TIME_SCALE.
inline int timeScale() {
    bool valid = false;
    const int scale = qEnvironmentVariableIntValue("ZORVAN_TEST_TIME_SCALE", &valid);
    return valid && scale > 1 ? scale : 1;
}

// A test limit stretched for this build.
inline std::chrono::milliseconds scaled(std::chrono::milliseconds limit) { return limit * timeScale(); }

namespace detail {

// Shared with the capturing coroutine, which may outlive a wait that gave up.
template <typename T>
struct Outcome {
    std::optional<T> value;
    std::exception_ptr error;
    bool done = false;
};

template <>
struct Outcome<void> {
    std::exception_ptr error;
    bool done = false;
};

template <typename T>
QCoro::Task<> capture(QCoro::Task<T> task, std::shared_ptr<Outcome<T>> outcome) {
    try {
        if constexpr (std::is_void_v<T>) {
            co_await task;
        } else {
            outcome->value.emplace(co_await task);
        }
    } catch (...) {
        outcome->error = std::current_exception();
    }
    outcome->done = true;
}

inline Limits scaled(Limits limits) {
    limits.total = await_task::scaled(limits.total);
    limits.stall = await_task::scaled(limits.stall);
    return limits;
}

inline void runUntil(const bool& done, Limits requested) {
    using std::chrono::milliseconds;
    const Limits limits = scaled(requested);
    // Wakes the loop regularly, so a wait with nothing to do still measures and ends on time.
    QTimer tick;
    tick.start(milliseconds(20));
    QElapsedTimer total;
    total.start();
    milliseconds longestTurn{0};
    while (!done) {
        if (milliseconds(total.elapsed()) > limits.total) {
            throw TimeLimitExceeded("the task did not finish within " + std::to_string(limits.total.count()) +
                                    " ms");
        }
        QElapsedTimer turn;
        turn.start();
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        longestTurn = std::max(longestTurn, milliseconds(turn.elapsed()));
    }
    if (longestTurn > limits.stall) {
        ADD_FAILURE() << "the event loop was blocked for " << longestTurn.count()
                      << " ms while the task ran (limit " << limits.stall.count() << " ms)";
    }
}

} // namespace detail

// The task's result; rethrows what the task threw.
template <typename T>
T result(QCoro::Task<T> task, Limits limits = {}) {
    auto outcome = std::make_shared<detail::Outcome<T>>();
    detail::capture(std::move(task), outcome);
    detail::runUntil(outcome->done, limits);
    if (outcome->error) {
        std::rethrow_exception(outcome->error);
    }
    return std::move(*outcome->value);
}

// Waits for a task without a result; rethrows what the task threw.
inline void finish(QCoro::Task<> task, Limits limits = {}) {
    auto outcome = std::make_shared<detail::Outcome<void>>();
    detail::capture(std::move(task), outcome);
    detail::runUntil(outcome->done, limits);
    if (outcome->error) {
        std::rethrow_exception(outcome->error);
    }
}

} // namespace await_task
