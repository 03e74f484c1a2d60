// Toasts and the shared buttons: timing, replacement, faces and states.
#include "app/styles/colored_icons.h"
#include "app/styles/fonts.h"
#include "app/view/main_view/widgets/buttons.h"
#include "app/view/main_view/widgets/hover_controls.h"
#include "app/view/main_view/widgets/navigator.h"
#include "app/view/main_view/widgets/toast.h"
#include "app/widgets/colored_icon.h"
#include "tests/app/view/main_view/widget_probe.h"
#include "tests/support/wait_until.h"

#include <QLabel>
#include <QTest>
#include <gtest/gtest.h>
#include <memory>

using namespace widget_probe;

namespace {

// Hosts toasts in a 600 by 400 navigator. The current toast is reached through static functions
// and so outlasts a single test unless it is closed.
class ToastTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A short fade keeps the waits in these tests short; TearDown puts the longer value back
        // for whatever runs next.
        Toast::setFadeOutMs(40);
        navigator = std::make_unique<Navigator>(new QWidget);
        navigator->resize(600, 400);
        navigator->show();
    }
    void TearDown() override {
        // Runs while the navigator still exists, since the fixture's members are destroyed only
        // after TearDown.
        Toast::closeToastCallback();
        Toast::setFadeOutMs(400);
    }

    // The navigator's entries include more than toasts, so they are picked out by object name.
    QList<QWidget*> toastEntries() const {
        QList<QWidget*> shown;
        for (QWidget* entry : navigator->entries()) {
            if (entry->objectName() == QLatin1String("ToastEntry")) {
                shown.append(entry);
            }
        }
        return shown;
    }

    std::unique_ptr<Navigator> navigator;
};

// The last two numbers are the toast's width and its show time in milliseconds. The first toast
// would be over after 60 plus 40 for the fade. The waits of 30 and 80 pass that point, while the
// second toast is then only 80 into its 150. A timer of the first that still acted would remove
// the second.
TEST_F(ToastTest, ASecondToastReplacesTheFirstAtOnceAndTheFirstsTimersChangeNothing) {
    Toast::toast(navigator->content(), QStringLiteral("First"), NotificationType::success, 200, 60);
    // Part of the first toast's show time passes.
    QTest::qWait(30);
    Toast::toast(navigator->content(), QStringLiteral("Second"), NotificationType::warning, 200, 150);
    ASSERT_EQ(toastEntries().size(), 1);
    EXPECT_EQ(toastEntries().first()->findChild<QLabel*>("NotificationText")->text(), "Second");
    EXPECT_TRUE(Toast::singleToast()->visible());
    // The first toast's show time passes: the second stays.
    QTest::qWait(80);
    ASSERT_EQ(toastEntries().size(), 1);
    EXPECT_TRUE(Toast::singleToast()->visible());
    // The second's show time and fade pass: it is gone, but still the toast last started.
    EXPECT_TRUE(test_wait::until([&] { return toastEntries().isEmpty(); }));
    // A toast that runs out stays registered without an entry, unlike one closed by
    // closeToastCallback, after which singleToast() is null.
    ASSERT_NE(Toast::singleToast(), nullptr);
    EXPECT_FALSE(Toast::singleToast()->visible());
    EXPECT_EQ(Toast::singleToast()->entry(), nullptr);
}

TEST_F(ToastTest, ShowsThe44HighFaceWithTheTypesIcon20BelowTheTop) {
    const struct {
        NotificationType type;
        const ColoredIcons& icon;
    } cases[] = {{NotificationType::success, ColoredIcons::success()},
                 {NotificationType::warning, ColoredIcons::fail()}};
    for (const auto& c : cases) {
        Toast::toast(navigator->content(), QStringLiteral("Done."), c.type, 150);
        QCoreApplication::processEvents();
        ASSERT_EQ(toastEntries().size(), 1);
        QWidget* entry = toastEntries().first();
        // Centred in the 600 wide window: (600 - 150) / 2 = 225. The second round also finds one
        // entry, because its toast replaces the first.
        EXPECT_EQ(entry->geometry(), QRect(225, 20, 150, 44));
        auto* icon = entry->findChild<ColoredIcon*>("NotificationIcon");
        ASSERT_NE(icon, nullptr);
        // Compares addresses: the widget has to refer to the shared icon object, not to a copy of
        // it.
        EXPECT_EQ(&icon->icon(), &c.icon) << qPrintable(toString(c.type));
        // The face is black; the window below shows beside it.
        EXPECT_TRUE(near(pixel(*navigator, QPoint(300, 22)), 0xFF000000));
        EXPECT_FALSE(near(pixel(*navigator, QPoint(300, 18)), 0xFF000000));
    }
}

// The requested 1000 is cut to 600 - 2 * 40 = 520, which puts the left edge at 40.
TEST_F(ToastTest, AToastWiderThanTheWindowKeeps40FromEitherEdge) {
    Toast::toast(navigator->content(), QStringLiteral("Wide"), NotificationType::success, 1000);
    ASSERT_EQ(toastEntries().size(), 1);
    EXPECT_EQ(toastEntries().first()->geometry(), QRect(40, 20, 520, 44));
}

// The first close runs with no toast at all and must be harmless. The second removes the entry
// without waiting for the show time or the fade.
TEST_F(ToastTest, ClosingWithoutAToastDoesNothingAndClosingRemovesAtOnce) {
    Toast::closeToastCallback();
    EXPECT_EQ(Toast::singleToast(), nullptr);
    Toast::toast(navigator->content(), QStringLiteral("Saved"), NotificationType::success, 100);
    Toast::closeToastCallback();
    EXPECT_TRUE(toastEntries().isEmpty());
    EXPECT_EQ(Toast::singleToast(), nullptr);
}

// Hover matters only while a button is enabled. A disabled confirm button keeps its colour at the
// lower alpha 0x66; a disabled cancel button reports the same colour as an enabled one, since its
// dimming is applied when it is drawn.
TEST(Buttons, ColoursFollowEnabledAndHover) {
    const struct {
        bool confirm;
        bool enabled;
        bool hovered;
        QRgb color;
    } cases[] = {
        {true, true, false, 0xFFFFC200},  {true, true, true, 0xFFFFA800},   {true, false, false, 0x66FFC200},
        {true, false, true, 0x66FFC200},  {false, true, false, 0x14FFFFFF}, {false, true, true, 0x28FFFFFF},
        {false, false, true, 0x14FFFFFF},
    };
    for (const auto& c : cases) {
        int taps = 0;
        std::unique_ptr<FaceButton> button;
        const TextStyle style{16, 700, 0xFF000000};
        if (c.confirm) {
            button = std::make_unique<ConfirmButton>(
                110, 40, 99, c.enabled, "OK", [&] { ++taps; }, style);
        } else {
            button = std::make_unique<CancelButton>(
                110, 40, 60, c.enabled, "Cancel", [&] { ++taps; }, style);
        }
        if (c.hovered) {
            enter(*button);
        }
        EXPECT_EQ(button->currentColor(), c.color) << c.confirm << c.enabled << c.hovered;
        EXPECT_EQ(button->cursor().shape(), c.enabled ? Qt::PointingHandCursor : Qt::ForbiddenCursor);
        click(*button);
        EXPECT_EQ(taps, c.enabled ? 1 : 0);
    }
}

// The button has to remember the hover even while disabled, because no new enter event arrives
// when it is enabled under a resting pointer.
TEST(Buttons, EnablingWhileHoveredShowsTheHoverColour) {
    ConfirmButton button(
        110, 40, 99, false, "Go", [] {}, TextStyle{});
    enter(button);
    button.setButtonEnabled(true);
    EXPECT_EQ(button.currentColor(), 0xFFFFA800);
}

// The face colour is translucent, so the host gets a known background to blend with. The disabled
// face's alpha 0x14, about 0.078, is scaled by 0.4 to about 0.031.
TEST(Buttons, ADisabledCancelButtonIsDrawnAt40PercentOpacity) {
    QWidget host;
    host.setAutoFillBackground(true);
    host.setStyleSheet("background: #191B1D;");
    host.resize(120, 50);
    auto* button = new CancelButton(
        110, 40, 60, false, "", [] {}, TextStyle{}, &host);
    button->move(5, 5);
    // The button covers 110 by 40 pixels from (5, 5), so (60, 25) is its centre. The empty label
    // keeps text from covering that point.
    const QRgb drawn = pixel(host, QPoint(60, 25));
    EXPECT_TRUE(near(drawn, over(0xFF191B1D, 0x14FFFFFF, 0.4), 2)) << std::hex << drawn;
    button->setButtonEnabled(true);
    EXPECT_TRUE(near(pixel(host, QPoint(60, 25)), over(0xFF191B1D, 0x14FFFFFF), 2));
}

TEST(HoverControls, BackAndShareFacesBrightenWhileHovered) {
    BackWidget back(32, 32, [] {});
    ShareIcon share;
    const struct {
        HoverControl* control;
        QPoint probe;
    } cases[] = {{&back, QPoint(16, 2)}, {&share, QPoint(20, 3)}};
    for (const auto& c : cases) {
        QWidget host;
        host.setAutoFillBackground(true);
        host.setStyleSheet("background: #000000;");
        host.resize(c.control->size());
        c.control->setParent(&host);
        EXPECT_TRUE(near(pixel(host, c.probe), over(0xFF000000, 0x14FFFFFF), 2));
        enter(*c.control);
        EXPECT_TRUE(near(pixel(host, c.probe), over(0xFF000000, 0x2EFFFFFF), 2));
        leave(*c.control);
        EXPECT_TRUE(near(pixel(host, c.probe), over(0xFF000000, 0x14FFFFFF), 2));
        // The controls live on the stack and the host is destroyed at the end of each round.
        // Without this the host would delete its child, an object it did not allocate.
        c.control->setParent(nullptr);
    }
}

// The underline follows the selection, but a tap is reported in both states, so the tab itself
// does not filter taps on the selected one.
TEST(HoverControls, TabsUnderlineOnlyTheSelectedOneAndTapEitherWay) {
    for (const bool selected : {true, false}) {
        int taps = 0;
        Tab tab(37, selected, "Templates", [&] { ++taps; });
        QWidget host;
        host.setAutoFillBackground(true);
        host.setStyleSheet("background: #000000;");
        host.resize(tab.width(), 37);
        tab.setParent(&host);
        const QImage image = picture(host);
        const QFontMetrics metrics(rubikFont(20, 700));
        // The row is derived from the font's height, so it moves with the text above the line. On
        // an unselected tab the host's black shows there.
        const QRgb underline = image.pixel(tab.width() / 2, metrics.height() + 5 + 2);
        EXPECT_TRUE(near(underline, selected ? 0xFFFFFFFF : 0xFF000000, 2)) << selected;
        click(tab);
        EXPECT_EQ(taps, 1);
        tab.setParent(nullptr);
    }
}

// Looks for the brightest pixel instead of a fixed one, so the test does not depend on where the
// strokes are drawn. White over black gives grey, so the red channel alone is enough.
TEST(HoverControls, TheCloseCrossBrightensWhileHovered) {
    CloseIconWidget close([] {});
    QWidget host;
    host.setAutoFillBackground(true);
    host.setStyleSheet("background: #000000;");
    host.resize(18, 18);
    close.setParent(&host);
    const auto brightest = [&] {
        int best = 0;
        const QImage image = picture(host);
        for (int y = 0; y < 18; ++y) {
            for (int x = 0; x < 18; ++x) {
                best = std::max(best, qRed(image.pixel(x, y)));
            }
        }
        return best;
    };
    // Translucent white: even where the two strokes cross it stays below full white.
    EXPECT_LT(brightest(), 0xE0);
    EXPECT_GE(brightest(), 0x99 - 3);
    enter(close);
    EXPECT_NEAR(brightest(), 0xFF, 3);
    close.setParent(nullptr);
}

TEST(HoverControls, IconWidgetCallsEnterAndLeaveAfterChangingItsColour) {
    QStringList calls;
    IconWidget* widget = nullptr;
    IconWidget icon(
        VectorIcons::refresh(), [&] { calls << "tap"; }, 24,
        [&] { calls << QString::number(widget->iconColor(), 16); },
        [&] { calls << QString::number(widget->iconColor(), 16); });
    // The callbacks are handed over before the icon is fully built, so they reach it through this
    // pointer, which must be set before the first event.
    widget = &icon;
    enter(icon);
    click(icon);
    leave(icon);
    // The callbacks already see the new colour: opaque white on entering, the translucent one on
    // leaving. Calling them before the change would swap the two values.
    EXPECT_EQ(calls, QStringList({"ffffffff", "tap", "99ffffff"}));
}

TEST(HoverControls, TextButtonShowsItsHintWhileHoveredAndNeverOutlivesIt) {
    Navigator navigator(new QWidget);
    navigator.resize(600, 400);
    auto* button = new TextButton(
        VectorIcons::manage_space(), [] {}, navigator.content());
    button->move(400, 100);
    navigator.show();
    enter(*button);
    ASSERT_NE(button->hint(), nullptr);
    // The hint spans x from 220 to 402, so its right end reaches 2 pixels past the button's left
    // edge at 400, and it starts 3 below the button's top.
    EXPECT_EQ(button->hint()->geometry(), QRect(220, 103, 182, 30));
    leave(*button);
    // The hint is checked only after a pass of the event loop, so it need not vanish within the
    // leave event itself.
    QCoreApplication::processEvents();
    EXPECT_EQ(button->hint(), nullptr);
    enter(*button);
    // A QPointer turns null when its object is destroyed, so the hint can still be checked once
    // the button is gone.
    QPointer<QWidget> hint = button->hint();
    delete button;
    EXPECT_EQ(hint, nullptr);
}

// The angle grows evenly to 360 over 80,000 ms and then starts again from 0. At 120,000 ms, 40,000
// are left after one full round, and 360 * 40,000 / 80,000 = 180.
TEST(HoverControls, ExecutingButtonTurnsWithoutEnd) {
    const struct {
        qint64 ms;
        double radians;
    } cases[] = {{0, 0}, {40'000, 180}, {79'999, 360.0 * 79'999 / 80'000}, {80'000, 0}, {120'000, 180}};
    for (const auto& c : cases) {
        EXPECT_NEAR(ExecutingButton::angleAt(c.ms), c.radians, 1e-9) << c.ms;
    }
}

} // namespace
