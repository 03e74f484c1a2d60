// The log-out and kicked-out dialogs: texts, panel, and what each button does.
#include "app/view/main_view/widgets/alerts.h"
#include "app/view/main_view/widgets/buttons.h"
#include "app/view/main_view/widgets/navigator.h"
#include "tests/app/view/main_view/widget_probe.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

using namespace widget_probe;

namespace {

// Opens the log-out and kicked-out dialogs over a Navigator and checks their layout, their
// callbacks and their hold on the keyboard. The helpers find labels and buttons by their text
// inside a route's panel, and shown() looks for a dialog among the navigator's entries. Keys go to
// whatever widget has the focus, so a field placed below the dialog reveals any typing that gets
// past it. Once a dialog is closed, the tests no longer use its route or panel.
QStringList textsOf(QWidget& panel) {
    QStringList texts;
    for (QLabel* label : panel.findChildren<QLabel*>()) {
        texts << label->text();
    }
    return texts;
}

// Returns the first button with exactly this text, or null. Callers dereference the result at
// once, so the text has to match the button's label.
QWidget* buttonNamed(QWidget& panel, const QString& text) {
    for (auto* button : panel.findChildren<FaceButton*>()) {
        if (button->text() == text) {
            return button;
        }
    }
    return nullptr;
}

class AlertsTest : public ::testing::Test {
protected:
    void SetUp() override {
        navigator.resize(1160, 760);
        navigator.show();
    }
    // The content widget may be an entry as well; only a DialogRoute counts as an open dialog.
    bool shown() const {
        for (QWidget* entry : navigator.entries()) {
            if (qobject_cast<DialogRoute*>(entry) != nullptr) {
                return true;
            }
        }
        return false;
    }
    Navigator navigator{new QWidget};
};

TEST_F(AlertsTest, LogOutCancelOnlyClosesAndLogOutClosesBeforeConfirming) {
    int confirmed = 0;
    // Starts as true so that the final check can pass only if the callback ran and found the
    // dialog gone.
    bool openAtConfirm = true;
    DialogRoute* route = logout_alert::showLogoutAlert(navigator.content(), [&] {
        ++confirmed;
        // Sampled inside the callback, because after the click the order of closing and confirming
        // could no longer be seen.
        openAtConfirm = shown();
    });
    ASSERT_NE(route, nullptr);
    auto* panel = qobject_cast<LogoutAlert*>(route->panel());
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->size(), QSize(460, 196));
    // Centred in the window: (1160 - 460) / 2 = 350 and (760 - 196) / 2 = 282.
    EXPECT_EQ(panel->geometry().topLeft(), QPoint((1160 - 460) / 2, (760 - 196) / 2));
    EXPECT_EQ(textsOf(*panel), QStringList({"Sure to log out?"}));
    // 110 before "Cancel", 20 between, then "Log out"; both 110 by 40.
    const QRect cancel(buttonNamed(*panel, "Cancel")->mapTo(panel, QPoint(0, 0)),
                       buttonNamed(*panel, "Cancel")->size());
    const QRect logOut(buttonNamed(*panel, "Log out")->mapTo(panel, QPoint(0, 0)),
                       buttonNamed(*panel, "Log out")->size());
    EXPECT_EQ(cancel.left(), 110);
    // Gives 240. The button then ends at 350, which leaves 110 on the right as on the left.
    EXPECT_EQ(logOut.left(), 110 + 110 + 20);
    EXPECT_EQ(cancel.size(), QSize(110, 40));
    EXPECT_EQ(logOut.size(), QSize(110, 40));
    EXPECT_EQ(logOut.top(), cancel.top());
    // The barrier takes clicks and keeps the dialog.
    click(*route, QPoint(5, 5));
    // The click at (5, 5) lies well outside the panel, which starts at (350, 282).
    EXPECT_TRUE(shown());
    click(*buttonNamed(*panel, "Cancel"));
    EXPECT_FALSE(shown());
    EXPECT_EQ(confirmed, 0);

    // The first dialog closed with Cancel, so a new one is needed for the other button.
    route = logout_alert::showLogoutAlert(navigator.content(), [&] {
        ++confirmed;
        openAtConfirm = shown();
    });
    click(*buttonNamed(*route->panel(), "Log out"));
    EXPECT_EQ(confirmed, 1);
    EXPECT_FALSE(openAtConfirm);
}

TEST_F(AlertsTest, KickedOutShowsItsTwoLinesAndConfirmCloses) {
    int confirmed = 0;
    DialogRoute* route = show_kicked_out_alert::showKickedOutAlert(nullptr, [&] { ++confirmed; });
    // Without a context and without a global navigator there is nowhere to show it.
    EXPECT_EQ(route, nullptr);
    // With no context given, the dialog is placed on this navigator, so the same call now
    // succeeds.
    app::setGlobalNavigator(&navigator);
    route = show_kicked_out_alert::showKickedOutAlert(nullptr, [&] { ++confirmed; });
    ASSERT_NE(route, nullptr);
    EXPECT_EQ(textsOf(*route->panel()),
              QStringList({"Client is logged out", "The current account is logged in on another device. This",
                           "client is logged out."}));
    // The panel: 0xFF191B1D inside a 0xFF4A4A4A border.
    const QImage image = picture(*route->panel());
    // The fill has to match exactly, while the border row at the very edge is allowed to differ.
    EXPECT_TRUE(near(image.pixel(230, 5), 0xFF191B1D, 0));
    EXPECT_TRUE(near(image.pixel(230, 0), 0xFF4A4A4A, 40));
    click(*buttonNamed(*route->panel(), "Confirm"));
    EXPECT_FALSE(shown());
    EXPECT_EQ(confirmed, 1);
    // The global pointer refers to a member of this fixture, so it is cleared before that member
    // is destroyed.
    app::setGlobalNavigator(nullptr);
}

// Keys as the user types them: to whatever has the keyboard focus of the window.
void type(const QString& text) {
    // The focus is looked up for each character, so typing follows a focus change. Only Latin-1
    // characters work, as toLatin1 gives 0 for others.
    for (const QChar c : text) {
        QTest::keyClick(QApplication::focusWidget(), c.toLatin1());
    }
}
void press(Qt::Key key) { QTest::keyClick(QApplication::focusWidget(), key); }

// Adds a focused field under the dialogs. Its text shows whether keys leaked through, and its
// focus shows whether the keyboard was given back.
class DialogKeyboardTest : public AlertsTest {
protected:
    void SetUp() override {
        AlertsTest::SetUp();
        below = new QLineEdit(navigator.content());
        below->setObjectName("FieldBelow");
        below->setGeometry(20, 20, 300, 30);
        below->show();
        navigator.activateWindow();
        // focusWidget reports the focus of the active window only, so the window must be active
        // before the field is focused and checked.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&navigator));
        below->setFocus();
        ASSERT_EQ(QApplication::focusWidget(), below);
    }
    bool inside(const DialogRoute* route) const {
        QWidget* focused = QApplication::focusWidget();
        // isAncestorOf is false for the widget itself, so a focus on the route is tested
        // separately.
        return focused != nullptr && (focused == route || route->isAncestorOf(focused));
    }
    QLineEdit* below = nullptr;
};

TEST_F(DialogKeyboardTest, TypingTabAndEnterNeverReachTheScreenBelowAndTheFocusReturnsOnClose) {
    DialogRoute* route = logout_alert::showLogoutAlert(navigator.content(), [] {});
    ASSERT_NE(route, nullptr);
    EXPECT_TRUE(inside(route));
    type("abc");
    press(Qt::Key_Tab);
    type("d");
    press(Qt::Key_Backtab);
    // Return and Enter are separate keys in Qt, the latter on the keypad, and neither may close
    // the dialog.
    press(Qt::Key_Return);
    press(Qt::Key_Enter);
    EXPECT_EQ(below->text(), "");
    EXPECT_TRUE(inside(route));
    EXPECT_TRUE(shown()) << "keys do not close the dialog";

    // Code of the screen below that focuses its field does not take the keyboard either.
    below->setFocus();
    EXPECT_TRUE(inside(route));
    type("x");
    EXPECT_EQ(below->text(), "");

    click(*buttonNamed(*route->panel(), "Cancel"));
    // Closing gives the focus back to the field that had it before the dialog opened, so typing
    // works without a click.
    EXPECT_EQ(QApplication::focusWidget(), below);
    type("ok");
    EXPECT_EQ(below->text(), "ok");
}

TEST_F(DialogKeyboardTest, TabCyclesThroughTheDialogsOwnFieldsOnly) {
    auto* panel = new QWidget;
    panel->setFixedSize(300, 120);
    auto* column = new QVBoxLayout(panel);
    auto* first = new QLineEdit;
    auto* second = new QLineEdit;
    column->addWidget(first);
    column->addWidget(second);
    DialogRoute* route = showDialog(navigator.content(), panel);
    ASSERT_NE(route, nullptr);
    // Four presses for two fields: the first enters the dialog, and the third must wrap from
    // second back to first and not leave for the field below.
    const QList<QWidget*> expected = {first, second, first, second};
    for (QWidget* field : expected) {
        press(Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), field);
    }
    // The fourth Tab ended on second, so "n" goes there; Backtab then moves to first, which
    // receives "m".
    type("n");
    press(Qt::Key_Backtab);
    EXPECT_EQ(QApplication::focusWidget(), first);
    type("m");
    EXPECT_EQ(first->text(), "m");
    EXPECT_EQ(second->text(), "n");
    EXPECT_EQ(below->text(), "");

    // A second dialog over the first holds the keyboard until it closes, then the first has it again.
    DialogRoute* over = logout_alert::showLogoutAlert(navigator.content(), [] {});
    EXPECT_TRUE(inside(over));
    press(Qt::Key_Tab);
    type("z");
    // Neither the Tab nor the "z" typed into the upper dialog may change the one beneath it.
    EXPECT_EQ(first->text(), "m");
    click(*buttonNamed(*over->panel(), "Cancel"));
    EXPECT_EQ(QApplication::focusWidget(), first);
    // This panel has no button of its own, so its dialog is closed through the panel. The focus
    // then goes back one more level, to the field of the screen.
    DialogRoute::pop(panel);
    EXPECT_EQ(QApplication::focusWidget(), below);
}

} // namespace
