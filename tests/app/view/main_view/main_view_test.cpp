// The main screen: pages by the store's page, rebuild rules, window set-up, navigation and dialogs.
#include "app/global/store/global_store.h"
#include "app/utils/package_info.h"
#include "app/utils/path.h"
#include "app/view/main_view/main_view.h"
#include "app/view/main_view/nav_left.h"
#include "app/view/main_view/store/main_page_store.h"
#include "app/view/main_view/widgets/alerts.h"
#include "app/view/main_view/widgets/navigator.h"
#include "app/view/main_view/widgets/toast.h"
#include "platform/engine/window_frame.h"
#include "tests/app/view/main_view/widget_probe.h"
#include "tests/support/global_stores.h"
#include "tests/support/wait_until.h"

#include <QLabel>
#include <QTest>
#include <gtest/gtest.h>

using namespace widget_probe;

namespace {

// Gives each test a new signed-in user and empty navigation hooks, since the global store and the
// hooks outlive a single test.
class MainViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp keeps the test body from running, so no test goes on without
        // its paths.
        ASSERT_TRUE(path::initialize());
        package_info::initPackageInfo();
        auto user = std::make_shared<User>();
        user->set_id("dev-user");
        user->set_username("developer");
        user->set_nickname("Developer");
        app::globalStore().currentUser.set(user);
        view::navLeftHooks() = {};
    }
    // Tests install hooks that capture their own locals by reference. Those are gone once the body
    // returns, so the hooks must not stay behind.
    void TearDown() override { view::navLeftHooks() = {}; }

    // A main view in a navigator, as the root view holds it.
    std::unique_ptr<Navigator> mainScreen(MainPageStore& store) {
        // No window frame is passed, so the tests choose the size themselves.
        auto screen = std::make_unique<Navigator>(new MainView(store, nullptr));
        screen->resize(1160, 760);
        screen->show();
        QCoreApplication::processEvents();
        return screen;
    }
    // Gives null if the navigator's content is not a MainView.
    static MainView* viewOf(Navigator& screen) { return qobject_cast<MainView*>(screen.content()); }
    // Lets widgets deleted later go.
    static void settle() { ASSERT_TRUE(deliverPosted()); }
    // The tabs share one object name, so the label is matched through the accessible name. Hidden
    // tabs are passed over, and null means that no visible one matches.
    static QWidget* menuTab(QWidget& root, const QString& label) {
        for (QWidget* tab : root.findChildren<QWidget*>("MenuTab")) {
            if (tab->accessibleName() == label && tab->isVisible()) {
                return tab;
            }
        }
        return nullptr;
    }
    static QWidget* innerTab(Navigator& screen, const QString& label) {
        for (QWidget* tab : screen.findChildren<QWidget*>("InnerTab")) {
            if (tab->accessibleName() == label) {
                return tab;
            }
        }
        return nullptr;
    }
    // Looked up again on each use, because a rebuilt page brings its own navigation and an older
    // pointer may be gone by then.
    static NavLeft* nav(Navigator& screen) { return viewOf(screen)->page()->findChild<NavLeft*>(); }
};

TEST_F(MainViewTest, EveryPageHasItsViewAndOnlyMySpacesAndTheDetailStartAnewOnEachWrite) {
    const struct {
        PageEnum page;
        const char* view;
        // Whether writing the page that is already shown builds its view once more.
        bool freshOnSameWrite;
    } cases[] = {
        {PageEnum::mySpace, "MyProjectView", true},     {PageEnum::template_, "TemplateView", false},
        {PageEnum::play, "ExploreView", false},         {PageEnum::gameDetail, "GameDetailView", true},
        {PageEnum::space, "SpaceView", false},          {PageEnum::profile, "ProfileView", false},
        {PageEnum::otherProfile, "ProfileView", false}, {PageEnum::tutorial, "TutorialView", false},
    };
    MainPageStore store;
    auto screen = mainScreen(store);
    MainView* view = viewOf(*screen);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.view);
        store.switchTo(c.page);
        settle();
        ASSERT_NE(view->page(), nullptr);
        EXPECT_EQ(view->page()->objectName(), c.view);
        const int builds = view->buildCount();
        // Writes the value the cell already holds, straight into the cell and not through
        // switchTo. An ordinary page must ignore it, while a page marked fresh must be built
        // again.
        store.page.set(c.page);
        settle();
        EXPECT_EQ(view->buildCount(), builds + (c.freshOnSameWrite ? 1 : 0));
    }
    // One's own profile and another user's are different pages.
    store.switchTo(PageEnum::profile);
    // Both profiles have the object name ProfileView, so only the build count can tell that the
    // page was replaced.
    const int builds = view->buildCount();
    store.switchTo(PageEnum::otherProfile);
    EXPECT_EQ(view->buildCount(), builds + 1);
}

TEST_F(MainViewTest, AShareLinkPassesThroughItsTransitPageToANewDetailPage) {
    MainPageStore store;
    auto screen = mainScreen(store);
    store.switchTo(PageEnum::play);
    // The share key travels in the gameId field, and the DRAFT status goes along with it.
    auto link = freshPageData(PageEnum::shareGame);
    link->gameId = "share-key-1";
    link->status = "DRAFT";
    store.switchToPage(link);
    settle();
    EXPECT_EQ(observable::untracked([&] { return store.page.get(); }), PageEnum::gameDetail);
    EXPECT_EQ(viewOf(*screen)->page()->objectName(), "GameDetailView");
    // The same data object must arrive at the detail page, so what the link carried is still there
    // after the transit page.
    EXPECT_EQ(store.pageData(), link);
    // From one detail page to another through a second link: a new detail page again.
    const int builds = viewOf(*screen)->buildCount();
    store.switchToPage(link);
    settle();
    // One build for the transit page and one for the new detail page. A count of 0 or 1 would mean
    // that the old detail page stayed or that a step was left out.
    EXPECT_EQ(viewOf(*screen)->buildCount(), builds + 2);
    EXPECT_EQ(viewOf(*screen)->page()->objectName(), "GameDetailView");
}

TEST_F(MainViewTest, RegisteredPagesReplaceTheEmptyFrame) {
    // The factory returns a page without a parent, and the view shows it in place of the built-in
    // one.
    main_view_pages::registerPage(PageEnum::tutorial, [](MainPageStore&) {
        auto* page = new QWidget;
        page->setObjectName("RegisteredTutorial");
        return page;
    });
    MainPageStore store;
    auto screen = mainScreen(store);
    store.switchTo(PageEnum::tutorial);
    EXPECT_EQ(viewOf(*screen)->page()->objectName(), "RegisteredTutorial");
    // The registration outlasts this test's store and view, so it is undone with an empty factory.
    // Otherwise a test that expects TutorialView would find this page instead.
    main_view_pages::registerPage(PageEnum::tutorial, {});
}

TEST_F(MainViewTest, SizesTheWindowOnceItsFirstFrameIsDrawn) {
    QWidget window;
    window.resize(600, 500);
    // The frame is given the inner widget, but the sizes checked below are those of the window
    // around it.
    auto* engineView = new QWidget(&window);
    engine::WindowFrame frame(*engineView);
    MainPageStore store;
    MainView view(store, &frame);
    // Building the view must not resize the window yet; that waits for the first frame.
    EXPECT_EQ(window.size(), QSize(600, 500));
    frame.markFirstFrameDrawn();
    // Waits for the window to show instead of checking at once, as that need not happen within the
    // call above.
    EXPECT_TRUE(test_wait::until([&] { return window.isVisible(); }));
    EXPECT_EQ(window.size(), QSize(1160, 760));
    EXPECT_EQ(window.minimumSize(), QSize(1160, 760));
}

TEST_F(MainViewTest, NavigationShowsTheSelectedEntryAndOnlyOtherEntriesSwitch) {
    MainPageStore store;
    auto screen = mainScreen(store);
    store.switchTo(PageEnum::play);
    settle();
    // The PLAY pill is the darker 0xFF141517 on the navigation's 0xFF212326.
    QWidget* play = menuTab(*screen, "PLAY");
    ASSERT_NE(play, nullptr);
    // The point is given in the tab's coordinates and mapped to the screen's, because the picture
    // is taken of the whole screen. The same spot on CREATE serves as the unselected comparison.
    const QPoint pillProbe = play->mapTo(screen.get(), QPoint(150, 26));
    const QPoint createProbe = menuTab(*screen, "CREATE")->mapTo(screen.get(), QPoint(150, 26));
    const QImage image = picture(*screen);
    EXPECT_TRUE(near(image.pixel(pillProbe), 0xFF141517, 0));
    EXPECT_TRUE(near(image.pixel(createProbe), 0xFF212326, 0));
    // One pixel of frame border and a margin of 10.
    EXPECT_EQ(play->mapTo(screen.get(), QPoint(0, 0)).x(), 1 + 10);

    const int builds = viewOf(*screen)->buildCount();
    click(*play);
    settle();
    EXPECT_EQ(viewOf(*screen)->buildCount(), builds);

    store.switchToPage(freshPageData(PageEnum::gameDetail));
    settle();
    // The detail page also shows a PLAY entry, but there it must lead back to the list, and the
    // history must be empty afterwards. The tab is looked up again because the page was rebuilt.
    click(*menuTab(*screen, "PLAY"));
    settle();
    EXPECT_EQ(observable::untracked([&] { return store.page.get(); }), PageEnum::play);
    EXPECT_TRUE(store.history().isEmpty());
}

TEST_F(MainViewTest, UserBlockShowsTheNameThePresenceAndTogglesTheMenu) {
    const struct {
        std::string nickname;
        QString shown;
    } names[] = {{"Developer", "Developer"}, {"", "developer"}};
    // An empty nickname falls back to the username. The user object is changed in place, so each
    // round builds a new navigation to read it.
    for (const auto& n : names) {
        app::globalStore().currentUser.get()->set_nickname(n.nickname);
        NavLeft nav(Menu::Create);
        EXPECT_EQ(nav.findChild<QLabel*>("UserName")->text(), n.shown);
    }
    // Sixty wide letters cannot fit, so the label must be shortened with an ellipsis to at most
    // 115 pixels.
    app::globalStore().currentUser.get()->set_nickname(std::string(60, 'W'));
    NavLeft longName(Menu::Create);
    auto* label = longName.findChild<QLabel*>("UserName");
    EXPECT_TRUE(label->text().endsWith(QChar(0x2026)));
    EXPECT_LE(label->fontMetrics().horizontalAdvance(label->text()), 115);

    // Declared before the screen, so it is destroyed after the navigation that reads it through
    // the hook.
    observable::Cell<Wemble::UserStateType> presence("test.presence", Wemble::UserStateTypeOnline);
    // Reads the cell inside the hook, so a later write to the cell can reach the dot without a new
    // page.
    view::navLeftHooks().ownPresenceOnline = [&] {
        return presence.get() == Wemble::UserStateTypeOnline;
    };
    MainPageStore store;
    auto screen = mainScreen(store);
    QWidget* dot = nav(*screen)->findChild<QWidget*>("PresenceDot");
    ASSERT_NE(dot, nullptr);
    // Finds the dot afresh for each picture, so the check holds even if the navigation was rebuilt
    // in between.
    const auto dotColour = [&] {
        QWidget* current = nav(*screen)->findChild<QWidget*>("PresenceDot");
        return picture(*screen).pixel(current->mapTo(screen.get(), QPoint(7, 7)));
    };
    EXPECT_TRUE(near(dotColour(), 0xFF00E3AB, 2));
    // Every state in this list, Away and Busy included, gives the same grey; the accent green is
    // for Online.
    for (const auto state : {Wemble::UserStateTypeAway, Wemble::UserStateTypeBusy,
                             Wemble::UserStateTypeInvisible, Wemble::UserStateTypeOffLine}) {
        presence.set(state);
        EXPECT_TRUE(near(dotColour(), 0xFFA1A1A2, 2)) << state;
    }

    QWidget* block = nav(*screen)->findChild<QWidget*>("UserBlock");
    click(*block);
    ASSERT_TRUE(nav(*screen)->popupOpen());
    // The menu opens 60 to the right of and 60 above the block's top left corner, in the screen's
    // coordinates.
    EXPECT_EQ(nav(*screen)->popup()->geometry().topLeft(), block->mapTo(screen.get(), QPoint(60, -60)));
    // The avatar shows as selected while the menu is open: its border turns to the accent.
    QWidget* avatar = nav(*screen)->findChild<QWidget*>("AvatarView");
    // This is a point on the avatar's top edge. The wide tolerance leaves room for a smoothed
    // border pixel.
    EXPECT_TRUE(near(picture(*screen).pixel(avatar->mapTo(screen.get(), QPoint(21, 0))), 0xFFFFC200, 60));
    click(*block);
    EXPECT_FALSE(nav(*screen)->popupOpen());
}

TEST_F(MainViewTest, UserProfileOpensTheOwnProfileUnlessItIsShown) {
    MainPageStore store;
    auto screen = mainScreen(store);
    click(*nav(*screen)->findChild<QWidget*>("UserBlock"));
    click(*innerTab(*screen, "User Profile"));
    settle();
    EXPECT_EQ(observable::untracked([&] { return store.page.get(); }), PageEnum::profile);
    // Compares pointers, so the profile page must receive the signed-in user object itself.
    EXPECT_EQ(store.pageData()->user,
              observable::untracked([] { return app::globalStore().currentUser.get(); }));
    EXPECT_EQ(store.history().length(), 1);

    // The second round asks for the page already shown: the menu still closes, but the history
    // must not grow beyond 1.
    click(*nav(*screen)->findChild<QWidget*>("UserBlock"));
    click(*innerTab(*screen, "User Profile"));
    settle();
    EXPECT_EQ(store.history().length(), 1);
    EXPECT_FALSE(nav(*screen)->popupOpen());
}

TEST_F(MainViewTest, FeedbackTurnsTheWebViewsInputOffOnlyOnTheTutorial) {
    // Keeps the order of the hook calls as well as their number.
    QStringList calls;
    view::navLeftHooks().disableWebViewEvents = [&] {
        calls << "disable";
    };
    view::navLeftHooks().showFeedback = [&](QWidget*) {
        calls << "feedback";
    };
    MainPageStore store;
    auto screen = mainScreen(store);
    for (const PageEnum page : {PageEnum::mySpace, PageEnum::tutorial}) {
        store.switchTo(page);
        // The pointer is really the address of the local list, so code run here may test or pass
        // it on but must not use it as a controller. The empty deleter keeps shared_ptr from
        // deleting the list. It is set for both pages, which leaves the page as the only
        // difference.
        store.controller.set(std::shared_ptr<chromium::ChromiumController>(
            reinterpret_cast<chromium::ChromiumController*>(&calls), [](chromium::ChromiumController*) {}));
        settle();
        click(*nav(*screen)->findChild<QWidget*>("UserBlock"));
        click(*innerTab(*screen, "Feedback"));
        settle();
    }
    // My spaces gives "feedback" alone. On the tutorial the web view's input is turned off before
    // the feedback opens.
    EXPECT_EQ(calls, QStringList({"feedback", "disable", "feedback"}));
}

TEST_F(MainViewTest, LogOutClosesTheDialogFirstThenSignsOutAndReturnsToMySpaces) {
    MainPageStore store;
    auto screen = mainScreen(store);
    store.switchTo(PageEnum::play);
    // Set beforehand so that the reset to false at the end can be seen.
    store.publishing.set(true);
    settle();
    // The value -1 stands for a hook that was never called, which the 0 expected below also rules
    // out.
    int dialogsAtLogout = -1;
    // Counts the dialogs still showing at the moment of signing out. Hidden routes are left out,
    // as one may be closed already but not yet deleted.
    view::navLeftHooks().startLogout = [&] {
        const QList<DialogRoute*> routes = screen->findChildren<DialogRoute*>();
        dialogsAtLogout = static_cast<int>(std::count_if(
            routes.begin(), routes.end(), [](DialogRoute* route) { return !route->isHidden(); }));
    };
    click(*nav(*screen)->findChild<QWidget*>("UserBlock"));
    click(*innerTab(*screen, "Log Out"));
    settle();
    auto* dialog = screen->findChild<LogoutAlert*>();
    ASSERT_NE(dialog, nullptr);
    // Clicking beside the dialog changes nothing.
    click(*dialog->parentWidget(), QPoint(5, 5));
    settle();
    ASSERT_NE(screen->findChild<LogoutAlert*>(), nullptr);
    auto* confirm = dialog->findChild<QWidget*>("ConfirmButton");
    click(*confirm);
    settle();
    EXPECT_EQ(dialogsAtLogout, 0);
    // After settling the dialog must be deleted, not merely hidden.
    EXPECT_EQ(screen->findChild<LogoutAlert*>(), nullptr);
    EXPECT_EQ(observable::untracked([&] { return store.page.get(); }), PageEnum::mySpace);
    EXPECT_FALSE(observable::untracked([&] { return store.publishing.get(); }));
}

TEST_F(MainViewTest, AToastShowsOverThePageInsideTheMainWindow) {
    MainPageStore store;
    auto screen = mainScreen(store);
    Toast::toast(viewOf(*screen)->page(), "Studio is running.", NotificationType::warning, 200);
    const QImage image = picture(*screen);
    // The point is half way across the 1160 wide screen and near its top, where the toast's black
    // must cover the page.
    EXPECT_TRUE(near(image.pixel(580, 22), 0xFF000000, 0));
    // Closes the toast while the screen it lies over still exists.
    Toast::closeToastCallback();
}

} // namespace
