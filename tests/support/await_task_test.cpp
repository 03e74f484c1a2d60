#include "tests/support/await_task.h"

#include <QCoroTimer>
#include <QTimer>
#include <gtest/gtest-spi.h>
#include <stdexcept>
#include <thread>

namespace {

using namespace std::chrono_literals;

QCoro::Task<int> valueAfterTimer() {
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(10ms);
    co_await timer;
    co_return 42;
}

QCoro::Task<> failAfterTimer() {
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(10ms);
    co_await timer;
    throw std::runtime_error("task failed");
}

// Waits on the caller's timer, which the caller fires once it gave up waiting, so the task
// does not outlive the test.
QCoro::Task<> waitFor(QTimer& timer) { co_await timer; }

// Holds the event loop in one handler for longer than the stall limit the test sets.
QCoro::Task<> blockTheLoop() {
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(0ms);
    co_await timer;
    std::this_thread::sleep_for(150ms);
}

} // namespace

TEST(AwaitTask, ResultComesBackAfterTheLoopRan) { EXPECT_EQ(await_task::result(valueAfterTimer()), 42); }

TEST(AwaitTask, FailureOfTheTaskIsRethrown) {
    EXPECT_THROW(await_task::finish(failAfterTimer()), std::runtime_error);
}

TEST(AwaitTask, TaskThatNeverEndsFailsAtTheTimeLimit) {
    QTimer farAway;
    farAway.setSingleShot(true);
    farAway.start(std::chrono::hours(24));
    EXPECT_THROW(await_task::finish(waitFor(farAway), {.total = 100ms}), await_task::TimeLimitExceeded);

    bool fired = false;
    QObject::connect(&farAway, &QTimer::timeout, [&fired] { fired = true; });
    farAway.start(0ms);
    while (!fired) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
}

TEST(AwaitTask, BlockedEventLoopIsReported) {
    EXPECT_NONFATAL_FAILURE(await_task::finish(blockTheLoop(), {.total = 5000ms, .stall = 50ms}),
                            "event loop was blocked");
}
