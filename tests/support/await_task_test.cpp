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

// Holds the event loop in one handler for the given time.
QCoro::Task<> blockTheLoop(std::chrono::milliseconds blocked) {
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(0ms);
    co_await timer;
    std::this_thread::sleep_for(blocked);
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
    const await_task::Limits limits{.total = 5000ms, .stall = 50ms};
    const std::chrono::milliseconds blocked = await_task::detail::scaled(limits).stall * 3;
    EXPECT_NONFATAL_FAILURE(await_task::finish(blockTheLoop(blocked), limits), "event loop was blocked");
}

TEST(AwaitTask, TimeScaleStretchesBothLimits) {
    const QByteArray before = qgetenv("ZORVAN_TEST_TIME_SCALE");
    const struct {
        const char* scale;
        std::chrono::milliseconds total;
        std::chrono::milliseconds stall;
    } cases[] = {
        {"3", 300ms, 150ms}, {"1", 100ms, 50ms},    {"0", 100ms, 50ms},
        {"-2", 100ms, 50ms}, {"slow", 100ms, 50ms}, {"", 100ms, 50ms},
    };
    for (const auto& c : cases) {
        qputenv("ZORVAN_TEST_TIME_SCALE", c.scale);
        const await_task::Limits limits = await_task::detail::scaled({.total = 100ms, .stall = 50ms});
        EXPECT_EQ(limits.total, c.total) << c.scale;
        EXPECT_EQ(limits.stall, c.stall) << c.scale;
    }
    if (before.isNull()) {
        qunsetenv("ZORVAN_TEST_TIME_SCALE");
    } else {
        qputenv("ZORVAN_TEST_TIME_SCALE", before);
    }
}
