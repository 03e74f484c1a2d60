/*
 * Counts running jobs against the capacity and queues further coroutines, first come, first
 * served.
 */
#include "app/platform_dependent/serial_jobs.h"

#include <QCoreApplication>
#include <QMetaObject>

bool SerialJobs::Awaiter::await_ready() noexcept {
    if (owner_->running_ >= owner_->capacity_ || !owner_->waiting_.empty()) {
        return false;
    }
    ++owner_->running_;
    return true;
}

void SerialJobs::pass() {
    if (waiting_.empty()) {
        --running_;
        return;
    }
    // running_ stays unchanged: the slot passes straight to the next job, so a newcomer cannot
    // take it before the queued resume.
    const std::coroutine_handle<> next = waiting_.front();
    waiting_.pop_front();
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [next] { next.resume(); }, Qt::QueuedConnection);
}
