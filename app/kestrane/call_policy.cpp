/*
 * Keeps the process-wide call time limit, turns a failed call into display text, and lets a
 * coroutine wait for a call under a deadline. The awaiter registers the coroutine with the call's
 * core and starts a timer; on expiry it withdraws that registration and resumes the coroutine
 * itself.
 */
#include "app/kestrane/call_policy.h"

#include "app/kestrane/log_interceptor.h"

#include <QTimer>

namespace kestrane {

namespace {

std::chrono::milliseconds currentCallTimeout = kDefaultCallTimeout;

} // namespace

std::chrono::milliseconds callTimeout() { return currentCallTimeout; }

void setCallTimeout(std::chrono::milliseconds timeout) { currentCallTimeout = timeout; }

QString errorTextFor(const CallError& error) {
    // Tested before the message, so these two codes give the network text even when the status
    // carries its own.
    if (error.code() == grpc::StatusCode::UNKNOWN || error.code() == grpc::StatusCode::UNAVAILABLE) {
        return QString::fromLatin1(kNetworkError);
    }
    if (error.statusMessage().empty()) {
        return log_interceptor::codeName(error.code());
    }
    return QString::fromStdString(error.statusMessage());
}

namespace detail {

TimedCallAwaiter::TimedCallAwaiter(std::shared_ptr<CallCore> core, std::chrono::milliseconds limit)
    : core_(std::move(core)), limit_(limit) {}

// Emptying the source's waiter and timer keeps its destructor from withdrawing or stopping what
// now belongs here.
TimedCallAwaiter::TimedCallAwaiter(TimedCallAwaiter&& other) noexcept
    : core_(std::move(other.core_)), limit_(other.limit_), waiter_(std::exchange(other.waiter_, nullptr)),
      timer_(std::exchange(other.timer_, nullptr)), timedOut_(other.timedOut_) {}

TimedCallAwaiter::~TimedCallAwaiter() {
    if (waiter_) {
        core_->clearWaiter(waiter_);
    }
    stopTimer();
}

void TimedCallAwaiter::await_suspend(std::coroutine_handle<> waiter) {
    core_->setWaiter(waiter);
    waiter_ = waiter;
    timer_ = new QTimer();
    timer_->setSingleShot(true);
    // Qt's default coarse timer may stray by 5%, or 1.5 s on a 30 s limit.
    timer_->setTimerType(Qt::PreciseTimer);
    QObject::connect(timer_, &QTimer::timeout, timer_, [this] {
        timedOut_ = true;
        core_->clearWaiter(waiter_);
        // Resuming comes last because the coroutine may destroy this awaiter; the waiter is
        // already null, so the destructor won't clear it again.
        std::exchange(waiter_, nullptr).resume();
    });
    timer_->start(limit_);
}

void TimedCallAwaiter::stopTimer() {
    if (timer_ != nullptr) {
        // The coroutine may be finishing inside the timer's own signal, so the timer goes later.
        timer_->disconnect();
        timer_->stop();
        timer_->deleteLater();
        timer_ = nullptr;
    }
}

} // namespace detail

} // namespace kestrane
