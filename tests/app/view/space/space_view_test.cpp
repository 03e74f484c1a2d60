// The space page: what it shows for each load outcome, the header, the drop-down and the
// creation tool's save.
#include "app/utils/date_utils.h"
#include "app/utils/uvk/notifiers.h"
#include "app/view/space/space_header.h"
#include "tests/app/view/space/space_fixture.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>

namespace {

using namespace space_test;
using namespace widget_probe;

class SpaceViewTest : public SpaceTest {};

TEST_F(SpaceViewTest, TheBodyFollowsTheVersionsLoaded) {
    struct Case {
        const char* name;
        std::string reply;
        int cards; // -1: no list
        bool emptyState;
        bool reload;
        bool hasDraft;
        bool firstIsPublished;
    };
    // The body depends on the first version: if it has no scenes, the empty state replaces the
    // list, even with a published version behind it. Three versions still give two cards. A reply
    // without versions, an unsuccessful one and a transport failure all lead to the Reload button.
    const Case cases[] = {
        {"one published", versionsReply({{"PUBLISHED"}}), 1, false, false, false, true},
        {"published and draft", versionsReply({{"PUBLISHED"}, {"DRAFT"}}), 2, false, false, true, true},
        {"only the first two", versionsReply({{"DRAFT"}, {"PUBLISHED"}, {"DEPRECATED"}}), 2, false, false,
         true, false},
        {"one draft", versionsReply({{"DRAFT"}}), 1, false, false, true, false},
        {"draft without scenes first", versionsReply({{"DRAFT", 0}, {"PUBLISHED"}}), -1, true, false, false,
         false},
        {"no versions", versionsReply({}), -1, false, true, false, false},
        {"unsuccessful reply", R"({"reply": {"success": false}})", -1, false, true, false, false},
        {"transport failure", R"({"status": 14, "message": "down"})", -1, false, true, false, false},
    };
    int emptyBodies = 0;
    // Stands in for the real empty state and counts how often the page asks for one. The inset
    // adds up to 80, which is also where the cards start: 96 for the header less 16.
    view::spaceDialogs().makeEmptyState = [&](MainPageStore&, double leftInset, GamePtr game) {
        ++emptyBodies;
        EXPECT_EQ(game->id(), "space-1");
        EXPECT_EQ(leftInset, 40 + 32 + 24 - 16);
        auto* body = new QWidget;
        body->setObjectName("EmptyStateView");
        return body;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        respond("GetGameById", c.reply);
        // Must be reset before showPage(), which builds the body and may raise the count.
        emptyBodies = 0;
        showPage();
        ASSERT_FALSE(view->loading());
        // Null when the body is anything but a list, which the table writes as -1 cards.
        const auto list = qobject_cast<SpaceStateListView*>(view->body());
        EXPECT_EQ(list != nullptr, c.cards > 0);
        if (list != nullptr) {
            ASSERT_EQ(list->cards().size(), c.cards);
            for (int i = 0; i < c.cards; ++i) {
                // The second card is expected to report a draft whatever the row says; the first
                // follows the row.
                EXPECT_EQ(list->cards()[i]->data().hasDraft, i == 1 || c.hasDraft);
                EXPECT_EQ(list->cards()[i]->data().firstIsPublished, c.firstIsPublished);
                // These compare pointers: the cards must share the page's own Game objects and not
                // hold equal copies.
                EXPECT_EQ(list->cards()[i]->data().firstGame, view->versions().first());
                EXPECT_EQ(list->cards()[i]->data().game, view->versions()[i]);
                EXPECT_EQ(list->cards()[i]->width(), 820 + 32);
            }
            if (c.cards == 2) {
                // Cards are 100 high with a gap of 17 between them.
                EXPECT_EQ(list->cards()[1]->y() - list->cards()[0]->y(), 100 + 17);
            }
        }
        // The empty state is asked for when a version without scenes was loaded, and not when
        // nothing was loaded.
        EXPECT_EQ(emptyBodies, c.emptyState ? 1 : 0);
        EXPECT_EQ(view->body()->findChild<QWidget*>("Reload") != nullptr, c.reload);
        // The corner box loses the edit icon for a space without content.
        const bool empty = view->isEmptyGame();
        EXPECT_EQ(view->header()->cornerBox()->width(), empty ? 50 : 100);
        EXPECT_EQ(view->header()->findChild<QWidget*>("EditSpace") != nullptr, !empty);
    }
}

TEST_F(SpaceViewTest, PageLoadedIsSentOncePerVisitAndReloadRetries) {
    respond("GetGameById", R"({"status": 14, "message": "down"})");
    showPage();
    ASSERT_FALSE(view->loadSuccess());
    auto loaded = events("page_loaded");
    ASSERT_EQ(loaded.size(), 1);
    EXPECT_EQ(loaded[0].parameter("ep.page_name"), std::optional<QString>("space_detail"));
    EXPECT_EQ(loaded[0].parameter("ep.load_success"), std::optional<QString>("false"));

    respond("GetGameById", versionsReply({{"PUBLISHED"}}));
    click(*view->body()->findChild<QWidget*>("Reload"));
    // Loading has to start within the click itself; otherwise settle() would return at once and
    // the checks would see the old body.
    EXPECT_TRUE(view->loading());
    settle();
    EXPECT_TRUE(view->loadSuccess());
    EXPECT_EQ(cards().size(), 1);
    // A moment for a second report that must not come.
    QTest::qWait(100);
    // The one report keeps the outcome of the first load, so the visit stays recorded as failed
    // even though the retry worked.
    EXPECT_EQ(events("page_loaded").size(), 1);
}

TEST_F(SpaceViewTest, TheHeaderShowsTheSelectedSpaceAndCopiesItsId) {
    respond("GetGameById", versionsReply({{"PUBLISHED"}}));
    // This is the object in the store and not a copy, so the fields set below reach the header
    // when the page is shown.
    GamePtr selected = observable::untracked([&] { return store->selectedGame.get(); });
    selected->set_mainimage("https://example.invalid/main.png");
    EXPECT_EQ(SpaceHeader::coverUrl(*selected), "https://example.invalid/main.png");
    // A featured image wins over the main image, which is used while there is none.
    selected->add_defaultfeatured()->set_url("https://example.invalid/featured.png");
    EXPECT_EQ(SpaceHeader::coverUrl(*selected), "https://example.invalid/featured.png");
    // QDateTime without a time zone means local time, and the header shows local time as well, so
    // 09:05 is expected in whatever zone the test runs.
    selected->mutable_createdtime()->set_seconds(
        QDateTime(QDate(2024, 3, 7), QTime(9, 5)).toSecsSinceEpoch());
    showPage();
    EXPECT_EQ(view->header()->size(), QSize(820, 230));
    EXPECT_EQ(view->header()->findChild<QLabel*>("SpaceId")->text(), "Space ID : space-1");
    EXPECT_EQ(view->header()->findChild<QLabel*>("CreatedTime")->text(), "Created time : 03/07/2024 09:05");
    // The name may break after any character.
    EXPECT_EQ(view->header()->findChild<QLabel*>("SpaceName")->text().remove(QChar(0x200B)), "Sky Islands");

    click(*view->header()->findChild<QWidget*>("CopyId"));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "space-1");
    EXPECT_EQ(toastText(), "space-1 copied to your clipboard.");

    // The back arrow returns to My Spaces with an empty history.
    click(*view->findChild<QWidget*>("BackWidget"));
    EXPECT_EQ(observable::untracked([&] { return store->page.get(); }), PageEnum::mySpace);
}

TEST_F(SpaceViewTest, ADraftNeverEditedShowsItsCreationTimeAndOneWithoutTimesShowsNone) {
    // The first version has no times at all; the second has a creation time but no update time, so
    // its card must fall back to the creation time.
    respond("GetGameById", R"({"reply": {"success": true, "values": [
        {"id": "space-1", "name": "Sky Islands", "status": "PUBLISHED", "scenes": [{"name": "scene-0"}]},
        {"id": "space-1", "name": "Sky Islands", "status": "DRAFT", "createdTime": "2024-03-07T09:05:00Z",
         "scenes": [{"name": "scene-0"}]}]}})");
    showPage();
    ASSERT_FALSE(view->loading());
    const auto list = qobject_cast<SpaceStateListView*>(view->body());
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->cards().size(), 2);
    QStringList times;
    for (SpaceStateCard* card : list->cards()) {
        times << card->findChild<QLabel*>("VersionTime")->text();
    }
    // Sorting makes the check independent of card order and puts the empty text first.
    times.sort();
    // The reply's time is UTC and the card's text is made from local time. Converting here in the
    // same way keeps the test independent of the machine's time zone.
    const QString created =
        date_utils::dateTimeToUtcFormat(QDateTime(QDate(2024, 3, 7), QTime(9, 5), Qt::UTC).toLocalTime());
    EXPECT_EQ(times, QStringList({QString(), created}));
}

TEST_F(SpaceViewTest, HeaderSizesFollowTheWindow) {
    respond("GetGameById", versionsReply({{"PUBLISHED"}}));
    // The page is the window less 180, and the header takes 160 less than that: 1160 gives 980 and
    // then 820. It stops growing at 1580. At 2020 the page is 1840 wide and would allow 1680, so
    // the spare 100 goes to the left and x moves from 96 to 196, while 64 stay free on the right.
    const struct {
        int width;
        int header;
        int headerX;
    } cases[] = {{1160, 820, 96}, {1540, 1200, 96}, {1920, 1580, 96}, {2020, 1580, 196}};
    for (const auto& c : cases) {
        showPage({c.width, 900});
        EXPECT_EQ(view->header()->width(), c.header) << c.width;
        EXPECT_EQ(view->header()->x(), c.headerX) << c.width;
        // A card reaches 16 pixels past the header on both sides, hence 32 wider and 16 further
        // left.
        EXPECT_EQ(cards()[0]->width(), c.header + 32) << c.width;
        EXPECT_EQ(cards()[0]->mapTo(view, QPoint()).x(), c.headerX - 16) << c.width;
    }
}

TEST_F(SpaceViewTest, TheDropDownDeletesTheWholeSpace) {
    respond("GetGameById", versionsReply({{"PUBLISHED"}}));
    std::function<void()> confirm;
    GamePtr asked;
    // Keeps the callback and shows no dialog, so the test can confirm when it wants to, and more
    // than once.
    view::spaceDialogs().showDeleteProject = [&](QWidget*, GamePtr game, std::function<void()> onDelete) {
        asked = game;
        confirm = std::move(onDelete);
    };
    showPage();
    QWidget* more = view->header()->moreButton();
    click(*more);
    ASSERT_NE(view->dropDown(), nullptr);
    // The menu is placed in window coordinates, 115 left of the button's corner and 42 below it.
    EXPECT_EQ(view->dropDown()->geometry().topLeft(), more->mapTo(window.get(), QPoint()) + QPoint(-115, 42));
    // The more button toggles it.
    click(*more);
    // Closing through the button may take a moment. Choosing an entry, further down, has to clear
    // the menu at once.
    ASSERT_TRUE(test_wait::until([this] { return view->dropDown() == nullptr; }));
    click(*more);
    // A failed deletion keeps the page.
    respond("DeleteGame", R"({"reply": {"succeed": false, "code": "9"}})");
    click(*view->dropDown()->findChild<QWidget*>("DeleteSpace"));
    EXPECT_EQ(view->dropDown(), nullptr);
    ASSERT_TRUE(confirm);
    // The dialog must be given the very object that is selected in the store.
    EXPECT_EQ(asked, observable::untracked([&] { return store->selectedGame.get(); }));
    confirm();
    ASSERT_TRUE(test_wait::until([&] { return !toastText().isEmpty(); }));
    EXPECT_EQ(toastText(), "Delete game failed, please retry.");
    EXPECT_EQ(observable::untracked([&] { return store->page.get(); }), PageEnum::space);

    respond("DeleteGame", R"({"reply": {"succeed": true}})");
    // The same callback runs a second time, so a failed deletion must leave it usable for a retry.
    confirm();
    ASSERT_TRUE(test_wait::until(
        [&] { return observable::untracked([&] { return store->page.get(); }) == PageEnum::mySpace; }));
    EXPECT_EQ(observable::untracked([&] { return store->page.get(); }), PageEnum::mySpace);
    // Both attempts were recorded; the last one is the deletion that succeeded.
    EXPECT_EQ(requests<DeleteGameArgs>("DeleteGame").back().id(), "space-1");
}

TEST_F(SpaceViewTest, LeavingThePageClosesTheDropDown) {
    respond("GetGameById", versionsReply({{"PUBLISHED"}}));
    showPage();
    click(*view->header()->moreButton());
    // A QPointer turns null when its widget is destroyed, so it can tell that the menu is gone
    // after the view that returned it no longer exists.
    QPointer<QWidget> open = view->dropDown();
    ASSERT_NE(open, nullptr);
    // Deletes the page while its window lives on, so the menu can't vanish merely because the
    // window was destroyed.
    delete view;
    // Widgets released with deleteLater() normally wait for the event loop. Sending those events
    // here destroys them before the check.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(open, nullptr);
}

TEST_F(SpaceViewTest, ASaveReloadsOnlyTheEmptySpaceItShows) {
    view::spaceDialogs().makeEmptyState = [](MainPageStore&, double, GamePtr) {
        return new QWidget;
    };
    respond("GetGameById", versionsReply({{"DRAFT", 0}}));
    showPage();
    ASSERT_TRUE(view->isEmptyGame());
    // Counts the requests recorded so far, which also reveals a reload that leaves the screen
    // unchanged.
    const auto loadsSoFar = [&] {
        return requests<GetGameByIdArgs>("GetGameById").size();
    };
    ASSERT_EQ(loadsSoFar(), 1u);

    // Another space's save changes nothing.
    respond("GetGameById", versionsReply({{"DRAFT"}}));
    // The reply has already been changed to a draft with a scene, so a mistaken reload would also
    // fill the empty page.
    space_view::gameIdNotifier().setValue("space-2");
    space_view::gameIdNotifier().setValue("");
    // A moment for a reload that must not come.
    QTest::qWait(50);
    EXPECT_EQ(loadsSoFar(), 1u);

    // Its own save: one quiet reload (the empty text that follows matches nothing).
    space_view::gameIdNotifier().setValue("space-1");
    space_view::gameIdNotifier().setValue("");
    // Waits for the content and not through settle(), which would return at once if a quiet reload
    // never sets loading().
    ASSERT_TRUE(test_wait::until([&] { return !view->isEmptyGame(); }));
    EXPECT_EQ(loadsSoFar(), 2u);
    EXPECT_EQ(cards().size(), 1);
    // The reload also has to replace the selected space in the store with the version it just
    // loaded.
    EXPECT_EQ(observable::untracked([&] { return store->selectedGame.get(); }), view->versions().first());

    // A page that shows versions is not refreshed by a save.
    space_view::gameIdNotifier().setValue("space-1");
    space_view::gameIdNotifier().setValue("");
    // A moment for a reload that must not come.
    QTest::qWait(50);
    EXPECT_EQ(loadsSoFar(), 2u);
}

TEST_F(SpaceViewTest, ALateSaveReloadLeavesAnotherSelectedSpaceAlone) {
    view::spaceDialogs().makeEmptyState = [](MainPageStore&, double, GamePtr) {
        return new QWidget;
    };
    respond("GetGameById", versionsReply({{"DRAFT", 0}}));
    showPage();
    // Holding the answer for 300 ms leaves time to select another space while the reload is under
    // way.
    respond("GetGameById", delayed(versionsReply({{"DRAFT"}}), 300));
    space_view::gameIdNotifier().setValue("space-1");
    space_view::gameIdNotifier().setValue("");
    // Meanwhile the user opened another space.
    auto other = std::make_shared<Game>();
    other->set_id("space-9");
    // From here the reload's result belongs to a space that is no longer selected, so it must not
    // be written to the store.
    store->selectedGame.set(other);
    ASSERT_TRUE(test_wait::until([this] { return requests<GetGameByIdArgs>("GetGameById").size() == 2; }));
    // The held answer arrives meanwhile and must leave the other space selected.
    QTest::qWait(1000);
    EXPECT_EQ(observable::untracked([&] { return store->selectedGame.get(); }), other);
}

TEST_F(SpaceViewTest, OverlappingReloadsShowTheNewestResult) {
    respond("GetGameById", versionsReply({{"PUBLISHED"}}));
    showPage();
    // The older reload gets the slower answer with two versions, so its result arrives after that
    // of the newer one.
    respond("GetGameById", delayed(versionsReply({{"PUBLISHED"}, {"DRAFT"}}), 300));
    view->reload();
    // The request must have arrived before the reply is changed below, or the first reload could
    // get the quick answer and the two would not overlap.
    ASSERT_TRUE(test_wait::until([this] { return requests<GetGameByIdArgs>("GetGameById").size() == 2; }));
    respond("GetGameById", versionsReply({{"DEPRECATED"}}));
    view->reload();
    // The held answer arrives meanwhile and must not replace the newer one.
    QTest::qWait(1000);
    ASSERT_FALSE(view->loading());
    // One version rules out the held answer, which has two; the status DEPRECATED rules out the
    // page's first load, which was PUBLISHED.
    ASSERT_EQ(view->versions().size(), 1);
    EXPECT_EQ(view->versions()[0]->status(), "DEPRECATED");
}

} // namespace
