// The window's maximised state on X11, under a window manager, while the screens size the window:
// the sign-in screen presents it at 600 by 500, the main screen at 1160 by 760.
#include "platform/engine/window_frame.h"
#include "platform/engine/window_frame_widgets.h"
#include "tests/runner/x11_stack.h"
#include "tests/support/person_click.h"
#include "tests/support/test_env.h"
#include "tests/support/wait_until.h"

#include <QGuiApplication>
#include <QScreen>
#include <QTest>
#include <QWindow>
#include <gtest/gtest.h>

namespace {

constexpr QSize kSignIn(600, 500);
constexpr QSize kMain(1160, 760);

// A person's click on the window's maximise-or-restore button: the button stays down a moment.
void clickMaximiseOrRestore(engine::WindowButton& button) {
    personClick(button.window()->windowHandle(), button.mapTo(button.window(), button.rect().center()),
                std::chrono::milliseconds(100));
}

} // namespace

TEST(WindowStateOnX11, AMaximisedWindowStaysMaximisedAcrossSignInAndLogOut) {
    test_env::inOwnX11Process([] {
        const Twm windowManager;
        X11Stack stack;
        ASSERT_TRUE(stack.connected());
        ASSERT_TRUE(test_wait::until([&] { return stack.windowManagerRuns(); })) << "twm did not start";
        const struct {
            const char* what;
            QSize before;
            QSize after;
        } cases[] = {
            {"sign-in", kSignIn, kMain},
            {"log-out", kMain, kSignIn},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.what);
            QWidget window;
            window.setWindowTitle(c.what);
            window.setWindowFlag(Qt::FramelessWindowHint);
            auto* view = new QWidget(&window);
            auto* button =
                new engine::WindowButton(engine::WindowButton::Action::maximizeOrRestore, {}, &window);
            engine::WindowFrame frame(*view);
            frame.present(c.before);
            xcb_window_t shown = 0;
            ASSERT_TRUE(test_wait::until([&] {
                shown = stack.find(c.what);
                return shown != 0 && stack.viewable(shown);
            }));
            ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

            clickMaximiseOrRestore(*button);
            ASSERT_TRUE(window.isMaximized());
            frame.present(c.after);
            EXPECT_TRUE(window.isMaximized()) << "the new screen keeps the maximised window";

            // Restored, the window takes the new screen's size, in the middle of the screen.
            clickMaximiseOrRestore(*button);
            EXPECT_FALSE(window.isMaximized());
            EXPECT_TRUE(test_wait::until([&] { return stack.size(shown) == c.after; }))
                << stack.size(shown).width() << "x" << stack.size(shown).height();
            EXPECT_EQ(window.size(), c.after);
            const QPoint middle = QGuiApplication::primaryScreen()->availableGeometry().center();
            EXPECT_TRUE(test_wait::until([&] { return window.frameGeometry().center() == middle; }))
                << window.frameGeometry().center().x() << "," << window.frameGeometry().center().y();
        }
    });
}
