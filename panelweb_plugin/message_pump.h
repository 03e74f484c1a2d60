#pragma once

#include <QObject>
#include <QTimer>
#include <cstdint>
#include <functional>

namespace panelweb {

// Drives the browsers' periodic work from the event loop: a request runs the work at once or
// after its delay (at most 33 ms), and while nothing else is scheduled a 33 ms keep-alive
// tick runs it, so the work happens at least about 30 times a second while the tick is wanted.
// Requests may come from any thread; the work runs on the thread that owns the pump and is
// never entered twice.
class MessagePump : public QObject {
    Q_OBJECT
public:
    static constexpr std::int64_t kLongestDelayMs = 33;
    // Asks for the keep-alive tick: it leaves a pending timer alone.
    static constexpr std::int64_t kIdleDelay = 2147483647;

    explicit MessagePump(std::function<void()> work, QObject* parent = nullptr);

    // Thread-safe: posts the request to the pump's thread.
    void scheduleWork(std::int64_t delayMs);
    void stopTimer();
    // Asked after each run of the work: without it the keep-alive tick always follows; when it
    // says no, the pump sleeps until the next request.
    void setKeepAliveWanted(std::function<bool()> wanted) { keepAliveWanted_ = std::move(wanted); }

    bool timerPending() const { return timer_.isActive(); }
    int timerInterval() const { return timer_.interval(); }

private:
    void handleSchedule(std::int64_t delayMs);
    void doWork();

    std::function<void()> work_;
    std::function<bool()> keepAliveWanted_;
    QTimer timer_;
    bool working_ = false;
    bool workRequestedWhileWorking_ = false;
};

} // namespace panelweb
