/*
 * Runs one gateway call from start to end on state that its handles, its awaiters and the
 * transport callback share. The outcome arrives through completeFromAnyThread, is posted to the
 * main thread, and there complete() reports it and finish() stores the status and resumes the
 * waiter. The first ending wins: once finished_ is set, a later outcome or cancel is ignored.
 * CallHub holds weak references, so it can end running calls without keeping them alive.
 */
#include "app/kestrane/gateway_call.h"

#include "app/kestrane/log_interceptor.h"

namespace kestrane {

CallError::CallError(const grpc::Status& status)
    : std::runtime_error(log_interceptor::statusText(status).toStdString()), status_(status) {}

grpc::Status applicationEndedStatus() {
    return grpc::Status(grpc::StatusCode::CANCELLED, "the application has ended");
}

void CallHub::shutDown() {
    // Set before any waiter resumes, so that a call started by a resumed waiter already sees the
    // hub as shut down.
    shutDown_ = true;
    // Taken out first: a waiter that resumes may start (and so add) another call.
    const std::vector<std::weak_ptr<detail::CallCore>> running = std::exchange(running_, {});
    const grpc::Status ended = applicationEndedStatus();
    for (const std::weak_ptr<detail::CallCore>& call : running) {
        if (const std::shared_ptr<detail::CallCore> core = call.lock()) {
            core->abandon(ended);
        }
    }
}

void CallHub::add(const std::shared_ptr<detail::CallCore>& core) {
    // Finished and released calls are dropped on each add, which keeps the list from growing with
    // every call made.
    std::erase_if(running_, [](const std::weak_ptr<detail::CallCore>& call) {
        const std::shared_ptr<detail::CallCore> running = call.lock();
        return !running || running->isFinished();
    });
    running_.push_back(core);
}

namespace detail {

CallCore::CallCore(QString methodPath, MainThreadHandOff<QCoreApplication> mainThread)
    : methodPath_(std::move(methodPath)), mainThread_(std::move(mainThread)) {}

void CallCore::markStarted() { startedUs_ = log_interceptor::nowMicroseconds(); }

void CallCore::attach(std::shared_ptr<transport::UnaryCall> call) {
    call_ = std::move(call);
    // A cancel() that came before this point found no call_ to forward to and only set the flag,
    // so it is passed on here.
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

void CallCore::abandon(const grpc::Status& status) {
    if (finished_) {
        return;
    }
    // Must come before finish(), because cancel() does nothing on a finished call.
    cancel();
    finish(status);
}

void CallCore::completeFromAnyThread(std::shared_ptr<CallCore> core, grpc::Status status) {
    // The end time is taken here, not when the main thread gets round to it.
    const qint64 endedUs = log_interceptor::nowMicroseconds();
    // Copied first, since the next statement moves core away and with it the reference that keeps
    // mainThread_ alive.
    const MainThreadHandOff<QCoreApplication> mainThread = core->mainThread_;
    mainThread.post([core = std::move(core), status = std::move(status), endedUs](QCoreApplication&) {
        core->complete(status, endedUs);
    });
}

void CallCore::complete(const grpc::Status& status, qint64 endedUs) {
    if (finished_) {
        return;
    }
    log_interceptor::callEnded(methodPath_, startedUs_, endedUs, status);
    finish(status);
}

void CallCore::finish(const grpc::Status& status) {
    // State is complete before the resume, as the waiter reads it at once. No member is touched
    // afterwards.
    finished_ = true;
    status_ = status;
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
