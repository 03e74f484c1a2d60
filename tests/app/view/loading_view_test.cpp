// The first screen against the development gateway: the manifest with its error dialog and
// retry, the update decision and the fall-back to the sign-in screen.
#include "app/view/loading_view/loading_error_alert.h"
#include "app/view/loading_view/loading_view.h"
#include "app/view/main_view/store/main_page_store.h"
#include "app/view/main_view/widgets/navigator.h"
#include "tests/app/view/account_fixture.h"
#include "tests/app/widgets/widget_test_support.h"

#include <QLabel>
#include <atomic>

namespace {

using account_test::waitUntil;
using devserver::gateway::failure;

// Runs the loading screen from its manifest request to the screen that follows: sign-in, update or
// main. surroundings() replaces the counting of files and the update plan with short coroutines,
// while the manifest request and the error dialog stay real, so failManifest can drive the retry
// through the server. Nothing in the tests tells the screen to start, so the failures or a
// remembered session are prepared before it is created. global.current shows the outcome; counted
// calls, dialogs and events show which steps led there.
class LoadingViewTest : public account_test::AccountStoreTest {
protected:
    void SetUp() override {
        AccountStoreTest::SetUp();
        server->setResponse("GetDesktopVersion", devserver::gateway::reply(GetDesktopVersionReply()));
    }

    // Fails the first `failures` manifest requests, then leaves them to the scenario.
    void failManifest(int failures) {
        // The handler outlives this function, so the counter is on the heap, and copies of the
        // handler share it. It is atomic because requests may be answered on another thread.
        auto left = std::make_shared<std::atomic<int>>(failures);
        server->setHandler(
            [this, left](const std::string& method,
                         const std::string& request) -> std::optional<devserver::gateway::Response> {
                // The name is tested first, so other calls do not use up failures. With 2, the old
                // values 2 and 1 fail and 0 passes; later values are negative and pass too.
                if (method == "GetDesktopVersion" && (*left)-- > 0) {
                    return failure(grpc::StatusCode::UNAVAILABLE, "down");
                }
                // Other methods still reach the account, so the session checks after the manifest
                // get their normal answers.
                return account.answer(method, request);
            });
    }

    // The callbacks refer to the fixture, so a screen built with them must not outlive it.
    LoadingView::Surroundings surroundings(bool needUpdate) {
        LoadingView::Surroundings given;
        given.loadUpdatingInfo = [] {
            return view::mainPageStore().loadUpdatingInfo();
        };
        // Must agree with the three fileHashed calls below, or the counter would not end at 3/3.
        given.calculateTotalFiles = []() -> QCoro::Task<int> {
            co_return 3;
        };
        // needUpdate is stored in the lambda and not in the coroutine's frame. The body reads it
        // without suspending first; a co_await added before that would require the lambda to stay
        // alive.
        given.planUpdate = [needUpdate](LoadingView::Manifest,
                                        std::function<void()> fileHashed) -> QCoro::Task<bool> {
            for (int i = 0; i < 3; ++i) {
                fileHashed();
            }
            co_return needUpdate;
        };
        // Counts the dialog, then opens the real one, so its retry button leads back to the
        // screen.
        given.showLoadingErrorAlert = [this](QWidget* screen, std::function<void()> onRetry) {
            ++dialogsShown;
            loading_error_alert::showLoadingErrorAlert(screen, std::move(onRetry));
        };
        return given;
    }

    // Takes the bare method name; the server records it with its service, as in
    // "/Gateway/CheckToken".
    int callsOf(const std::string& method) {
        int count = 0;
        for (const auto& call : server->calls()) {
            count += call.method == "/Gateway/" + method ? 1 : 0;
        }
        return count;
    }

    QList<QWidget*> openDialogs(Navigator& navigator) {
        QList<QWidget*> dialogs;
        for (QWidget* entry : navigator.entries()) {
            // The entries also hold widgets that are not dialogs; for those the cast gives null
            // and they are skipped.
            if (auto* route = qobject_cast<DialogRoute*>(entry); route && route->isVisible()) {
                dialogs.append(route->panel());
            }
        }
        return dialogs;
    }

    // Counts dialogs opened so far, whereas openDialogs lists those visible now.
    int dialogsShown = 0;
};

TEST_F(LoadingViewTest, TwoFailedManifestsGiveTwoDialogsInTurnThenTheThirdAttemptGoesOn) {
    failManifest(2);
    auto* screen = new LoadingView(*store, global, surroundings(false));
    Navigator navigator(screen);
    navigator.resize(600, 500);
    widget_test::showActive(navigator);
    EXPECT_EQ(screen->counterText(), "Building the ZORVAN universe... 0/3");

    for (int attempt = 1; attempt <= 2; ++attempt) {
        // Both conditions are needed: the count rules out the dialog of the previous attempt, and
        // the size shows that the old one has gone.
        ASSERT_TRUE(waitUntil([&] { return openDialogs(navigator).size() == 1 && dialogsShown == attempt; }))
            << "attempt " << attempt;
        QWidget* dialog = openDialogs(navigator).first();
        EXPECT_EQ(dialog->size(), QSize(456, 195));
        EXPECT_EQ(dialog->findChild<QLabel*>("title")->text(), "Initialization Error");
        EXPECT_EQ(dialog->findChild<QLabel*>("message")->text(),
                  "An error occurred while updating the desktop, Please make sure your network connection is "
                  "active and retry.");
        QTest::mouseClick(dialog->findChild<QWidget*>("retry"), Qt::LeftButton);
    }
    // No session was stored, so the successful third attempt ends at the sign-in screen.
    ASSERT_TRUE(waitUntil([&] { return global.current.get() == Current::account; }));
    EXPECT_EQ(dialogsShown, 2);
    EXPECT_TRUE(openDialogs(navigator).isEmpty());
    EXPECT_EQ(callsOf("GetDesktopVersion"), 3);
    EXPECT_EQ(screen->counterText(), "Building the ZORVAN universe... 3/3");
    const auto launch = events("desktop_launch");
    // The retries must not repeat the launch event.
    ASSERT_EQ(launch.size(), 1);
    EXPECT_EQ(launch.first().parameter("ep.login_status"), "false");
}

TEST_F(LoadingViewTest, LogoAndLetteringAreCentredAndTheCounterSitsFortyAboveTheFoot) {
    auto* screen = new LoadingView(*store, global, surroundings(false));
    Navigator navigator(screen);
    navigator.resize(600, 500);
    widget_test::showActive(navigator);
    const auto* logo = screen->findChild<QWidget*>("logo");
    const auto* lettering = screen->findChild<QLabel*>("logoText");
    const auto* counter = screen->findChild<QLabel*>("counter");
    ASSERT_TRUE(logo && lettering && counter);
    // Positions are mapped to the screen because the widgets may sit inside other containers.
    const int top = logo->mapTo(screen, QPoint()).y();
    const int bottom = lettering->mapTo(screen, QPoint()).y() + lettering->height();
    EXPECT_GT(lettering->height(), 0);
    EXPECT_EQ(lettering->mapTo(screen, QPoint()).y() - (top + logo->height()), 20);
    // An odd remainder cannot be split evenly: a block 201 high on a screen of 500 leaves 299,
    // which gives 149 above and 150 below.
    EXPECT_LE(std::abs(top - (screen->height() - bottom)), 1)
        << "centred vertically: " << top << " above, " << screen->height() - bottom << " below";
    EXPECT_EQ(counter->mapTo(screen, QPoint()).y() + counter->height(), screen->height() - 40);
    EXPECT_EQ(counter->width(), screen->width());
    EXPECT_TRUE(counter->alignment() & Qt::AlignHCenter);
    // Lets the loading run to its end before the screen is destroyed.
    ASSERT_TRUE(waitUntil([&] { return global.current.get() == Current::account; }));
}

TEST_F(LoadingViewTest, AnUpdateGoesToTheUpdateScreenWithoutTouchingTheSession) {
    // With a session stored, the zero calls below show that the update decision came first, and
    // not merely that there was nothing to check.
    await_task::result(session::persistSession(QString::fromStdString(account.userId),
                                               QString::fromStdString(account.accessToken)));
    auto* screen = new LoadingView(*store, global, surroundings(true));
    Navigator navigator(screen);
    navigator.show();
    ASSERT_TRUE(waitUntil([&] { return global.current.get() == Current::update; }));
    EXPECT_EQ(callsOf("CheckToken"), 0);
    EXPECT_EQ(callsOf("GetUser"), 0);
}

TEST_F(LoadingViewTest, ARememberedSessionOpensTheMainScreen) {
    await_task::result(session::persistSession(QString::fromStdString(account.userId),
                                               QString::fromStdString(account.accessToken)));
    auto* screen = new LoadingView(*store, global, surroundings(false));
    Navigator navigator(screen);
    navigator.show();
    ASSERT_TRUE(waitUntil([&] { return global.current.get() == Current::main; }));
    EXPECT_EQ(global.accessToken.get(), QString::fromStdString(account.accessToken));
    const auto launch = events("desktop_launch");
    ASSERT_EQ(launch.size(), 1);
    EXPECT_EQ(launch.first().parameter("ep.login_status"), "true");
}

} // namespace
