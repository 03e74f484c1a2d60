#include "app/platform_dependent/serial_jobs.h"

#include <QCoreApplication>
#include <QMetaObject>

bool SerialJobs::Awaiter::await_ready() noexcept {
    if (owner_->busy_) {
        return false;
    }
    owner_->busy_ = true;
    return true;
}

void SerialJobs::pass() {
    if (waiting_.empty()) {
        busy_ = false;
        return;
    }
    const std::coroutine_handle<> next = waiting_.front();
    waiting_.pop_front();
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [next] { next.resume(); }, Qt::QueuedConnection);
}
