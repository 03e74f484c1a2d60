#pragma once

#include <QTimer>
#include <chrono>
#include <coroutine>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

namespace wemble_client {

// A wait that ran out of time.
class WaitTimeoutError : public std::runtime_error {
public:
    explicit WaitTimeoutError(const std::string& what) : std::runtime_error(what) {}
};

// A value that arrives once, or a failure, awaited by any number of coroutines.
// Copies share the same outcome. The first outcome wins; later ones are ignored. Main thread.
template <typename T>
class OneShot {
public:
    OneShot() : state_(std::make_shared<State>()) {}

    bool isDone() const { return state_->value.has_value() || state_->error; }

    void complete(T value) {
        if (!isDone()) {
            state_->value.emplace(std::move(value));
            resume();
        }
    }

    void fail(std::exception_ptr error) {
        if (!isDone()) {
            state_->error = std::move(error);
            resume();
        }
    }

    // Fails with WaitTimeoutError(what) unless an outcome arrives within the limit.
    void failAfter(std::chrono::milliseconds limit, std::string what) {
        if (isDone()) {
            return;
        }
        stopTimer();
        state_->timer = std::make_unique<QTimer>();
        state_->timer->setSingleShot(true);
        std::weak_ptr<State> weak = state_;
        QObject::connect(state_->timer.get(), &QTimer::timeout, [weak, what = std::move(what)] {
            if (auto state = weak.lock()) {
                OneShot(state).fail(std::make_exception_ptr(WaitTimeoutError(what)));
            }
        });
        state_->timer->start(limit);
    }

    auto operator co_await() const {
        struct Awaiter {
            std::shared_ptr<State> state;
            std::coroutine_handle<> handle;
            bool await_ready() const noexcept { return state->value.has_value() || state->error; }
            void await_suspend(std::coroutine_handle<> waiter) {
                handle = waiter;
                state->waiters.push_back(waiter);
            }
            T await_resume() {
                handle = nullptr;
                if (state->error) {
                    std::rethrow_exception(state->error);
                }
                return *state->value;
            }
            Awaiter(std::shared_ptr<State> s) : state(std::move(s)) {}
            Awaiter(const Awaiter&) = delete;
            Awaiter& operator=(const Awaiter&) = delete;
            // A coroutine destroyed while it waits is never resumed.
            ~Awaiter() {
                if (handle) {
                    std::erase(state->waiters, handle);
                }
            }
        };
        return Awaiter(state_);
    }

private:
    struct State {
        std::optional<T> value;
        std::exception_ptr error;
        std::vector<std::coroutine_handle<>> waiters;
        std::unique_ptr<QTimer> timer;
    };

    explicit OneShot(std::shared_ptr<State> state) : state_(std::move(state)) {}

    void stopTimer() {
        if (state_->timer) {
            // The outcome may be set from inside the timer's own signal, so it goes later.
            state_->timer->disconnect();
            state_->timer->stop();
            state_->timer.release()->deleteLater();
        }
    }

    void resume() {
        stopTimer();
        // A resumed waiter may destroy this object or other waiters (which then leave the list).
        const std::shared_ptr<State> state = state_;
        while (!state->waiters.empty()) {
            const std::coroutine_handle<> waiter = state->waiters.front();
            state->waiters.erase(state->waiters.begin());
            waiter.resume();
        }
    }

    std::shared_ptr<State> state_;
};

} // namespace wemble_client
