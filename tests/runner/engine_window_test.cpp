#include "runner/concomitance_plugin.h"
#include "runner/copy_data_event.h"
#include "runner/engine_window.h"
#include "tests/platform/engine/engine_test_support.h"
#include "tests/runner/app_icon_probe.h"
#include "tests/support/test_env.h"

#include <QLabel>
#include <QLibrary>
#include <QLineEdit>
#include <gtest/gtest.h>

using engine::AppContext;
using engine::EngineView;
using engine::MethodResponse;

namespace {

// Gives each project an asset folder of its own; a test passes another module path to make the
// start fail.
engine::EngineProject testProject(const QString& modulePath = QStringLiteral(RUNNER_TEST_APP_PATH)) {
    return {test_env::freshDir("engine_assets"), modulePath, {}};
}

// The context the engine gave the stand-in application module.
AppContext& appContext() {
    QLibrary module(QStringLiteral(RUNNER_TEST_APP_PATH));
    const auto contextOf = reinterpret_cast<AppContext* (*)()>(module.resolve("runner_test_app_context"));
    return *contextOf();
}

// Counts the font changes a widget is told of.
class FontChangeCounter : public QObject {
public:
    int count = 0;

protected:
    // Returns false so that the watched widget still handles the event itself.
    bool eventFilter(QObject*, QEvent* event) override {
        count += event->type() == QEvent::FontChange ? 1 : 0;
        return false;
    }
};

class EngineWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Must come before create(), which makes the window these settings are for; constructing
        // the EngineWindow member earlier does not yet make one.
        engine::WindowFrame::configure({.customFrame = true, .hiddenAtStartup = true});
        ASSERT_TRUE(window.create("Zorvan", QPoint(10, 10), QSize(1280, 720)));
        view = window.window()->findChild<EngineView*>(EngineView::kObjectName);
        ASSERT_NE(view, nullptr);
    }

    // The application's "listen_next_deeplink", with its answer kept for the test.
    std::shared_ptr<std::optional<MethodResponse>> listenFromApplication() {
        auto answer = std::make_shared<std::optional<MethodResponse>>();
        engine::MethodChannel(appContext().messenger(), DeepLinkChannel::kName)
            .invokeMethod(DeepLinkChannel::kListenMethod, {},
                          [answer](MethodResponse response) { *answer = response; });
        EXPECT_TRUE(engine_test::roundTrip(appContext().messenger()));
        return answer;
    }

    EngineWindow window{testProject()};
    // Turns null by itself when the view is deleted, so a test can check after closing that the
    // view is gone.
    QPointer<EngineView> view;
};

} // namespace

TEST_F(EngineWindowTest, CreatedHiddenAtItsLogicalGeometryWithTheEngineViewFillingIt) {
    QWidget* main = window.window();
    EXPECT_EQ(main->objectName(), "ENGINE_RUNNER_WIN32_WINDOW");
    EXPECT_EQ(main->windowTitle(), "Zorvan");
    EXPECT_EQ(main->geometry(), QRect(10, 10, 1280, 720));
    EXPECT_TRUE(main->windowFlags().testFlag(Qt::FramelessWindowHint));
    EXPECT_EQ(view->parentWidget(), main);
    EXPECT_EQ(view->geometry(), QRect(0, 0, 1280, 720));
    ASSERT_NE(view->rootWidget(), nullptr);
    EXPECT_EQ(view->rootWidget()->objectName(), "RunnerTestAppRoot");

    // Waiting until the frame is ready gives the start-up time to finish, so the check below would
    // catch a window that showed itself on the way.
    EXPECT_TRUE(test_wait::until([] { return appContext().windowFrame().isReady(); }));
    EXPECT_FALSE(main->isVisible()) << "only the application shows the window";
    appContext().windowFrame().show();
    EXPECT_TRUE(main->isVisible());
}

TEST_F(EngineWindowTest, ViewKeepsFillingTheWindowAndTakesTheFocusOnActivation) {
    QWidget* main = window.window();
    main->show();
    main->resize(900, 640);
    EXPECT_EQ(view->geometry(), QRect(0, 0, 900, 640));

    // Takes the focus away from the view first; otherwise the last check could pass without the
    // activation having done anything.
    auto* other = new QLineEdit(main);
    other->show();
    other->setFocus();
    ASSERT_EQ(main->focusWidget(), other);
    // Sent by hand, so the test does not depend on the desktop really activating the window.
    QEvent activation(QEvent::WindowActivate);
    QCoreApplication::sendEvent(main, &activation);
    EXPECT_EQ(main->focusWidget(), view);
}

TEST_F(EngineWindowTest, EventsADelegateConsumesNeverReachTheWindow) {
    engine::PluginRegistrar& registrar = window.engine()->registrarForPlugin("TestDelegate");
    registrar.registerTopLevelEventDelegate(
        [](QWidget&, QEvent& event) { return event.type() == QEvent::Resize; });
    // Shown first because Qt holds back the resize event of a hidden widget until it is shown. The
    // window does become 700 x 500, but the delegate consumes the event, so the view keeps its
    // 1280 x 720.
    window.window()->show();
    window.window()->resize(700, 500);
    EXPECT_EQ(view->geometry(), QRect(0, 0, 1280, 720));
}

TEST_F(EngineWindowTest, HandedOverRecordsReachTheApplicationThroughTheDeepLinkDelegate) {
    const auto listen = listenFromApplication();
    EXPECT_FALSE(listen->has_value());

    // Same kind of text under tag 1 instead of 0, so only the tag can be the reason it is ignored.
    CopyDataEvent otherTag(CopyDataRecord{1, copy_data::fromArgument("zorvan://vesprin/game/x").data});
    QCoreApplication::sendEvent(window.window(), &otherTag);
    // Without this round trip, a link wrongly passed on could still be under way when the answer
    // is checked.
    ASSERT_TRUE(engine_test::roundTrip(appContext().messenger()));
    EXPECT_FALSE(listen->has_value());

    CopyDataEvent handedOver(copy_data::fromArgument("zorvan://vesprin/game/abc"));
    QCoreApplication::sendEvent(window.window(), &handedOver);
    // The listen held since the start of the test gets this link, so the ignored record neither
    // answered it nor used it up.
    ASSERT_TRUE(test_wait::until([&] { return listen->has_value(); }));
    EXPECT_EQ((*listen)->value(), engine::EncodableValue("zorvan://vesprin/game/abc"));
}

TEST_F(EngineWindowTest, SystemFontChangesAreForwardedToTheEngine) {
    FontChangeCounter counter;
    view->rootWidget()->installEventFilter(&counter);
    QEvent fontChange(QEvent::ApplicationFontChange);
    QCoreApplication::sendEvent(window.window(), &fontChange);
    // At least one, since a single system font change may reach the widget as several font change
    // events.
    EXPECT_GE(counter.count, 1);
}

TEST_F(EngineWindowTest, ClosingShutsTheEngineDownBeforeTheLoopGoesOn) {
    window.window()->close();
    // The window is gone as soon as close() returns, while the engine may need the event loop to
    // go, hence the wait that follows.
    EXPECT_EQ(window.window(), nullptr);
    ASSERT_TRUE(test_wait::until([&] { return window.engine() == nullptr; }));
    EXPECT_TRUE(view.isNull());
}

TEST_F(EngineWindowTest, ClosingWhileAListenIsHeldAnswersItWithNull) {
    const auto listen = listenFromApplication();
    ASSERT_FALSE(listen->has_value());

    window.window()->close();

    ASSERT_TRUE(test_wait::until([&] { return listen->has_value(); }));
    EXPECT_EQ((*listen)->kind(), MethodResponse::Kind::success);
    EXPECT_TRUE((*listen)->value().isNull());
    // Checked without a further wait: by the time the held listen has its null answer and the loop
    // returns, the engine has to be gone.
    EXPECT_EQ(window.engine(), nullptr);
}

TEST_F(EngineWindowTest, RaisingNeverShowsAWindowTheApplicationHasNotShown) {
    window.raiseIfShown();
    EXPECT_FALSE(window.window()->isVisible());
}

TEST(EngineWindow, FailsWhenTheApplicationModuleCannotStart) {
    // A failed start leaves the top-level window in place but without engine or view, so callers
    // must go by the result of create() and not by window() being set.
    EngineWindow window(testProject(test_env::home() + "/no-such-app.so"));
    EXPECT_FALSE(window.create("Zorvan", QPoint(10, 10), QSize(1280, 720)));
    EXPECT_EQ(window.engine(), nullptr);
    ASSERT_NE(window.window(), nullptr);
    EXPECT_EQ(window.window()->findChild<EngineView*>(), nullptr);
}

// The icon is decoded before the first frame, by the built-in decoder: no image plug-in is loaded
// for it. Plug-ins stay mapped, so the window is made in a new process.
TEST(EngineWindowIconTest, DecodedWithoutLoadingImagePlugins) {
    test_env::inOwnProcess([] {
        // The baseline: if a plug-in were mapped before the window exists, the same check after
        // create() would say nothing about the icon.
        ASSERT_EQ(test_env::mappedFilesFrom("/imageformats/"), QStringList());
        engine::WindowFrame::configure({.customFrame = true, .hiddenAtStartup = true});
        EngineWindow window{testProject()};
        ASSERT_TRUE(window.create("Zorvan", QPoint(10, 10), QSize(1280, 720)));
        EXPECT_EQ(window.window()->windowIcon().availableSizes().size(), 3);
        EXPECT_EQ(test_env::mappedFilesFrom("/imageformats/"), QStringList());
        window.destroy();
    });
}

TEST_F(EngineWindowTest, CarriesTheLogoIconAtEachDrawnSize) {
    const QIcon icon = window.window()->windowIcon();
    for (const int side : {48, 128, 256}) {
        // QIcon can scale a larger picture down to the size asked for, so the picture alone would
        // not prove that this size was drawn.
        EXPECT_TRUE(icon.availableSizes().contains(QSize(side, side))) << side;
        // The pixel ratio of 1.0 keeps the image at exactly side x side pixels, which the probes
        // rely on: at 48, the one at (0.5, 0.12) reads pixel (24, 5).
        app_icon_probe::expectLogoPicture(icon.pixmap(QSize(side, side), 1.0).toImage(), side);
    }
}
