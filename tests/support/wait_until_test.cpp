/*
 * Checks that a wait reports whether its condition came true in time, and that limits follow the
 * time scale set in the environment.
 */
#include "tests/support/wait_until.h"

#include <QTimer>
#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

TEST(WaitUntil, EndsOnceTheEventLoopBringsTheConditionAboutAndFailsPastTheLimit) {
    const std::chrono::milliseconds limit = 20ms;
    bool fired = false;
    // Scaled like the limit, so the timer outlasts the first wait at any scale: unscaled, 100 ms
    // against 20 ms.
    QTimer::singleShot(await_task::scaled(limit) * 5, [&fired] { fired = true; });
    EXPECT_FALSE(test_wait::until([&fired] { return fired; }, limit));
    // The same timer is still pending and fires within the longer default limit.
    EXPECT_TRUE(test_wait::until([&fired] { return fired; }));
}

TEST(WaitUntil, LimitsForQtsOwnWaitsAreStretchedLikeEveryOther) {
    const QByteArray before = qgetenv("ZORVAN_TEST_TIME_SCALE");
    // Scale 4 turns 50 into 200; zero or a non-number leaves limits unstretched.
    const struct {
        const char* scale;
        int defaultLimit;
        int shortLimit;
    } cases[] = {{"4", 120000, 200}, {"1", 30000, 50}, {"0", 30000, 50}, {"slow", 30000, 50}};
    for (const auto& c : cases) {
        qputenv("ZORVAN_TEST_TIME_SCALE", c.scale);
        EXPECT_EQ(test_wait::scaledMs(), c.defaultLimit) << c.scale;
        EXPECT_EQ(test_wait::scaledMs(50ms), c.shortLimit) << c.scale;
        EXPECT_EQ(await_task::Limits().total, test_wait::kLimit) << "one limit for tasks and conditions";
    }
    // Null means the variable was unset, not empty; later tests in this process need their own
    // scale back.
    if (before.isNull()) {
        qunsetenv("ZORVAN_TEST_TIME_SCALE");
    } else {
        qputenv("ZORVAN_TEST_TIME_SCALE", before);
    }
}

} // namespace
