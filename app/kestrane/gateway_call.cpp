#include "app/kestrane/gateway_call.h"

#include "app/kestrane/log_interceptor.h"

namespace kestrane {

CallError::CallError(const grpc::Status& status)
    : std::runtime_error(log_interceptor::statusText(status).toStdString()), status_(status) {}

namespace detail {

CallCore::CallCore(QString methodPath, MainThreadHandOff<QCoreApplication> mainThread)
    : methodPath_(std::move(methodPath)), mainThread_(std::move(mainThread)) {}

void CallCore::markStarted() { startedUs_ = log_interceptor::nowMicroseconds(); }

void CallCore::attach(std::shared_ptr<transport::UnaryCall> call) {
    call_ = std::move(call);
    if (cancelled_ && !finished_) {
        call_->cancel();
    }
}

void CallCore::cancel() {
    if (finished_) {
        return;
    }
    cancelled_ = true;
    if (call_) {
        call_->cancel();
    }
}

void CallCore::setWaiter(std::coroutine_handle<> waiter) {
    if (waiter_) {
        throw std::logic_error("a gateway call is already awaited");
    }
    waiter_ = waiter;
}

void CallCore::clearWaiter(std::coroutine_handle<> waiter) {
    if (waiter_ == waiter) {
        waiter_ = nullptr;
    }
}

void CallCore::completeFromAnyThread(std::shared_ptr<CallCore> core, grpc::Status status) {
    // The end time is taken here, not when the main thread gets round to it.
    const qint64 endedUs = log_interceptor::nowMicroseconds();
    const MainThreadHandOff<QCoreApplication> mainThread = core->mainThread_;
    mainThread.post([core = std::move(core), status = std::move(status), endedUs](QCoreApplication&) {
        core->complete(status, endedUs);
    });
}

void CallCore::complete(const grpc::Status& status, qint64 endedUs) {
    finished_ = true;
    status_ = status;
    log_interceptor::callEnded(methodPath_, startedUs_, endedUs, status_);
    if (const std::coroutine_handle<> waiter = std::exchange(waiter_, nullptr)) {
        waiter.resume();
    }
}

CallAwaiter::~CallAwaiter() {
    if (waiter_) {
        core_->clearWaiter(waiter_);
    }
}

void CallAwaiter::await_suspend(std::coroutine_handle<> waiter) {
    core_->setWaiter(waiter);
    waiter_ = waiter;
}

void CallAwaiter::throwIfFailed() const {
    if (!core_->status().ok()) {
        throw CallError(core_->status());
    }
}

} // namespace detail

} // namespace kestrane
