// Work that waits for the window's first frame on the screen.
#include "app/startup/first_exposure.h"

#include <QTest>
#include <QWidget>
#include <gtest/gtest.h>
#include <memory>

namespace {

using namespace std::chrono_literals;

TEST(FirstExposure, RunsOnceAfterTheShownWindowWasExposed) {
    QWidget window;
    window.resize(200, 100);
    int runs = 0;
    bool exposedWhenRun = false;
    startup::runAfterFirstExposure(
        window,
        [&] {
            ++runs;
            exposedWhenRun = window.windowHandle() != nullptr && window.windowHandle()->isExposed();
        },
        1h);
    EXPECT_EQ(runs, 0);
    window.show();
    ASSERT_TRUE(QTest::qWaitFor([&runs] { return runs > 0; }, 10'000));
    EXPECT_TRUE(exposedWhenRun);
    window.hide();
    window.show();
    QTest::qWait(50);
    EXPECT_EQ(runs, 1);
}

TEST(FirstExposure, AWindowThatIsNeverExposedHoldsTheWorkUpOnlyUntilTheLimit) {
    QWidget window;
    int runs = 0;
    startup::runAfterFirstExposure(
        window, [&runs] { ++runs; }, 20ms);
    ASSERT_TRUE(QTest::qWaitFor([&runs] { return runs > 0; }, 10'000));
    EXPECT_EQ(runs, 1);
}

TEST(FirstExposure, NothingRunsOnceTheWindowIsGone) {
    auto window = std::make_unique<QWidget>();
    int runs = 0;
    startup::runAfterFirstExposure(
        *window, [&runs] { ++runs; }, 10ms);
    window.reset();
    QTest::qWait(50);
    EXPECT_EQ(runs, 0);
}

} // namespace
