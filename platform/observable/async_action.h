#pragma once

// Asynchronous actions: the body is a coroutine returning ActionTask<T>, and every stretch of
// it between two waits runs as one action. Each co_await ends the running stretch (its
// observers run if no outer action is still open) and the stretch after the wait starts a new
// one. Bodies may await anything with operator co_await or the await_* members, such as
// QCoro::Task or the awaitables of qCoro(...).

#include "platform/observable/runtime.h"

#include <QCoroTask>
#include <coroutine>
#include <exception>
#include <type_traits>
#include <utility>
#include <variant>

namespace observable {

template <typename T>
class ActionTask;

namespace detail {

// Whether the coroutine is inside one of its synchronous stretches, and under which name.
class Stretch {
public:
    void setName(QString name) { name_ = std::move(name); }
    void start() {
        startAction(name_);
        running_ = true;
    }
    void end() {
        if (running_) {
            running_ = false;
            endAction();
        }
    }

private:
    QString name_ = QStringLiteral("asynchronous action");
    bool running_ = false;
};

template <typename Awaitable>
decltype(auto) awaiterOf(Awaitable&& awaitable) {
    if constexpr (requires { std::forward<Awaitable>(awaitable).operator co_await(); }) {
        return std::forward<Awaitable>(awaitable).operator co_await();
    } else if constexpr (requires { operator co_await(std::forward<Awaitable>(awaitable)); }) {
        return operator co_await(std::forward<Awaitable>(awaitable));
    } else {
        return std::forward<Awaitable>(awaitable);
    }
}

// Wraps what the body awaits: the stretch ends before the wait and a new one starts after it.
template <typename Inner>
class StretchAwaiter {
public:
    StretchAwaiter(Inner&& inner, Stretch& stretch) : inner_(std::forward<Inner>(inner)), stretch_(stretch) {}

    bool await_ready() {
        // Ending the stretch runs observers; checking readiness afterwards lets the body go on
        // at once when one of them completed what it waits for.
        stretch_.end();
        return inner_.await_ready();
    }

    template <typename Promise>
    auto await_suspend(std::coroutine_handle<Promise> handle) {
        return inner_.await_suspend(handle);
    }

    decltype(auto) await_resume() {
        stretch_.start();
        return inner_.await_resume();
    }

private:
    Inner inner_;
    Stretch& stretch_;
};

class ActionPromiseBase {
public:
    auto initial_suspend() noexcept {
        struct StartLazily {
            Stretch& stretch;
            bool await_ready() const noexcept { return false; }
            void await_suspend(std::coroutine_handle<>) const noexcept {}
            void await_resume() const { stretch.start(); }
        };
        return StartLazily{stretch_};
    }

    auto final_suspend() noexcept {
        struct EndAndResumeCaller {
            ActionPromiseBase& promise;
            bool await_ready() const noexcept { return false; }
            std::coroutine_handle<> await_suspend(std::coroutine_handle<>) const noexcept {
                promise.stretch_.end();
                return promise.caller_ ? promise.caller_ : std::noop_coroutine();
            }
            void await_resume() const noexcept {}
        };
        return EndAndResumeCaller{*this};
    }

    template <typename Awaitable>
    auto await_transform(Awaitable&& awaitable) {
        using Inner = decltype(awaiterOf(std::forward<Awaitable>(awaitable)));
        return StretchAwaiter<Inner>(awaiterOf(std::forward<Awaitable>(awaitable)), stretch_);
    }

    void setName(QString name) { stretch_.setName(std::move(name)); }
    void setCaller(std::coroutine_handle<> caller) { caller_ = caller; }

private:
    Stretch stretch_;
    std::coroutine_handle<> caller_;
};

template <typename T>
class ActionPromise final : public ActionPromiseBase {
public:
    ActionTask<T> get_return_object() noexcept;
    void unhandled_exception() noexcept { result_ = std::current_exception(); }
    void return_value(T value) { result_.template emplace<1>(std::move(value)); }
    T takeResult() {
        if (std::holds_alternative<std::exception_ptr>(result_)) {
            std::rethrow_exception(std::get<std::exception_ptr>(result_));
        }
        return std::move(std::get<1>(result_));
    }

private:
    std::variant<std::monostate, T, std::exception_ptr> result_;
};

template <>
class ActionPromise<void> final : public ActionPromiseBase {
public:
    ActionTask<void> get_return_object() noexcept;
    void unhandled_exception() noexcept { error_ = std::current_exception(); }
    void return_void() noexcept {}
    void takeResult() {
        if (error_) {
            std::rethrow_exception(error_);
        }
    }

private:
    std::exception_ptr error_;
};

} // namespace detail

// The coroutine type of an asynchronous action's body. It starts only when its action runs it
// (AsyncAction::run); on its own it does nothing.
template <typename T = void>
class [[nodiscard]] ActionTask {
public:
    using promise_type = detail::ActionPromise<T>;
    using value_type = T;

    explicit ActionTask(std::coroutine_handle<promise_type> handle) : handle_(handle) {}
    ActionTask(ActionTask&& other) noexcept : handle_(std::exchange(other.handle_, {})) {}
    ActionTask& operator=(ActionTask&&) = delete;
    ActionTask(const ActionTask&) = delete;
    ActionTask& operator=(const ActionTask&) = delete;
    ~ActionTask() {
        if (handle_) {
            handle_.destroy();
        }
    }

    void setName(QString name) { handle_.promise().setName(std::move(name)); }

    // Starts the body; the awaiting coroutine resumes when the body has finished.
    auto operator co_await() const noexcept {
        struct Awaiter {
            std::coroutine_handle<promise_type> body;
            bool await_ready() const noexcept { return false; }
            std::coroutine_handle<> await_suspend(std::coroutine_handle<> caller) const noexcept {
                body.promise().setCaller(caller);
                return body;
            }
            T await_resume() const { return body.promise().takeResult(); }
        };
        return Awaiter{handle_};
    }

private:
    std::coroutine_handle<promise_type> handle_;
};

namespace detail {

template <typename T>
ActionTask<T> ActionPromise<T>::get_return_object() noexcept {
    return ActionTask<T>(std::coroutine_handle<ActionPromise<T>>::from_promise(*this));
}

inline ActionTask<void> ActionPromise<void>::get_return_object() noexcept {
    return ActionTask<void>(std::coroutine_handle<ActionPromise<void>>::from_promise(*this));
}

template <typename T>
struct IsActionTask : std::false_type {};
template <typename T>
struct IsActionTask<ActionTask<T>> : std::true_type {};

// The body is a parameter, so it lives in this coroutine's frame for as long as the body's
// own coroutine (which may refer to its captures) runs.
template <typename Body, typename T = typename std::invoke_result_t<Body&>::value_type>
QCoro::Task<T> runStretches(QString name, Body body) {
    ActionTask<T> task = body();
    task.setName(std::move(name));
    co_return co_await task;
}

} // namespace detail

// An asynchronous action named like "_MainPageStore.loadAllGames".
class AsyncAction {
public:
    explicit AsyncAction(QString name) : name_(std::move(name)) {}

    const QString& name() const { return name_; }

    // Starts `body` (a callable returning ActionTask<T>) at once: its first stretch runs before
    // run() returns. The result, or the body's exception, arrives through the returned task.
    template <typename Body>
    requires detail::IsActionTask<std::invoke_result_t<Body&>>::value auto run(Body body) const {
        return detail::runStretches(name_, std::move(body));
    }

private:
    QString name_;
};

} // namespace observable
