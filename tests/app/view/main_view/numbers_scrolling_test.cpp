// Count texts, checked integer conversions and the wheel's scroll step.
#include "app/view/main_view/utils/number_text.h"
#include "app/view/main_view/widgets/scrolling.h"

#include <QWheelEvent>
#include <gtest/gtest.h>
#include <limits>

namespace {

// Below 10000 a count is rounded to a whole number and grouped, so 12.6 gives 13. From 10000 on it
// is rounded to thousands: 10499 stays 10k while 10500 becomes 11k. The capped text starts exactly
// at 9,999,999; one less still rounds up to 10000k. Infinity gives 0, not the capped text, like
// NaN and the negative inputs.
TEST(NumberText, CountsAsTheCardsShowThem) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        double count;
        const char* text;
    } cases[] = {
        {0, "0"},
        {12.6, "13"},
        {1234, "1,234"},
        {9999, "9,999"},
        {10000, "10k"},
        {10500, "11k"},
        {10499, "10k"},
        {9'999'998, "10000k"},
        {9'999'999, "9,999k+"},
        {1e300, "9,999k+"},
        {inf, "0"},
        {nan, "0"},
        {-3, "0"},
        {-1, "0"},
        {-0.4, "0"},
        {-inf, "0"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(number_text::countText(c.count), c.text) << c.count;
    }
}

// The arguments after the value are the lower bound, the upper bound and the fallback. NaN yields
// the fallback 4, while the infinities go to the nearer bound. 7.5 rounds up to 8, and -0.4 is
// raised to 1.
TEST(NumberText, IntegerConversionsAreCheckedAndClamped) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        double value;
        int expected;
    } cases[] = {{8, 8}, {7.5, 8}, {-0.4, 1}, {1e12, 100}, {inf, 100}, {-inf, 1}, {nan, 4}};
    for (const auto& c : cases) {
        EXPECT_EQ(number_text::toClampedInt(c.value, 1, 100, 4), c.expected) << c.value;
    }
}

// Qt counts upward turns as positive, the list counts downward as positive, so the sign flips. An
// angle of -120 gives a delta of 60 and four times that, 240, as the step.
TEST(Scrolling, WheelNotchesAndTouchpadPixelsBecomeOneListStep) {
    const struct {
        QPoint pixel;
        QPoint angle;
        double delta;
        double step;
    } cases[] = {
        {{}, {0, -120}, 60, 240},   // one notch down
        {{}, {0, 120}, -60, -240},  // one notch up
        {{}, {0, -60}, 30, 120},    // half a notch (fine-grained wheels)
        {{0, -7}, {0, -56}, 7, 28}, // a touchpad's pixels win over its angle
        {{}, {120, 0}, 0, 0},       // sideways only
    };
    for (const auto& c : cases) {
        const QWheelEvent event(QPointF(1, 1), QPointF(1, 1), c.pixel, c.angle, Qt::NoButton, Qt::NoModifier,
                                Qt::NoScrollPhase, false);
        EXPECT_DOUBLE_EQ(scrolling::wheelDeltaY(event), c.delta);
        EXPECT_DOUBLE_EQ(scrolling::listScrollStep(event), c.step);
    }
}

} // namespace
