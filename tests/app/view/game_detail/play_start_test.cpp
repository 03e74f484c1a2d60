// "Play" on the detail page through the application's own start of the game player: a program
// that cannot run is told, brings the window back and leaves Play working.
#include "app/global/store/global_store.h"
#include "app/platform_dependent/start_process/start_process.h"
#include "app/utils/configuration.h"
#include "app/uvk_zorvan/bindings.h"
#include "app/view/game_detail/game_detail_view.h"
#include "app/view/game_detail/inner_profile_view.h"
#include "app/view/main_view/main_page_wiring.h"
#include "app/view/main_view/store/main_page_store.h"
#include "app/view/main_view/widgets/buttons.h"
#include "app/view/main_view/widgets/navigator.h"
#include "app/view/main_view/widgets/toast.h"
#include "devserver/gateway/scenario.h"
#include "platform/engine/window_frame.h"
#include "tests/app/kestrane/gateway_fixture.h"
#include "tests/app/view/main_view/toast_probe.h"
#include "tests/app/view/main_view/widget_probe.h"
#include "tests/support/test_env.h"
#include "tests/support/wait_until.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

namespace {

// Presses Play on a loaded detail page and checks what is left after the player program fails to
// start. SetUp scripts the gateway replies and clears the launcher path, each case then decides
// what file lies there, showDetail builds a window around the page, and the test clicks Play
// twice. The page gets a minimise callback that counts its calls, which tells a minimise asked for
// by the page from the one the test performs itself. The launcher path and the page store are
// shared by the cases, so their state is cleared or checked between attempts.
class PlayStartTest : public gateway_test::GatewayTest {
protected:
    void SetUp() override {
        GatewayTest::SetUp();
        // The port belongs to the server of the base fixture, so GatewayTest::SetUp has to run
        // before this.
        Configuration::load("integration", "eu", "127.0.0.1", server->port(), "127.0.0.1", 1);
        bindings::contextSet("uvk.pipes.beta.1.name", "/run/test/pipe-1");
        respond("RequestToken", R"({"reply": {"token": "player-token"}})");
        // The signed-in user's own space: no profile or presence to ask for.
        respond("SearchGameById", R"({"reply": {"success": true, "game": {"id": "game-7",
            "name": "Sky Islands", "status": "PUBLISHED", "ownerId": "user-1", "ownerType": "USER"}}})");
        // The id must equal the ownerId in the SearchGameById reply above; that match is what
        // makes the space the user's own.
        auto user = std::make_shared<User>();
        user->set_id("user-1");
        app::globalStore().currentUser.set(user);
        main_page_wiring::install();
        // A launcher left by an earlier run would change the "missing" case. The directory is made
        // afterwards so that a case can write its file there.
        QFile::remove(start_process::launcherProgram());
        QDir().mkpath(QFileInfo(start_process::launcherProgram()).path());
    }
    void TearDown() override {
        Toast::closeToastCallback();
        QFile::remove(start_process::launcherProgram());
    }

    // Wraps the reply as a scenario with one entry, so it passes through the scenario parser and
    // may use its fields, such as delayMs.
    void respond(const std::string& method, const std::string& json) {
        const auto scenario = devserver::gateway::parseScenario("{\"" + method + "\": " + json + "}");
        server->setResponse(method, scenario.at(method));
    }

    // A failed ASSERT here returns from this helper only; the calling test carries on.
    void showDetail() {
        MainPageStore& store = view::mainPageStore();
        auto entry = freshPageData(PageEnum::gameDetail);
        entry->gameId = "game-7";
        entry->status = "PUBLISHED";
        store.switchToPage(entry);
        window = std::make_unique<Navigator>(new QWidget);
        window->resize(1160, 760);
        GameDetailContext context{QStringLiteral("https://www-int.zorvan.example"), [this](QWidget* inside) {
                                      ++minimized;
                                      engine::window_ops::minimize(*inside->window());
                                  }};
        // The page is a child of the window's content and is deleted with it, so this pointer
        // holds only until the window is reset. It fills the width right of 180: 180 + 980 = 1160.
        view = new GameDetailView(store, context, window->content());
        view->setGeometry(180, 0, 980, 760);
        window->show();
        // Leaving the loading state may also mean failure, so the next line checks which outcome
        // it was.
        ASSERT_TRUE(test_wait::until([this] { return view->state() != GameDetailView::State::loading; }));
        ASSERT_EQ(view->state(), GameDetailView::State::loaded);
        ASSERT_TRUE(widget_probe::deliverPosted());
    }

    QString toastText() const { return toast_probe::text(toast_probe::Seen::shown); }

    std::unique_ptr<Navigator> window;
    GameDetailView* view = nullptr;
    int minimized = 0;
};

TEST_F(PlayStartTest, AGamePlayerThatCannotRunIsToldAndPlayWorksAgain) {
    const struct {
        const char* name;
        const char* program; // the installed file's content; none: nothing installed
    } cases[] = {
        {"missing", nullptr},
        {"not a program", "this is not a program\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(start_process::launcherProgram());
        if (c.program != nullptr) {
            test_env::writeFile(start_process::launcherProgram(), c.program);
        }
        minimized = 0;
        showDetail();
        InnerProfileView* profile = view->mainView()->profile();
        // The second round uses the same page, which shows that the first failure left Play
        // usable.
        for (int attempt = 0; attempt < 2; ++attempt) {
            SCOPED_TRACE(attempt);
            // Both rounds expect the same text, so a toast left from the first would satisfy the
            // second.
            Toast::closeToastCallback();
            // The token takes a moment; the user minimises the window meanwhile.
            respond("RequestToken", R"({"reply": {"token": "player-token"}, "delayMs": 200})");
            widget_probe::click(*profile->playButton());
            // The delayed token keeps the attempt pending here. Without this check the wait for
            // "not busy" could pass before anything had started.
            ASSERT_TRUE(profile->busy());
            engine::window_ops::minimize(*window);
            ASSERT_TRUE(test_wait::until([&] { return !profile->busy(); }));
            EXPECT_EQ(toastText(), "Launcher did not start correctly, please try again.");
            EXPECT_FALSE(window->isMinimized());
            // The minimise above bypasses the page's callback, so zero means the page never asked
            // for one itself.
            EXPECT_EQ(minimized, 0);
            EXPECT_FALSE(view::mainPageStore().launcherRunning.get());
            EXPECT_FALSE(view::mainPageStore().launcherStarting());
        }
        EXPECT_TRUE(gateway_test::logText().contains("start launcher failed: cannot start ZorvanLauncher"));
        window.reset();
    }
}

} // namespace
