// The loading spinner: its turn over time, its box and its painting.
#include "app/styles/icon_painting.h"
#include "app/widgets/loading.h"
#include "tests/app/styles/icon_test_support.h"
#include "tests/support/wait_until.h"

#include <QHBoxLayout>
#include <QTest>
#include <QtMath>
#include <cmath>
#include <gtest/gtest.h>
#include <memory>

namespace {

constexpr QRgb background = 0xFF191B1D;

TEST(Loading, TurnsFourAndAHalfRadiansPerSecondWithoutAJump) {
    const struct {
        qint64 elapsedMs;
        qreal radians;
    } cases[] = {
        {0, 0.0},
        {1000, 4.5},
        {2000, 9.0 - 2 * M_PI},
        {80000, std::fmod(360.0, 2 * M_PI)},
        {160000, std::fmod(720.0, 2 * M_PI)},
    };
    // The angle is 4.5 radians per second, less the full turns: 2000 ms give 9.0, and taking off
    // one turn of about 6.283 leaves 2.717.
    for (const auto& c : cases) {
        EXPECT_NEAR(Loading::angleAt(c.elapsedMs), c.radians, 1e-9) << c.elapsedMs << " ms";
    }
    // Across the end of every 80-second run the turn moves on by one millisecond's worth.
    for (const qint64 ms : {80000LL, 160000LL, 800000LL}) {
        // The remainder gives the shortest signed step, so a wrap from just under a full turn to
        // zero counts as +0.0045 and not as about -6.28.
        const qreal step = std::remainder(Loading::angleAt(ms) - Loading::angleAt(ms - 1), 2 * M_PI);
        EXPECT_NEAR(step, 0.0045, 1e-6) << ms << " ms";
    }
}

TEST(Loading, TakesFortyFivePixelsSquare) {
    QWidget host;
    auto* layout = new QHBoxLayout(&host);
    auto* spinner = new Loading(&host);
    layout->addWidget(spinner, 1);
    host.resize(300, 200);
    host.show();
    QCoreApplication::processEvents();
    EXPECT_EQ(spinner->size(), QSize(45, 45));
}

TEST(Loading, PaintsTheGreyLogoTurnedAboutItsCentre) {
    qint64 now = 5000;
    // The spinner reads the time from this variable, so the test decides how much passes. Starting
    // at 5000 shows that the turn counts from the spinner's creation and not from the clock's
    // zero.
    Loading spinner(nullptr, [&now] { return now; });
    now += 1000;

    QImage actual(45, 45, QImage::Format_ARGB32);
    actual.fill(QColor::fromRgba(background));
    spinner.render(&actual, QPoint(), QRegion(), QWidget::DrawChildren);

    // Turns the painter about the middle of the 45 pixel box, 22.5 each way, then moves the origin
    // back to the corner. One second gives 4.5 radians, about 257.8 degrees, the unit rotate
    // expects.
    const QImage expected = icon_test::render(45, background, [](QPainter& painter) {
        painter.translate(22.5, 22.5);
        painter.rotate(qRadiansToDegrees(4.5));
        painter.translate(-22.5, -22.5);
        icon_painting::paintColored(painter, ColoredIcons::logo_grey(), 45, 1.5);
    });
    EXPECT_EQ(actual, expected);
    const QImage upright = icon_test::renderColored(ColoredIcons::logo_grey(), 45, background);
    // Shows that a turned logo looks different, so a spinner that never turned could not pass.
    EXPECT_NE(actual, upright);
}

class PaintCounter : public QObject {
public:
    int paints = 0;

protected:
    // Returning false passes the event on, so the spinner still paints while it is counted.
    bool eventFilter(QObject*, QEvent* event) override {
        paints += event->type() == QEvent::Paint ? 1 : 0;
        return false;
    }
};

TEST(Loading, RepaintsByItselfOnlyWhileShown) {
    Loading spinner;
    PaintCounter counter;
    spinner.installEventFilter(&counter);
    spinner.show();
    // Showing accounts for the first paint, and nothing here asks for more, so further ones come
    // from the spinner itself.
    EXPECT_TRUE(test_wait::until([&counter] { return counter.paints >= 3; }));

    spinner.hide();
    // Lets events queued before the hiding run out, so they are not counted after the reset.
    QCoreApplication::processEvents();
    counter.paints = 0;
    // Several of the spinner's frames, none of which may be painted while hidden.
    QTest::qWait(100);
    EXPECT_EQ(counter.paints, 0);
}

} // namespace
