// The log-out and kicked-out dialogs: texts, panel, and what each button does.
#include "app/view/main_view/widgets/alerts.h"
#include "app/view/main_view/widgets/buttons.h"
#include "app/view/main_view/widgets/navigator.h"
#include "tests/app/view/main_view/widget_probe.h"

#include <QLabel>
#include <gtest/gtest.h>

using namespace widget_probe;

namespace {

QStringList textsOf(QWidget& panel) {
    QStringList texts;
    for (QLabel* label : panel.findChildren<QLabel*>()) {
        texts << label->text();
    }
    return texts;
}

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
    bool openAtConfirm = true;
    DialogRoute* route = logout_alert::showLogoutAlert(navigator.content(), [&] {
        ++confirmed;
        openAtConfirm = shown();
    });
    ASSERT_NE(route, nullptr);
    auto* panel = qobject_cast<LogoutAlert*>(route->panel());
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->size(), QSize(460, 196));
    EXPECT_EQ(panel->geometry().topLeft(), QPoint((1160 - 460) / 2, (760 - 196) / 2));
    EXPECT_EQ(textsOf(*panel), QStringList({"Sure to log out?"}));
    // The barrier takes clicks and keeps the dialog.
    click(*route, QPoint(5, 5));
    EXPECT_TRUE(shown());
    click(*buttonNamed(*panel, "Cancel"));
    EXPECT_FALSE(shown());
    EXPECT_EQ(confirmed, 0);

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
    app::setGlobalNavigator(&navigator);
    route = show_kicked_out_alert::showKickedOutAlert(nullptr, [&] { ++confirmed; });
    ASSERT_NE(route, nullptr);
    EXPECT_EQ(textsOf(*route->panel()),
              QStringList({"Client is logged out", "The current account is logged in on another device. This",
                           "client is logged out."}));
    // The panel: 0xFF191B1D inside a 0xFF4A4A4A border.
    const QImage image = picture(*route->panel());
    EXPECT_TRUE(near(image.pixel(230, 5), 0xFF191B1D, 0));
    EXPECT_TRUE(near(image.pixel(230, 0), 0xFF4A4A4A, 40));
    click(*buttonNamed(*route->panel(), "Confirm"));
    EXPECT_FALSE(shown());
    EXPECT_EQ(confirmed, 1);
    app::setGlobalNavigator(nullptr);
}

} // namespace
