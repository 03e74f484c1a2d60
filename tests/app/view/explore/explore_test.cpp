/*
 * Checks the explore page from its pure helpers (grid geometry, player counts, cover choice) up to
 * loading, paging and opening a card. The page tests script the gateway's next page, show the view
 * in a window and wait with settle() until it has left the loading state. They then compare what
 * is on screen with the start and count pairs the gateway received. Paging goes on only while a
 * page has exactly the asked size: 60 at first, 40 on a refresh and 8 at the end of the list.
 * Replies stay in force until replaced, so the order of respond() and the triggering step matters.
 */
#include "app/view/explore/explore_card.h"
#include "app/view/explore/explore_grid.h"
#include "app/view/explore/explore_view.h"
#include "app/view/main_view/widgets/navigator.h"
#include "app/view/main_view/widgets/toast.h"
#include "tests/app/view/main_view/store_fixture.h"
#include "tests/app/view/main_view/widget_probe.h"
#include "tests/support/wait_until.h"

#include <QApplication>
#include <QScrollBar>
#include <QTest>
#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

TEST(ExploreGridTest, GeometryFollowsTheWindowWidth) {
    const struct {
        QSize window;
        int spaces;
        double card;
        double image;
        int perRow;
        double gap;
        int rows;
    } cases[] = {
        {{1160, 760}, 8, 190, 85.5, 4, 79, 3}, // a full last row gets an empty row after it
        {{1160, 760}, 7, 190, 85.5, 4, 79, 2},
        {{1160, 760}, 0, 190, 85.5, 4, 79, 1}, // an empty list still has one (empty) row
        {{1600, 900}, 5, 300, 135, 4, 79, 2},
        {{1800, 900}, 5, 300, 135, 5, 19, 2}, // the formula gives 350: capped at 300
        {{300, 500}, 3, 0, 0, 1, 0, 4},       // narrower than any window allows: still one column
    };
    for (const auto& c : cases) {
        const explore_grid::Layout grid = explore_grid::layout(c.window, c.spaces);
        EXPECT_EQ(grid.perRow, c.perRow) << c.window.width();
        EXPECT_EQ(grid.rows, c.rows) << c.window.width();
        // For a single column the card sizes are not compared; the zeros in that case say nothing
        // about the result.
        if (c.perRow > 1) {
            EXPECT_DOUBLE_EQ(grid.cardWidth, c.card) << c.window.width();
            EXPECT_DOUBLE_EQ(grid.imageHeight, c.image) << c.window.width();
            EXPECT_DOUBLE_EQ(grid.sideGap, c.gap) << c.window.width();
            // The part of a card below its image has a fixed height of 48, so a card 190 wide is
            // 85.5 + 48 = 133.5 high.
            EXPECT_DOUBLE_EQ(grid.cardHeight, c.image + 48);
        }
        // The grid's own size depends on the window alone, not on the number of spaces or columns.
        EXPECT_DOUBLE_EQ(grid.gridWidth, c.window.width() - 182);
        EXPECT_DOUBLE_EQ(grid.gridHeight, c.window.height() - 99);
    }
}

TEST(ExploreGridTest, PlayerCountTexts) {
    // Below 10000 the number is written out with separators. From there it is rounded to whole
    // thousands, so 10499 gives "10k" and 10500 gives "11k". The cap starts at 9999999 exactly:
    // one less still rounds up to "10000k". NaN and negative counts read "0".
    const std::pair<double, const char*> cases[] = {
        {0, "0"},          {1234, "1,234"},     {9999, "9,999"},     {10000, "10k"},
        {10500, "11k"},    {10499, "10k"},      {9999998, "10000k"}, {9999999, "9,999k+"},
        {1e12, "9,999k+"}, {std::nan(""), "0"}, {-1, "0"},

    };
    for (const auto& [count, text] : cases) {
        EXPECT_EQ(PlayerNumbersTag::getNumberText(count), QString::fromUtf8(text)) << count;
    }
}

TEST(ExploreCardTest, CoverPrefersTheFirstFeaturedMedia) {
    Game game;
    game.set_mainimage("https://img.example/main.png");
    EXPECT_EQ(ExploreCard::coverUrl(game), "https://img.example/main.png");
    game.add_defaultfeatured()->set_url("https://img.example/featured.png");
    // The second entry shows that order decides, not the latest addition.
    game.add_defaultfeatured()->set_url("https://img.example/second.png");
    EXPECT_EQ(ExploreCard::coverUrl(game), "https://img.example/featured.png");
    // A game with no picture at all gives an empty string.
    EXPECT_EQ(ExploreCard::coverUrl(Game()), "");
}

// A reply of `count` spaces named by their index from `first`.
std::string spaces(int first, int count) {
    // For example, spaces(100, 40) holds the ids g100 to g139, so a test can tell from an id which
    // reply a card came from.
    std::string values;
    for (int i = 0; i < count; ++i) {
        // The comma goes in front of each entry but the first, and a count of 0 leaves a valid
        // empty array.
        values += (i ? "," : "") + std::string(R"({"id": "g)") + std::to_string(first + i) +
                  R"(", "name": "Space )" + std::to_string(first + i) +
                  R"(", "status": "PUBLISHED", "creatorName": "Ada", "playerCount": 12})";
    }
    return R"({"reply": {"values": [)" + values + "]}}";
}

// `view` points into the window that showPage() returns, so a test must hold on to that window for
// as long as it uses the view.
class ExploreViewTest : public store_test::StoreTest {
protected:
    // Shows the page in a 1160 x 760 window and waits until it leaves the loading state.
    // The window is a navigator, so toasts have a layer to show in.
    std::unique_ptr<QWidget> showPage() {
        auto* content = new QWidget;
        auto window = std::make_unique<Navigator>(content);
        window->resize(1160, 760);
        view = new ExploreView(*store, content);
        // Placed and sized before the window is shown: x 180 plus width 980 fills the 1160.
        view->setGeometry(180, 0, 980, 760);
        window->show();
        settle();
        return window;
    }

    void settle() {
        // A failed assert leaves only this helper. Callers therefore assert the state they need
        // again.
        ASSERT_TRUE(test_wait::until([this] { return view->state() != ExploreView::State::loading; }));
        // The new grid takes its size and what it replaced goes.
        ASSERT_TRUE(widget_probe::deliverPosted());
    }

    // Start and count of each search in the order received, so comparing the whole list also
    // catches extra calls.
    std::vector<std::pair<int, int>> searches() const {
        std::vector<std::pair<int, int>> found;
        for (const auto& args : requests<ExploreGamesArgs>("ExploreGames")) {
            found.emplace_back(args.start(), args.count());
        }
        return found;
    }

    ExploreView* view = nullptr;
};

TEST_F(ExploreViewTest, FirstLoadAsksForSixtyAndAFullPageKeepsPaging) {
    const struct {
        int received;
        bool more;
    } cases[] = {{60, true}, {59, false}};
    for (const auto& c : cases) {
        // The rounds share one server, and calls from the previous round would spoil the exact
        // comparison below.
        server->clearCalls();
        respond("ExploreGames", spaces(0, c.received));
        auto window = showPage();
        ASSERT_EQ(view->state(), ExploreView::State::loaded);
        EXPECT_EQ(view->games().size(), c.received);
        EXPECT_EQ(view->more(), c.more) << c.received;
        // The store asks the gateway for one fewer than the page's count.
        EXPECT_EQ(searches(), (std::vector<std::pair<int, int>>{{0, 59}}));
        auto* grid = view->findChild<ExploreListView*>("ExploreListView");
        ASSERT_NE(grid, nullptr);
        // The same four columns that the geometry test expects for a window 1160 wide.
        EXPECT_EQ(grid->perRow(), 4);
        EXPECT_EQ(static_cast<int>(view->findChildren<ExploreCard*>().size()), c.received);
    }
}

TEST_F(ExploreViewTest, AFailedLoadOffersReloadWhichAsksForForty) {
    respond("ExploreGames", R"({"status": 14, "message": "down"})");
    auto window = showPage();
    ASSERT_EQ(view->state(), ExploreView::State::failed);
    auto* reload = view->findChild<QWidget*>("Reload");
    ASSERT_NE(reload, nullptr);
    EXPECT_EQ(reload->size(), QSize(110, 40));

    // One space too many ends paging just as one too few does: the test is for equality with 40,
    // not for at least 40.
    const struct {
        int received;
        bool more;
    } cases[] = {{40, true}, {39, false}, {41, false}};
    for (const auto& c : cases) {
        server->clearCalls();
        respond("ExploreGames", spaces(0, c.received));
        // The first round refreshes a failed page, the later ones a loaded page. The view must be
        // loading again before this returns, since settle() would otherwise see the old state and
        // end at once.
        view->refresh();
        settle();
        ASSERT_EQ(view->state(), ExploreView::State::loaded);
        EXPECT_EQ(view->more(), c.more) << c.received;
        EXPECT_EQ(searches(), (std::vector<std::pair<int, int>>{{0, 39}}));
    }
}

// A refresh pressed before the first page arrives: the screen follows the refresh alone, and the
// first load still reports the page when its answer comes.
TEST_F(ExploreViewTest, TheFirstLoadReportsThePageAlsoWhenARefreshOvertookIt) {
    std::string held = spaces(0, 60);
    // Inserted in front of the closing brace, which makes the delay a neighbour of "reply" at the
    // top level of the object.
    held.insert(held.size() - 1, R"(, "delayMs": 300)");
    respond("ExploreGames", held);
    auto* content = new QWidget;
    Navigator window(content);
    window.resize(1160, 760);
    view = new ExploreView(*store, content);
    view->setGeometry(180, 0, 980, 760);
    window.show();
    // The first search must have reached the gateway before the reply is swapped; otherwise it
    // could be answered with the page meant for the refresh.
    ASSERT_TRUE(test_wait::until([this] { return searches().size() == 1; }));
    // Ids from g100 on set the refresh's page apart from the held one, which starts at g0.
    respond("ExploreGames", spaces(100, 40));
    auto* refresh = view->findChild<QWidget*>("ExploreRefresh");
    ASSERT_NE(refresh, nullptr);
    QTest::mousePress(refresh, Qt::LeftButton);
    // The empty point means the middle of the widget, and QTest waits 60 ms before it lets the
    // button go.
    QTest::mouseRelease(refresh, Qt::LeftButton, {}, QPoint(), 60);
    settle();
    ASSERT_EQ(view->games().size(), 40);

    const auto loads = events("page_loaded");
    ASSERT_EQ(loads.size(), 1);
    EXPECT_EQ(loads[0].parameter("ep.page_name"), std::optional<QString>("play_explore"));
    EXPECT_EQ(loads[0].parameter("ep.load_success"), std::optional<QString>("true"));
    // The first load's late page changes nothing on screen, and the refresh reports nothing.
    QTest::qWait(400);
    EXPECT_EQ(view->state(), ExploreView::State::loaded);
    ASSERT_EQ(view->games().size(), 40);
    EXPECT_EQ(view->games().first()->id(), "g100");
    EXPECT_EQ(events("page_loaded").size(), 1);
}

TEST_F(ExploreViewTest, ReachingTheEndLoadsEightMoreAndOnlyAPageOfExactlyEightKeepsPaging) {
    // The gateway may answer a shorter or a longer page than asked for: either ends paging.
    for (const int last : {7, 9}) {
        server->clearCalls();
        respond("ExploreGames", spaces(0, 60));
        auto window = showPage();
        auto* grid = view->findChild<ExploreListView*>("ExploreListView");
        ASSERT_NE(grid, nullptr);

        const struct {
            int received;
            bool more;
            int total;
        } pages[] = {{8, true, 68}, {last, false, 68 + last}};
        // The first page has the exact size and keeps paging, the second ends it. Starting with 60
        // cards, the searches are {60, 7} and {68, 7}, and the totals become 68 and then 75 or 77.
        for (const auto& page : pages) {
            server->clearCalls();
            // Numbering continues at the count of cards already shown, so the ids do not repeat.
            respond("ExploreGames", spaces(grid->findChildren<ExploreCard*>().size(), page.received));
            QScrollBar* bar = grid->verticalScrollBar();
            // Without a scroll range the next line would change nothing and trigger no load.
            ASSERT_GT(bar->maximum(), 0);
            bar->setValue(bar->maximum());
            // The load starts within setValue(), which is why it can be checked without waiting.
            EXPECT_TRUE(grid->loadingMore());
            ASSERT_TRUE(test_wait::until([grid] { return !grid->loadingMore(); }));
            EXPECT_EQ(searches(), (std::vector<std::pair<int, int>>{{page.total - page.received, 7}}));
            EXPECT_EQ(grid->more(), page.more) << page.received;
            EXPECT_EQ(static_cast<int>(view->findChildren<ExploreCard*>().size()), page.total);
        }
        // No further page is asked for once paging ended.
        server->clearCalls();
        // Moves away first, because a scroll bar reports nothing when it is set to the value it
        // already has.
        grid->verticalScrollBar()->setValue(0);
        grid->verticalScrollBar()->setValue(grid->verticalScrollBar()->maximum());
        // A moment for a call that must not go.
        QTest::qWait(50);
        EXPECT_TRUE(searches().empty()) << last;
    }
}

TEST_F(ExploreViewTest, AFailedFurtherPageKeepsTheGridAndToasts) {
    respond("ExploreGames", spaces(0, 60));
    auto window = showPage();
    auto* grid = view->findChild<ExploreListView*>("ExploreListView");
    ASSERT_NE(grid, nullptr);
    respond("ExploreGames", R"({"status": 14, "message": "down"})");
    grid->verticalScrollBar()->setValue(grid->verticalScrollBar()->maximum());
    ASSERT_TRUE(test_wait::until([grid] { return !grid->loadingMore(); }));
    // A failure does not end paging: reaching the end again may ask for the same page once more.
    EXPECT_TRUE(grid->more());
    EXPECT_EQ(static_cast<int>(view->findChildren<ExploreCard*>().size()), 60);
    // The chain is asserted link by link, as each pointer is dereferenced by the next line.
    ASSERT_NE(Toast::singleToast(), nullptr);
    ASSERT_NE(Toast::singleToast()->entry(), nullptr);
    auto* face = Toast::singleToast()->entry()->findChild<NotificationView*>();
    ASSERT_NE(face, nullptr);
    EXPECT_EQ(face->text(), "Failed to load.");
    EXPECT_EQ(face->type(), NotificationType::warning);
    EXPECT_EQ(face->width(), 148);
}

TEST_F(ExploreViewTest, ShortContentNeverPages) {
    respond("ExploreGames", spaces(0, 60));
    // A tall window: sixty cards fit without scrolling only in a very tall one.
    auto window = std::make_unique<QWidget>();
    // Sixty cards in four columns make 16 rows by the grid's count, about 2136 pixels of cards at
    // 133.5 each, so 8000 leaves room to spare.
    window->resize(1160, 8000);
    view = new ExploreView(*store, window.get());
    view->setGeometry(180, 0, 980, 8000);
    window->show();
    settle();
    server->clearCalls();
    auto* grid = view->findChild<ExploreListView*>("ExploreListView");
    ASSERT_NE(grid, nullptr);
    EXPECT_EQ(grid->verticalScrollBar()->maximum(), 0);
    // One notch downwards, given as an angle delta. It reaches the viewport although nothing can
    // scroll, and that alone must not load a page.
    QWheelEvent wheel(QPointF(10, 10), QPointF(10, 10), QPoint(), QPoint(0, -120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(grid->viewport(), &wheel);
    // A moment for a call that must not go.
    QTest::qWait(50);
    EXPECT_TRUE(searches().empty());
}

TEST_F(ExploreViewTest, ACardOpensTheDetailThenReportsTheView) {
    respond("ExploreGames", spaces(0, 3));
    auto window = showPage();
    const auto cards = view->findChildren<ExploreCard*>();
    ASSERT_EQ(cards.size(), 3);
    // Drops the calls made while loading, so the list below holds what the click caused.
    server->clearCalls();
    // Ids count from 0, so the second card is g1.
    QTest::mouseClick(cards[1], Qt::LeftButton, {}, QPoint(20, 20));
    // The page changes within the click, before the view count is reported, so opening the detail
    // does not wait for the gateway.
    EXPECT_EQ(store->page.get(), PageEnum::gameDetail);
    ASSERT_NE(store->pageData(), nullptr);
    EXPECT_EQ(store->pageData()->gameId, "g1");
    EXPECT_EQ(store->pageData()->status, "PUBLISHED");
    EXPECT_EQ(store->pageData()->userStateType, Wemble::UserStateTypeOnline);
    ASSERT_TRUE(test_wait::until(
        [this] { return !requests<IncreaseGameViewCountArgs>("IncreaseGameViewCount").empty(); }));
    const auto reports = requests<IncreaseGameViewCountArgs>("IncreaseGameViewCount");
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].gameid(), "g1");
}

} // namespace
