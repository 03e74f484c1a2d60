/*
 * Drives a TutorialView with a fake plugin in the browser's place and checks the addresses it
 * loads, the events it reports, its spinner, its tabs and the creation of a space. open() builds
 * the view and waits for the plugin's first poll; after that a test plays the page through
 * plugin.pageCalls or the user through clicks. What the view did is read back from plugin.calls,
 * plugin.polls, the events, studioStarts and the list of opened URLs. The address test needs no
 * view and works on plain settings.
 */
#include "app/utils/settings.h"
#include "app/view/main_view/widgets/buttons.h"
#include "app/view/main_view/widgets/hover_controls.h"
#include "app/view/main_view/widgets/toast.h"
#include "app/view/tutorial_view/tutorial_view.h"
#include "app/widgets/loading.h"
#include "platform/engine/texture_registrar.h"
#include "platform/engine/window_frame.h"
#include "tests/app/chromium/fake_plugin.h"
#include "tests/app/view/main_view/sign_out.h"
#include "tests/app/view/main_view/store_fixture.h"
#include "tests/app/view/main_view/toast_probe.h"
#include "tests/app/view/main_view/widget_probe.h"
#include "tests/support/wait_until.h"

#include <QTest>

using tutorial::TutorialAddresses;
using tutorial::TutorialView;

namespace {

// The suffix goes at the end of the host's first label, before the first dot: "embed.zorvan.com"
// under "staging" becomes "embed-stg.zorvan.com". Production and a name that is not known, here
// "anything", both leave the host as configured.
TEST(TutorialAddresses, HostsTakeTheEnvironmentsPrefixOnTheirFirstLabel) {
    DeploymentSettings settings;
    settings.webPagesHost = "embed.zorvan.com";
    settings.webDocsHost = "developer.zorvan.com";
    const struct {
        const char* environment;
        const char* tutorial;
        const char* docs;
    } cases[] = {
        {"integration", "https://embed-int.zorvan.com/desktop/tutorial",
         "https://developer-int.zorvan.com/?from=desktop"},
        {"staging", "https://embed-stg.zorvan.com/desktop/tutorial",
         "https://developer-stg.zorvan.com/?from=desktop"},
        {"production", "https://embed.zorvan.com/desktop/tutorial",
         "https://developer.zorvan.com/?from=desktop"},
        {"anything", "https://embed.zorvan.com/desktop/tutorial",
         "https://developer.zorvan.com/?from=desktop"},
    };
    for (const auto& c : cases) {
        const TutorialAddresses addresses = TutorialAddresses::from(settings, c.environment);
        EXPECT_EQ(addresses.tutorial, c.tutorial) << c.environment;
        EXPECT_EQ(addresses.docs, c.docs) << c.environment;
    }
    // A development origin replaces scheme, host and port of both addresses and takes no suffix,
    // though the environment is "integration". Only the rest still tells them apart: the tutorial
    // has its path, the docs sit at the root with their query.
    settings.webDevelopmentOrigin = "http://127.0.0.1:8080";
    const TutorialAddresses local = TutorialAddresses::from(settings, "integration");
    EXPECT_EQ(local.tutorial, "http://127.0.0.1:8080/desktop/tutorial");
    EXPECT_EQ(local.docs, "http://127.0.0.1:8080/?from=desktop");
}

// Records the URLs handed to the system's browser.
struct OpenedUrls {
    QStringList opened;
};

class TutorialViewTest : public store_test::StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        window.resize(1160, 760);
    }
    // The view is built on *store, so it goes before StoreTest::TearDown. Deleting it also takes
    // it out of the window's children, so the window's destructor does not delete it again. A test
    // that deletes the view itself must set the member to null, which makes this delete do
    // nothing.
    void TearDown() override {
        delete view;
        StoreTest::TearDown();
    }

    TutorialView* open(tutorial::ShowChooseTemplate chooser = {}) {
        tutorial::TutorialContext context{
            {&bus.application(), &textures, &window},
            {"https://embed.test/desktop/tutorial", "https://docs.test/?from=desktop"},
            &frame,
            std::move(chooser),
            std::chrono::milliseconds(10),
            [this](const QUrl& url) {
                opened.opened.append(url.toString());
            }};
        view = new TutorialView(*store, context, &window);
        view->resize(window.size());
        window.show();
        // Tests speak for the page right after open(), so the wait for the first poll sits here.
        // It is an EXPECT because an ASSERT returns without a value, which a function returning a
        // pointer cannot do.
        EXPECT_TRUE(test_wait::until([&] { return !plugin.polls.empty(); }));
        return view;
    }
    // Returns a copy in call order, so a test that waits for further calls has to ask again.
    std::vector<EncodableValue> callsOf(const std::string& method) const {
        std::vector<EncodableValue> found;
        for (const auto& [name, arguments] : plugin.calls) {
            if (name == method) {
                found.push_back(arguments);
            }
        }
        return found;
    }

    // The page with a chooser that closes at once; Create Space pressed as a person presses it.
    // The gateway holds the creation a moment; the result is the chooser's creation from
    // "template-1".
    QCoro::Task<bool> createWhileHeld() {
        // The reply is set up before anything can ask for it. Its 300 ms are the time in which the
        // callers delete the view or sign out.
        respond("CreateDraftGame", R"({"reply": {"succeed": true, "gameId": "new-space"}, "delayMs": 300})");
        open([this](QWidget*, std::function<void()> onClose, auto onCreate) {
            onClose();
            chooserCreate = std::move(onCreate);
        });
        if (auto* button = view->findChild<ConfirmButton*>("CreateSpaceButton")) {
            widget_probe::heldClick(*button);
        }
        EXPECT_TRUE(chooserCreate) << "Create Space opened the chooser";
        auto chosen = std::make_shared<Template>();
        chosen->set_id("template-1");
        // The exchange empties the member before the creation is started, so the fixture keeps no
        // creator from a page that the caller may go on to delete.
        return std::exchange(chooserCreate, {})(chosen);
    }

    // Declaration order matters: plugin is built from bus and frame from window, so both must
    // already exist. Members are destroyed in reverse, so each goes before what it was built on.
    engine::MessageBus bus;
    engine::TextureRegistrar textures;
    QWidget window;
    engine::WindowFrame frame{window};
    FakePlugin plugin{bus.platform(), 0x2a};
    OpenedUrls opened;
    TutorialView* view = nullptr;
    std::function<QCoro::Task<bool>(std::shared_ptr<Template>)> chooserCreate;
};

TEST_F(TutorialViewTest, OpensOnTheTutorialAndShowsThePageOnceItIsReady) {
    open();
    ASSERT_FALSE(callsOf("chromium_view").empty());
    EXPECT_EQ(*engine::findInMap(callsOf("chromium_view")[0], "url"),
              EncodableValue("https://embed.test/desktop/tutorial"));
    ASSERT_NE(store->controller.get(), nullptr);
    EXPECT_EQ(store->controller.get()->id(), 0x2a);
    const auto opening = events("page_loaded");
    ASSERT_FALSE(opening.isEmpty());
    EXPECT_EQ(opening[0].parameter("ep.tab"), std::optional<QString>("video"));
    EXPECT_FALSE(view->loaded());

    ASSERT_TRUE(plugin.pageCalls(0, "document_ready"));
    EXPECT_TRUE(view->loaded());
    // A page call's answer travels back as the argument of a later poll: id 0 with an empty map
    // acknowledges the call numbered 0.
    EXPECT_EQ(plugin.polls.back(), EncodableValue(EncodableMap{{"id", 0}, {"reply", EncodableMap{}}}));
    const auto loaded = events("tutorial_loaded");
    ASSERT_FALSE(loaded.isEmpty());
    EXPECT_EQ(loaded[0].parameter("ep.tab"), std::optional<QString>("video"));
}

// Counts the paint events a widget receives.
class PaintCounter : public QObject {
public:
    explicit PaintCounter(QWidget* watched) { watched->installEventFilter(this); }
    bool eventFilter(QObject*, QEvent* event) override {
        paints += event->type() == QEvent::Paint ? 1 : 0;
        return false;
    }
    int paints = 0;
};

TEST_F(TutorialViewTest, TheSpinnerStopsOnceThePageIsShownAndTurnsAgainForTheNextPage) {
    open();
    auto* spinner = view->findChild<Loading*>();
    ASSERT_NE(spinner, nullptr);
    PaintCounter counter(spinner);
    ASSERT_TRUE(test_wait::until([&] { return counter.paints > 2; })) << "turns while loading";

    ASSERT_TRUE(plugin.pageCalls(0, "document_ready"));
    ASSERT_TRUE(test_wait::until([&] { return !spinner->isVisible(); }));
    // The count restarts only after the spinner is hidden, so repaints made during the fade are
    // not held against it. The same zero lets the check for the next page count fresh turns.
    counter.paints = 0;
    // Several fade lengths, in which a spinner that kept turning would repaint.
    QTest::qWait(4 * TutorialView::kFadeMs);
    EXPECT_EQ(counter.paints, 0) << "a faded spinner still repaints itself and the page beneath";

    auto* docs = view->findChild<Tab*>("DocsTab");
    ASSERT_NE(docs, nullptr);
    QTest::mouseClick(docs, Qt::LeftButton);
    EXPECT_FALSE(view->loaded());
    EXPECT_TRUE(spinner->isVisible());
    EXPECT_TRUE(test_wait::until([&] { return counter.paints > 2; }));
}

TEST_F(TutorialViewTest, SwitchingTabsLoadsTheirAddressesOnceEach) {
    open();
    const auto click = [&](const char* name) {
        auto* tab = view->findChild<Tab*>(name);
        ASSERT_NE(tab, nullptr) << name;
        QTest::mouseClick(tab, Qt::LeftButton);
        ASSERT_TRUE(widget_probe::deliverPosted()) << name;
    };
    click("DocsTab");
    // The repeated click must add nothing: three clicks give two URL changes, docs and then video.
    click("DocsTab");
    EXPECT_EQ(view->tab(), "docs");
    EXPECT_FALSE(view->loaded());
    click("VideoTutorialTab");
    ASSERT_TRUE(test_wait::until([&] { return callsOf("view_change_url").size() >= 2; }));
    const std::vector<EncodableValue> changes = callsOf("view_change_url");
    ASSERT_EQ(changes.size(), 2u) << "the tab already selected loads nothing";
    EXPECT_EQ(*engine::findInMap(changes[0], "url"), EncodableValue("https://docs.test/?from=desktop"));
    EXPECT_EQ(*engine::findInMap(changes[1], "url"), EncodableValue("https://embed.test/desktop/tutorial"));
    const auto loads = events("page_loaded", 3);
    ASSERT_EQ(loads.size(), 3);
    EXPECT_EQ(loads[1].parameter("ep.tab"), std::optional<QString>("docs"));
    EXPECT_EQ(loads[2].parameter("ep.tab"), std::optional<QString>("video"));
}

TEST_F(TutorialViewTest, TheTabBandStaysWhileTheUserSwitchesBackAndForth) {
    open();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // Where the user sees each tab when the page opens, in the window's coordinates.
    QPoint at[2];
    const char* names[2] = {"VideoTutorialTab", "DocsTab"};
    // The points are taken once, before any switch, so a tab that later moves or is covered is
    // missed at its old place.
    for (int i = 0; i < 2; ++i) {
        auto* tab = view->findChild<Tab*>(names[i]);
        ASSERT_NE(tab, nullptr) << names[i];
        at[i] = tab->mapTo(&window, tab->rect().center());
    }
    // The window system delivers each click to whatever shows at that point.
    const auto tabAt = [&](int i) {
        // childAt gives the visible child at the point; the cast turns anything but a Tab, or
        // nothing at all, into null.
        return qobject_cast<Tab*>(window.childAt(at[i]));
    };
    for (int round = 0; round < 3; ++round) {
        // Docs comes first because the page opens on the video tab, so each click really changes
        // the tab: three rounds of two give the six URL changes counted at the end.
        for (const int chosen : {1, 0}) {
            QTest::mouseClick(window.windowHandle(), Qt::LeftButton, {}, at[chosen]);
            ASSERT_TRUE(widget_probe::deliverPosted());
            EXPECT_EQ(view->tab(), chosen == 1 ? "docs" : "video") << "round " << round;
            for (int i = 0; i < 2; ++i) {
                Tab* shown = tabAt(i);
                ASSERT_NE(shown, nullptr) << names[i] << " is gone after round " << round;
                EXPECT_EQ(shown->objectName(), names[i]);
                EXPECT_EQ(shown->selected(), i == chosen) << names[i];
                EXPECT_FALSE(shown->visibleRegion().isEmpty()) << names[i];
            }
        }
    }
    EXPECT_EQ(callsOf("view_change_url").size(), 6u);
}

TEST_F(TutorialViewTest, OnlyWebAddressesGoToTheSystemsBrowser) {
    open();
    ASSERT_TRUE(plugin.pageCalls(0, "launch_url_external", {{"url", "https://docs.test/a"}}));
    EXPECT_EQ(plugin.polls.back(), EncodableValue(EncodableMap{{"id", 0}, {"reply", EncodableMap{}}}));
    ASSERT_TRUE(plugin.pageCalls(1, "launch_url_external", {{"url", "file:///etc/passwd"}}));
    // The handler finds no "url" here. With no answer to carry, the next poll goes out with a null
    // argument instead of an id and a reply.
    ASSERT_TRUE(plugin.pageCalls(2, "launch_url_external", {{"link", "https://docs.test/b"}}));
    EXPECT_TRUE(plugin.polls.back().isNull()) << "a call the handler cannot take stays unanswered";
    ASSERT_TRUE(plugin.pageCalls(3, "document_ready")) << "and the page's later calls still come";
    EXPECT_EQ(opened.opened, QStringList{"https://docs.test/a"});
}

TEST_F(TutorialViewTest, CreateSpaceWhileTheStudioRunsOnlyToasts) {
    bool chooserShown = false;
    open([&](QWidget*, std::function<void()>, auto) { chooserShown = true; });
    store->studioRunning.set(true);
    view->createSpace();
    EXPECT_FALSE(chooserShown);
    ASSERT_NE(Toast::singleToast(), nullptr);
    EXPECT_TRUE(callsOf("view_set_events_enabled").empty()) << "the page keeps the mouse";
}

TEST_F(TutorialViewTest, CreateSpaceMakesTheSpaceAndStartsTheStudioWhileTheChooserHasTheMouse) {
    std::function<void()> close;
    std::function<QCoro::Task<bool>(std::shared_ptr<Template>)> create;
    // Keeping both callbacks leaves the chooser open from the view's standpoint, so the creation
    // and the close happen in the order the test picks.
    open([&](QWidget*, std::function<void()> onClose, auto onCreate) {
        close = std::move(onClose);
        create = std::move(onCreate);
    });
    view->createSpace();
    ASSERT_TRUE(create);
    auto chosen = std::make_shared<Template>();
    chosen->set_id("template-1");
    EXPECT_TRUE(gateway_test::await(create(chosen)));
    ASSERT_TRUE(test_wait::until([&] { return !studioStarts.empty(); }));
    close();
    ASSERT_TRUE(test_wait::until([&] { return callsOf("view_set_events_enabled").size() >= 2; }));
    const std::vector<EncodableValue> switches = callsOf("view_set_events_enabled");
    ASSERT_EQ(switches.size(), 2u);
    // The page loses the mouse for the chooser and gets it back through onClose; a further switch
    // would fail the size check.
    EXPECT_EQ(*engine::findInMap(switches[0], "enabled"), EncodableValue(false));
    EXPECT_EQ(*engine::findInMap(switches[1], "enabled"), EncodableValue(true));
}

TEST_F(TutorialViewTest, LeavingThePageWhileTheSpaceIsMadeStillOpensIt) {
    QCoro::Task<bool> creating = createWhileHeld();
    // A deep link, a kick-out or another menu entry takes the page away while the gateway works.
    delete view;
    view = nullptr;
    EXPECT_TRUE(gateway_test::await(std::move(creating)));
    ASSERT_TRUE(test_wait::until([&] { return !studioStarts.empty(); }));
    EXPECT_EQ(studioStarts[0].gameId, "new-space");
    EXPECT_EQ(studioStarts[0].templateId, "template-1");
    EXPECT_TRUE(window.isMinimized());
}

TEST_F(TutorialViewTest, SigningOutWhileTheSpaceIsMadeStartsNothing) {
    QCoro::Task<bool> creating = createWhileHeld();
    // The request must have reached the gateway before the sign-out, or the test would cover a
    // creation that never began. The sign-out is then meant to fall in the 300 ms hold.
    ASSERT_TRUE(test_wait::until([&] { return methodsCalled().contains("CreateDraftGame"); }));
    store_test::signOut();
    // The task yields true even though nothing starts, so its result alone does not tell the two
    // outcomes apart.
    EXPECT_TRUE(gateway_test::await(std::move(creating)));
    // A moment for a start or a toast that must not come.
    QTest::qWait(100);
    EXPECT_TRUE(studioStarts.empty());
    EXPECT_FALSE(window.isMinimized());
    EXPECT_EQ(toast_probe::text(), "");
}

} // namespace
