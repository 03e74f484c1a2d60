/*
 * Checks the status badge on its own and then the My Spaces page against scripted GetGames
 * replies. The page tests set a reply, open the page and wait for it to settle, then act on it and
 * compare the view's state, its widgets, the store or the requests the server received. A reply
 * has to be in place before the action that starts a load, and settle() has to follow each reload
 * before its result is read.
 */
#include "app/utils/uvk/notifiers.h"
#include "app/view/main_view/widgets/hover_controls.h"
#include "app/view/main_view/widgets/navigator.h"
#include "app/view/main_view/widgets/toast.h"
#include "app/view/my_spaces/my_spaces_view.h"
#include "app/view/my_spaces/space_cards.h"
#include "tests/app/view/my_spaces/my_spaces_fixture.h"
#include "tests/support/wait_until.h"

#include <QLabel>
#include <QTest>
#include <gtest/gtest.h>

namespace {

TEST(ProjectStatusTest, BadgeFollowsTheExactStatus) {
    // The last three rows pin the fallback: the match is case-sensitive, so "draft" is no draft,
    // and it counts as rejected just as an empty or unknown status does. "DEPRECATED" is the one
    // known status whose badge text is another word, "Removed".
    const struct {
        const char* status;
        ProjectStatus value;
        const char* text;
        int width;
        const char* name;
    } cases[] = {
        {"DRAFT", ProjectStatus::Draft, "Draft", 66, "ProjectStatus.Draft"},
        {"PUBLISHED", ProjectStatus::Published, "Published", 100, "ProjectStatus.Published"},
        {"DEPRECATED", ProjectStatus::Deprecated, "Removed", 93, "ProjectStatus.Deprecated"},
        {"", ProjectStatus::Rejected, "Rejected", 91, "ProjectStatus.Rejected"},
        {"draft", ProjectStatus::Rejected, "Rejected", 91, "ProjectStatus.Rejected"},
        {"REVIEW", ProjectStatus::Rejected, "Rejected", 91, "ProjectStatus.Rejected"},
    };
    for (const auto& c : cases) {
        const ProjectStatus status = projectStatus(c.status);
        EXPECT_EQ(status, c.value) << c.status;
        EXPECT_EQ(ProjectStateView::text(status), c.text) << c.status;
        // The width varies with the status while the height stays 21.
        EXPECT_EQ(ProjectStateView(status).size(), QSize(c.width, 21)) << c.status;
        EXPECT_EQ(toString(status), c.name);
    }
}

using namespace my_spaces_test;

// The button must exist even while hidden, since the pointer is used unchecked. isVisible() also
// needs the parents to be shown, so this is meaningful only after showPage().
bool manageShown(MyProjectView* view) {
    return view->findChild<TextButton*>("ManageEmptySpaces")->isVisible();
}

TEST_F(MySpacesTest, LoadsTheSignedInUsersSpacesIntoTheGrid) {
    respond("GetGames", spaces(7));
    auto window = showPage();
    ASSERT_EQ(view->state(), MyProjectView::State::loaded);
    const auto asked = requests<GetGamesArgs>("GetGames");
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].userid(), "dev-user");
    auto* grid = view->findChild<ProjectListView*>("ProjectListView");
    ASSERT_NE(grid, nullptr);
    EXPECT_EQ(grid->perRow(), 4);
    // The "New Space" tile takes the first slot: seven spaces fill two rows of four.
    auto* tile = view->findChild<NewSpaceCard*>();
    ASSERT_NE(tile, nullptr);
    EXPECT_EQ(tile->size(), QSize(190, 134));
    EXPECT_EQ(tile->pos(), QPoint(79, 20));
    const auto cards = view->findChildren<ProjectCard*>();
    ASSERT_EQ(cards.size(), 7);
    // cards[2] is the third space but the fourth slot, so it ends the first row at x = 79 + 3 *
    // 210 = 709, where 210 is the tile's width of 190 plus a gap of 20. cards[3] then starts the
    // second row at y = 174. The indexes rely on findChildren returning the cards in list order.
    EXPECT_EQ(cards[2]->pos(), QPoint(79 + 3 * 210, 20));
    EXPECT_EQ(cards[3]->pos(), QPoint(79, 20 + 134 + 20));
    EXPECT_FALSE(manageShown(view));
}

TEST_F(MySpacesTest, ManageButtonFollowsTheLastSuccessfulLoad) {
    // Only index 1 is marked empty, so "s1" alone must turn up in emptyGames().
    respond("GetGames", spaces(3, {1}));
    auto window = showPage();
    ASSERT_EQ(view->emptyGames().size(), 1);
    EXPECT_EQ(view->emptyGames()[0]->id(), "s1");
    EXPECT_TRUE(manageShown(view));

    respond("GetGames", R"({"status": 14, "message": "down"})");
    view->reload();
    settle();
    ASSERT_EQ(view->state(), MyProjectView::State::failed);
    EXPECT_NE(view->findChild<QWidget*>("Reload"), nullptr);
    // A failed load keeps what the last good one found.
    EXPECT_EQ(view->games().size(), 3);
    EXPECT_TRUE(manageShown(view));

    // The new reply has no empty space, so this load, being a good one, must take the button away.
    // It has to be set before the click, which starts the load.
    respond("GetGames", spaces(2));
    QTest::mouseClick(view->findChild<QWidget*>("Reload"), Qt::LeftButton);
    settle();
    ASSERT_EQ(view->state(), MyProjectView::State::loaded);
    EXPECT_TRUE(view->emptyGames().isEmpty());
    EXPECT_FALSE(manageShown(view));
}

TEST_F(MySpacesTest, AFailedFirstLoadNeverShowsTheManageButton) {
    // With no earlier good load there is nothing to keep, so the button must stay hidden.
    respond("GetGames", R"({"status": 14, "message": "down"})");
    auto window = showPage();
    ASSERT_EQ(view->state(), MyProjectView::State::failed);
    EXPECT_FALSE(manageShown(view));
}

TEST_F(MySpacesTest, ASaveOfTheCreationToolReloads) {
    respond("GetGames", spaces(1));
    auto window = showPage();
    respond("GetGames", spaces(4));
    // The calls are cleared after the first load, so that the count below covers only the reload
    // that the notifier causes.
    server->clearCalls();
    uvk::saveNotifier().flip();
    // The state is read before any event is processed, which shows that the reload starts within
    // flip() itself. settle() relies on this: were the state still "loaded", it would return
    // before the new answer.
    EXPECT_EQ(view->state(), MyProjectView::State::loading);
    settle();
    EXPECT_EQ(requests<GetGamesArgs>("GetGames").size(), 1u);
    EXPECT_EQ(view->findChildren<ProjectCard*>().size(), 4);
}

// The screen follows the newest load; every load, the overtaken one too, reports itself.
TEST_F(MySpacesTest, OnlyTheNewestOfOverlappingLoadsIsAppliedAndEachReportsItsLoad) {
    respond("GetGames", spaces(1));
    auto window = showPage();
    // The first reload's answer, a failure, is held back until after the second one's.
    respond("GetGames", R"({"status": 14, "message": "down", "delayMs": 300})");
    server->clearCalls();
    view->reload();
    // The first request must have reached the server before the reply is changed; otherwise it
    // could be answered with the five spaces and the loads would not overlap as intended.
    ASSERT_TRUE(test_wait::until([this] { return requests<GetGamesArgs>("GetGames").size() == 1; }));
    respond("GetGames", spaces(5));
    view->reload();
    settle();
    ASSERT_EQ(view->games().size(), 5);
    // The held answer arrives meanwhile and must change nothing on screen.
    QTest::qWait(400);
    EXPECT_EQ(view->state(), MyProjectView::State::loaded);
    EXPECT_EQ(view->games().size(), 5);
    EXPECT_EQ(view->findChildren<ProjectCard*>().size(), 5);
    // Three loads are expected: the one of showPage() and the two reloads.
    const auto loads = events("page_loaded", 3);
    ASSERT_EQ(loads.size(), 3);
    QStringList outcomes;
    for (const auto& load : loads) {
        EXPECT_EQ(load.parameter("ep.page_name"), std::optional<QString>("my_spaces"));
        outcomes << load.parameter("ep.load_success").value_or(QString());
    }
    // Sorting leaves the order of the reports out of the test; only one failure and two successes
    // are required.
    outcomes.sort();
    EXPECT_EQ(outcomes, QStringList({"false", "true", "true"}));
}

TEST_F(MySpacesTest, NoSpacesShowsTheEmptyViewWhoseTutorialButtonSwitches) {
    respond("GetGames", R"({"reply": {"values": []}})");
    auto window = showPage();
    ASSERT_EQ(view->state(), MyProjectView::State::loaded);
    ASSERT_NE(view->findChild<EmptyProjectView*>(), nullptr);
    // The empty view replaces the grid, so the list widget must not exist at all, not merely be
    // hidden.
    EXPECT_EQ(view->findChild<ProjectListView*>(), nullptr);
    EXPECT_FALSE(manageShown(view));
    QStringList texts;
    for (auto* label : view->findChild<EmptyProjectView*>()->findChildren<QLabel*>()) {
        texts << label->text();
    }
    EXPECT_TRUE(texts.contains("NO SPACE"));
    EXPECT_TRUE(texts.contains("You don't have any SPACE. To get started, create a space"));
    QTest::mouseClick(view->findChild<QWidget*>("ViewTutorial"), Qt::LeftButton);
    EXPECT_EQ(store->page.get(), PageEnum::tutorial);
}

TEST_F(MySpacesTest, ACardSelectsItsSpaceAndOpensTheSpacePage) {
    respond("GetGames", spaces(3));
    auto window = showPage();
    const auto cards = view->findChildren<ProjectCard*>();
    ASSERT_EQ(cards.size(), 3);
    // Index 1 is the second space, "s1", because the "New Space" tile is not among the ProjectCard
    // widgets: three spaces gave three cards.
    QTest::mouseClick(cards[1], Qt::LeftButton, {}, QPoint(20, 20));
    EXPECT_EQ(store->page.get(), PageEnum::space);
    ASSERT_NE(store->selectedGame.get(), nullptr);
    EXPECT_EQ(store->selectedGame.get()->id(), "s1");
}

TEST_F(MySpacesTest, NewSpaceWhileTheCreationToolRunsOnlyToasts) {
    respond("GetGames", spaces(1));
    auto window = showPage();
    // The flag is set after the page has opened, so the click must go by its current value and not
    // by one read at construction.
    store->studioRunning.set(true);
    QTest::mouseClick(view->findChild<NewSpaceCard*>(), Qt::LeftButton);
    // Each link from the toast to its face is asserted before it is followed, so a missing toast
    // fails the test instead of crashing it.
    ASSERT_NE(Toast::singleToast(), nullptr);
    ASSERT_NE(Toast::singleToast()->entry(), nullptr);
    auto* face = Toast::singleToast()->entry()->findChild<NotificationView*>();
    ASSERT_NE(face, nullptr);
    EXPECT_EQ(face->text(), "Studio is running.");
    EXPECT_EQ(face->width(), 175);
}

} // namespace
