#include "panelweb_plugin/message_pump.h"

#include <algorithm>

namespace panelweb {

MessagePump::MessagePump(std::function<void()> work, QObject* parent)
    : QObject(parent), work_(std::move(work)) {
    timer_.setSingleShot(true);
    connect(&timer_, &QTimer::timeout, this, &MessagePump::doWork);
}

void MessagePump::scheduleWork(std::int64_t delayMs) {
    QMetaObject::invokeMethod(
        this, [this, delayMs] { handleSchedule(delayMs); }, Qt::QueuedConnection);
}

void MessagePump::stopTimer() { timer_.stop(); }

void MessagePump::handleSchedule(std::int64_t delayMs) {
    if (delayMs == kIdleDelay && timer_.isActive()) {
        return;
    }
    timer_.stop();
    if (delayMs > 0) {
        timer_.start(static_cast<int>(std::min(delayMs, kLongestDelayMs)));
        return;
    }
    doWork();
}

void MessagePump::doWork() {
    if (working_) {
        // Entered again from inside the work (a nested event loop): run once more afterwards.
        workRequestedWhileWorking_ = true;
    } else {
        working_ = true;
        workRequestedWhileWorking_ = false;
        work_();
        working_ = false;
        if (workRequestedWhileWorking_) {
            scheduleWork(0);
            return;
        }
    }
    // Set here rather than posted: a posted request wakes the thread once more per tick.
    if (!timer_.isActive() && (!keepAliveWanted_ || keepAliveWanted_())) {
        timer_.start(static_cast<int>(kLongestDelayMs));
    }
}

} // namespace panelweb
