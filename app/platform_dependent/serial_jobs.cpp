#include "app/platform_dependent/serial_jobs.h"

#include <QCoreApplication>
#include <QMetaObject>

bool SerialJobs::Awaiter::await_ready() noexcept {
    if (m_owner->m_busy) {
        return false;
    }
    m_owner->m_busy = true;
    return true;
}

void SerialJobs::pass() {
    if (m_waiting.empty()) {
        m_busy = false;
        return;
    }
    const std::coroutine_handle<> next = m_waiting.front();
    m_waiting.pop_front();
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [next] { next.resume(); }, Qt::QueuedConnection);
}
