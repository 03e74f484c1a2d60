// Work that waits for the window's first frame on the screen.
#include "app/startup/first_exposure.h"
#include "tests/support/wait_until.h"

#include <QWidget>
#include <QWindow>
#include <gtest/gtest.h>
#include <memory>

namespace {

using namespace std::chrono_literals;

// Counts the exposures a window is told of.
class ExposureCounter : public QObject {
public:
    int count = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        const auto* window = qobject_cast<QWindow*>(watched);
        count += event->type() == QEvent::Expose && window != nullptr && window->isExposed() ? 1 : 0;
        return false;
    }
};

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
    ASSERT_TRUE(test_wait::until([&runs] { return runs > 0; }));
    EXPECT_TRUE(exposedWhenRun);
    ExposureCounter exposures;
    window.windowHandle()->installEventFilter(&exposures);
    window.hide();
    window.show();
    ASSERT_TRUE(test_wait::until([&exposures] { return exposures.count > 0; }));
    // What an exposure starts runs from the next turn of the loop.
    QCoreApplication::processEvents();
    EXPECT_EQ(runs, 1);
}

TEST(FirstExposure, AWindowThatIsNeverExposedHoldsTheWorkUpOnlyUntilTheLimit) {
    QWidget window;
    int runs = 0;
    startup::runAfterFirstExposure(
        window, [&runs] { ++runs; }, 20ms);
    ASSERT_TRUE(test_wait::until([&runs] { return runs > 0; }));
    EXPECT_EQ(runs, 1);
}

TEST(FirstExposure, NothingRunsOnceTheWindowIsGone) {
    auto window = std::make_unique<QWidget>();
    int runs = 0;
    startup::runAfterFirstExposure(
        *window, [&runs] { ++runs; }, 10ms);
    window.reset();
    // Well past the limit, when the work would have run had the window stayed.
    QTest::qWait(50);
    EXPECT_EQ(runs, 0);
}

} // namespace
