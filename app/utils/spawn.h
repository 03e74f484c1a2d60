#pragma once

// Helpers for work that nobody awaits: detached coroutines whose errors must not vanish, and
// the hand-off from worker threads back to the main thread.

#include "platform/common/error_text.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QPointer>
#include <QString>
#include <concepts>
#include <exception>
#include <functional>
#include <utility>

// Receives an error that a detached coroutine let escape, with the context it was started in.
using SpawnErrorHandler = std::function<void(std::exception_ptr error, const QString& context)>;

// Replaces the receiver of uncaught errors; an empty handler restores the default, which logs
// the error's text, a blank and the context at level info.
void setSpawnErrorHandler(SpawnErrorHandler handler);

namespace spawn_detail {

void reportUncaught(std::exception_ptr error, const QString& context) noexcept;

// Main thread: lets postToApplication reach the current application until its destruction begins.
void openApplicationHandOff();
// Any thread: queues the work to the application's thread. Once the application's destruction has
// begun (or before there is one) the work is dropped on the calling thread instead, so a late
// worker never touches an application that is going or gone.
void postToApplication(std::function<void()> work);

template <typename T>
QCoro::Task<> guard(QCoro::Task<T> task, QString context) {
    try {
        co_await task;
    } catch (...) {
        reportUncaught(std::current_exception(), context);
    }
}

} // namespace spawn_detail

// Lets `task` run to its end without anyone awaiting it; an exception it ends with goes to the
// error handler together with `context` (for example "initSharedDatabase").
template <typename T>
void spawn(QCoro::Task<T> task, QString context) {
    spawn_detail::guard(std::move(task), std::move(context));
}

// Hands work from a worker thread to a receiver on the main thread. Make it on the main thread;
// copies of it may then be used from any thread.
template <typename Receiver>
class MainThreadHandOff {
public:
    explicit MainThreadHandOff(Receiver* receiver) : receiver_(receiver) {
        spawn_detail::openApplicationHandOff();
    }

    // Runs callable(receiver) on the main thread through a queued call. Nothing runs when the
    // receiver is gone by then, nor once the application is being destroyed. The callable is
    // moved along, so it must hold copies, not references into the worker.
    template <typename Callable>
    requires std::invocable<Callable&, Receiver&>
    void post(Callable callable) const {
        spawn_detail::postToApplication([receiver = receiver_, callable = std::move(callable)]() mutable {
            if (receiver) {
                std::invoke(callable, *receiver);
            }
        });
    }

    // Hands a copy of `value` to handler(receiver, value), where handler may be a member
    // function of the receiver.
    template <typename Value, typename Handler>
    requires std::invocable<Handler&, Receiver&, std::decay_t<Value>>
    void post(Value&& value, Handler handler) const {
        post([value = std::decay_t<Value>(std::forward<Value>(value)), handler = std::move(handler)](
                 Receiver& receiver) mutable { std::invoke(handler, receiver, std::move(value)); });
    }

private:
    QPointer<Receiver> receiver_;
};
