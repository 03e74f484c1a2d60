// Edit on a version card starts the installed creation tool through the application's own
// services and minimises the window once it runs; a program that cannot start never hides the
// window, which shows why.
#include "app/global/store/global_store.h"
#include "app/platform_dependent/start_process/start_process.h"
#include "app/utils/configuration.h"
#include "app/uvk_zorvan/bindings.h"
#include "app/view/main_view/main_page_wiring.h"
#include "app/view/main_view/widgets/navigator.h"
#include "app/view/main_view/widgets/toast.h"
#include "app/view/space/space_state_card.h"
#include "tests/app/kestrane/gateway_fixture.h"
#include "tests/app/view/main_view/widget_probe.h"
#include "tests/support/test_env.h"
#include "tests/support/wait_until.h"

#include <QDir>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>
#include <gtest/gtest.h>

namespace {

using devserver::gateway::reply;

// Whether the window was ever minimised, and whether the creation tool ran at that moment: a
// window that a platform cannot bring back (Wayland) must only be minimised once the start held.
class MinimiseWatch : public QObject {
public:
    explicit MinimiseWatch(QWidget& window) { window.installEventFilter(this); }

    bool minimised = false;
    bool studioRanWhenMinimised = false;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        const auto* widget = qobject_cast<QWidget*>(watched);
        if (event->type() == QEvent::WindowStateChange && widget != nullptr && widget->isMinimized() &&
            !minimised) {
            minimised = true;
            studioRanWhenMinimised = view::mainPageStore().studioRunning.get();
        }
        return false;
    }
};

class StudioStartTest : public gateway_test::GatewayTest {
protected:
    void SetUp() override {
        GatewayTest::SetUp();
        Configuration::load("integration", "eu", "127.0.0.1", server->port(), "127.0.0.1", 1);
        bindings::contextSet("uvk.pipes.beta.0.name", "/run/test/pipe-0");
        RequestTokenReply token;
        token.set_token("program-token");
        server->setResponse("RequestToken", reply(token));
        auto user = std::make_shared<User>();
        user->set_id("user-1");
        app::globalStore().currentUser.set(user);
        main_page_wiring::install();
        record = test_env::freshDir("space-studio") + "/environment.json";
        qputenv("STAND_IN_RECORD", record.toUtf8());
        release = test_env::freshDir("space-studio-release") + "/go";
        qputenv("STAND_IN_WAIT_FOR", release.toUtf8());
        QFile::remove(start_process::studioProgram());
        QDir().mkpath(QFileInfo(start_process::studioProgram()).path());

        game = std::make_shared<Game>();
        game->set_id("space-7");
        game->set_status("DRAFT");
        game->add_scenes()->set_name("Main Scene");
        window = std::make_unique<Navigator>(new QWidget);
        window->resize(1160, 760);
        card = new SpaceStateCard(view::mainPageStore(), 852, 100,
                                  VersionCardData{game, game, true, false, {}, {}}, QString(),
                                  window->content());
        window->show();
        ASSERT_TRUE(widget_probe::deliverPosted());
    }
    void TearDown() override {
        test_env::writeFile(release, "go");
        // The stand-in ends before the next test starts one.
        EXPECT_TRUE(test_wait::until([] { return !view::mainPageStore().studioRunning.get(); }));
        qunsetenv("STAND_IN_WAIT_FOR");
        Toast::closeToastCallback();
    }

    QJsonObject recorded() const { return QJsonDocument::fromJson(test_env::readFile(record)).object(); }

    QString record;
    QString release;
    GamePtr game;
    std::unique_ptr<Navigator> window;
    SpaceStateCard* card = nullptr;
};

TEST_F(StudioStartTest, EditStartsTheInstalledCreationToolOnTheVersion) {
    ASSERT_TRUE(QFile::copy(STAND_IN_PROGRAM, start_process::studioProgram()));
    const MinimiseWatch watch(*window);
    widget_probe::click(*card->findChild<QWidget*>("Edit"));
    // The start is awaited without blocking, so the program may write its record before the
    // launcher has seen it start.
    ASSERT_TRUE(
        test_wait::until([&] { return QFile::exists(record) && view::mainPageStore().studioRunning.get(); }));
    EXPECT_EQ(recorded().value("id").toString(), "space-7");
    EXPECT_EQ(recorded().value("sceneId").toString(), "Main Scene");
    EXPECT_FALSE(recorded().contains("templateId"));
    EXPECT_TRUE(test_wait::until([&] { return window->isMinimized(); }));
    EXPECT_TRUE(watch.studioRanWhenMinimised) << "minimised before the creation tool had started";

    // A second Edit while it runs: only the toast.
    widget_probe::click(*card->findChild<QWidget*>("Edit"));
    EXPECT_EQ(Toast::singleToast()->entry()->findChild<NotificationView*>()->text(), "Studio is running.");

    test_env::writeFile(release, "go");
    EXPECT_TRUE(test_wait::until([] { return !view::mainPageStore().studioRunning.get(); }));
}

TEST_F(StudioStartTest, AProgramThatCannotStartNeverHidesTheWindow) {
    // Nothing installed.
    const MinimiseWatch watch(*window);
    widget_probe::click(*card->findChild<QWidget*>("Edit"));
    ASSERT_TRUE(
        test_wait::until([] { return Toast::singleToast() != nullptr && Toast::singleToast()->visible(); }));
    EXPECT_EQ(Toast::singleToast()->entry()->findChild<NotificationView*>()->text(),
              "Failed to start Studio.");
    EXPECT_FALSE(watch.minimised) << "the window was hidden while the start failed";
    EXPECT_FALSE(window->isMinimized());
    EXPECT_TRUE(window->isVisible());
    EXPECT_FALSE(view::mainPageStore().studioRunning.get());
    EXPECT_TRUE(gateway_test::logText().contains("start studio failed: cannot start ZorvanStudio"));
}

} // namespace
