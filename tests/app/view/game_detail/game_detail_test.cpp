/*
 * Checks the game detail page at three levels: the pure size calculations, the carousel widgets on
 * their own, and the whole page inside a Navigator window. The page tests share one path: canned
 * replies are set with respond(), showDetail() puts the id and status into the store, builds the
 * view and waits for loading to end, and the test then reads labels, sizes, recorded requests or
 * launcher starts. Replies therefore have to be set before showDetail() or before the click that
 * asks for them. Pictures and analytics hits go to local servers that each fixture instance owns,
 * so their contents do not carry over between tests.
 */
#include "app/global/store/global_store.h"
#include "app/persistence/box_database.h"
#include "app/utils/analytics/ga_event.h"
#include "app/utils/path.h"
#include "app/utils/settings.h"
#include "app/view/game_detail/carousel_view.h"
#include "app/view/game_detail/detail_geometry.h"
#include "app/view/game_detail/game_detail_view.h"
#include "app/view/game_detail/inner_profile_view.h"
#include "app/view/main_view/widgets/buttons.h"
#include "app/view/main_view/widgets/hover_controls.h"
#include "app/view/main_view/widgets/navigator.h"
#include "app/view/main_view/widgets/toast.h"
#include "devserver/analytics/analytics_collector.h"
#include "devserver/files/file_host.h"
#include "devserver/gateway/browse_content.h"
#include "platform/engine/window_frame.h"
#include "tests/app/view/main_view/sign_out.h"
#include "tests/app/view/main_view/store_fixture.h"
#include "tests/app/view/main_view/widget_probe.h"
#include "tests/support/await_task.h"
#include "tests/support/test_env.h"
#include "tests/support/wait_until.h"

#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QLabel>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// Compares the column width, the thumbnail width and the left inset with figures worked out by
// hand. The tolerance of 1e-9 only absorbs floating-point rounding; a real change of formula or
// limit shows up.
TEST(DetailGeometryTest, WidthsFollowTheWindow) {
    const struct {
        QSizeF window;
        double main;
        double thumbnail;
        // The inset is 30.85 plus the leftover width divided by 2.5, the leftover being window
        // width - 180 - main - 459. For 1160 that is (1160 - 180 - 520 - 459) / 2.5 = 0.4, giving
        // 31.25; for 1600 it is 441 / 2.5 = 176.4, giving 207.25.
        double inset;
    } cases[] = {
        {{1160, 760}, 520, 46 * 2.2222222222222223, 31.25},
        // Wide but not tall: the height bounds both widths.
        {{1600, 760}, 520, 46 * 2.2222222222222223, 207.25},
        // Large: the caps of 1000 and 200 hold.
        {{3000, 2000}, 1000, 200, 30.85 + (3000 - 180 - 1000 - 459) / 2.5},
    };
    for (const auto& c : cases) {
        const auto widths = detail_geometry::widthsFor(c.window);
        EXPECT_NEAR(widths.main, c.main, 1e-9) << c.window.width();
        EXPECT_NEAR(widths.thumbnail, c.thumbnail, 1e-9) << c.window.width();
        EXPECT_NEAR(widths.inset, c.inset, 1e-9) << c.window.width();
    }
}

// The strip has room for five thumbnails and scrolls so that the selected one stays third while it
// can. The expected first index equals index - 2 held between 0 and count - 5: 3 of 7 gives 1,
// while 5 of 7 would give 3 and is held at 2.
TEST(DetailGeometryTest, StripKeepsTheSelectedThirdUntilItsEnd) {
    const double main = 520;
    const double thumb = 102.2;
    // With a thumb of 102.2 this is 448.8 - 520 + 39.31, about -31.89, so the strip moves left. It
    // applies once the selected thumbnail sits beyond the third place of a five-wide strip: 7/5 is
    // fourth and shifts, 7/4 is third and does not. Four pictures never shift, even with the last
    // one selected.
    const double endShift = 4 * (thumb + 10) - main + 40 * thumb / 104;
    const struct {
        int count;
        int index;
        int first;
        double shift;
    } cases[] = {
        {7, 0, 0, 0},        {7, 1, 0, 0}, {7, 3, 1, 0}, {7, 4, 2, 0}, {7, 5, 2, endShift},
        {7, 6, 2, endShift}, {4, 3, 0, 0}, {4, 2, 0, 0}, {5, 2, 0, 0}, {5, 4, 0, endShift},
    };
    for (const auto& c : cases) {
        const auto strip = detail_geometry::stripFor(c.count, c.index, main, thumb);
        EXPECT_EQ(strip.first, c.first) << c.count << "/" << c.index;
        EXPECT_NEAR(strip.shift, c.shift, 1e-9) << c.count << "/" << c.index;
    }
}

// The pictures the pages name, each a small PNG on a loopback host, so that loading them never
// leaves the machine.
class PictureHost {
public:
    // host_ is built from root_, so root_ has to stay declared before it. The PNG is encoded once
    // into png_ and reused for each name; a failed start is only recorded here, because a
    // constructor cannot use ASSERT, and the fixtures assert started() in SetUp().
    PictureHost() : root_(test_env::freshDir("pictures")), host_(root_) {
        QImage picture(16, 9, QImage::Format_RGB32);
        picture.fill(QColor(0xFF2266AA));
        QBuffer buffer(&png_);
        buffer.open(QIODevice::WriteOnly);
        picture.save(&buffer, "PNG");
        started_ = host_.start();
    }

    bool started() const { return started_; }
    // The address of a picture of that name, served from now on.
    std::string url(const std::string& name) {
        // The file is written before the address is handed out, so a request for it finds the
        // picture. Calling this again for the same name writes the same bytes and returns the same
        // address, which lets tests use it for comparison too.
        test_env::writeFile(root_ + "/" + QString::fromStdString(name), png_);
        return host_.url(QString::fromStdString(name)).toString().toStdString();
    }
    // Where "${media}/NAME" of a reply points; the names must be served with url().
    std::string origin() const { return "http://127.0.0.1:" + std::to_string(host_.port()); }

private:
    QString root_;
    devserver::FileHost host_;
    QByteArray png_;
    bool started_ = false;
};

class CarouselTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(pictures.started()); }

    // Builds a space whose screenshots are named 0.png, 1.png and so on in order, so an expected
    // address follows from the index. An empty mainImage leaves the field empty rather than
    // pointing at the host's root.
    std::shared_ptr<Game> spaceWith(int screenshots, const std::string& mainImage = {}) {
        auto game = std::make_shared<Game>();
        game->set_mainimage(mainImage.empty() ? std::string() : pictures.url(mainImage));
        for (int i = 0; i < screenshots; ++i) {
            game->add_defaultfeatured()->set_url(pictures.url(std::to_string(i) + ".png"));
        }
        return game;
    }
    QString url(const std::string& name) { return QString::fromStdString(pictures.url(name)); }

    PictureHost pictures;
};

TEST_F(CarouselTest, ScreenshotsAndDescription) {
    // Featured screenshots win over the main image, which is used only when there are none: two
    // screenshots plus main.png give two addresses without main.png. With neither, the list is
    // empty and no placeholder address is invented.
    EXPECT_EQ(CarouselView::screenshotUrls(*spaceWith(2, "main.png")),
              (QStringList{url("0.png"), url("1.png")}));
    EXPECT_EQ(CarouselView::screenshotUrls(*spaceWith(0, "main.png")), QStringList{url("main.png")});
    EXPECT_TRUE(CarouselView::screenshotUrls(*spaceWith(0)).isEmpty());

    Game game;
    // A description of nothing but whitespace counts as missing and gives the default sentence.
    // One with any other text is returned untouched, including its leading spaces and final
    // newline.
    game.set_description(" \n\n  \t");
    EXPECT_EQ(CarouselView::descriptionText(game), "The creator has not added any descriptions.");
    game.set_description("  Jump!\n");
    EXPECT_EQ(CarouselView::descriptionText(game), "  Jump!\n");
}

// True means the arrow is shown.
struct Arrows {
    bool previous;
    bool next;
};

Arrows arrowsOf(const CarouselView& carousel) {
    // The carousels tested alone are never shown on screen, so isVisible() would be false for
    // their children whatever the hover state. isHidden() reports only whether the arrow itself
    // was explicitly hidden.
    return {!carousel.previousArrow()->isHidden(), !carousel.nextArrow()->isHidden()};
}

TEST_F(CarouselTest, ArrowsShowOnlyWhileHoveredAndWhereThereIsAScreenshot) {
    const struct {
        int screenshots;
        std::string mainImage;
        int index;
        Arrows hovered;
    } cases[] = {
        {7, "", 0, {false, true}},  {7, "", 3, {true, true}},
        {7, "", 6, {true, false}},  {0, "main.png", 0, {false, false}}, // one screenshot
        {0, "", 0, {false, false}},                                     // none at all
    };
    for (const auto& c : cases) {
        CarouselView carousel(520, 102.2, spaceWith(c.screenshots, c.mainImage), c.index, {}, {}, {});
        // Nothing is shown before the pointer enters, even at index 3 of 7 where both directions
        // are possible. The same check after leave() proves that hover alone brings the arrows up
        // and takes them away.
        EXPECT_FALSE(arrowsOf(carousel).previous || arrowsOf(carousel).next) << c.index;
        widget_probe::enter(*carousel.mainImage());
        EXPECT_TRUE(carousel.hovered());
        EXPECT_EQ(arrowsOf(carousel).previous, c.hovered.previous) << c.screenshots << "/" << c.index;
        EXPECT_EQ(arrowsOf(carousel).next, c.hovered.next) << c.screenshots << "/" << c.index;
        widget_probe::leave(*carousel.mainImage());
        EXPECT_FALSE(arrowsOf(carousel).previous || arrowsOf(carousel).next);
    }
}

TEST_F(CarouselTest, ThumbnailsOfSevenAtTheEndAndThePlaceholder) {
    std::vector<int> selected;
    // With 6 of 7 selected the strip starts at screenshot 2, so thumbnail 0 is 2.png and thumbnail
    // 4 is the selected 6.png, the one without a veil.
    InnerImageView strip(520, 102.2, CarouselView::screenshotUrls(*spaceWith(7)), 6,
                         [&](int i) { selected.push_back(i); });
    const auto thumbnails = strip.thumbnails();
    ASSERT_EQ(thumbnails.size(), 5);
    EXPECT_EQ(thumbnails[0]->url(), url("2.png"));
    EXPECT_EQ(thumbnails[4]->url(), url("6.png"));
    EXPECT_FALSE(thumbnails[4]->veiled());
    EXPECT_TRUE(thumbnails[0]->veiled());
    const double shift = 4 * (102.2 + 10) - 520 + 40 * 102.2 / 104;
    // The second thumbnail would sit one step of 102.2 + 10 from the left; the end shift of about
    // -31.89 moves it to 80.31, which rounds to 80.
    EXPECT_EQ(thumbnails[1]->x(), qRound(112.2 + shift));
    widget_probe::click(*thumbnails[1]);
    // The callback receives the index of the screenshot, not the position in the strip: position 1
    // plus the first index 2 gives 3.
    EXPECT_EQ(selected, std::vector<int>{3});

    // Without screenshots the strip still holds one thumbnail, the placeholder. Clicking it must
    // not report a selection, so the list keeps its single entry from the strip above.
    InnerImageView empty(520, 102.2, {}, 0, [&](int i) { selected.push_back(i); });
    ASSERT_EQ(empty.thumbnails().size(), 1);
    EXPECT_EQ(empty.thumbnails()[0]->x(), 0);
    widget_probe::click(*empty.thumbnails()[0]);
    EXPECT_EQ(selected.size(), 1u);
}

// Base reply for the page tests. "${media}" is replaced through withMediaOrigin() before use, and
// some tests replace exact pieces of this text, so a change in its spelling or spacing has to be
// made in their search strings as well.
constexpr const char* kPublished = R"({"reply": {"success": true, "game": {
    "id": "game-7", "name": "Sky Islands", "status": "PUBLISHED", "ownerId": "other-user", "ownerType": "USER",
    "viewCount": 12345, "playerCount": 9999999, "description": "Hop between islands.",
    "updatedTime": "2024-03-07T12:00:00Z",
    "defaultFeatured": [{"url": "${media}/a.png"}, {"url": "${media}/b.png"}, {"url": "${media}/c.png"}]}}})";

class GameDetailTest : public store_test::StoreTest {
protected:
    // The pictures load through the image cache, whose index is in the shared database.
    static void SetUpTestSuite() {
        // The paths come first and the database is opened before any view exists; both tasks are
        // run to their end here, so the image cache does not meet a database that is still
        // opening.
        path::initialize();
        await_task::finish(box_database::initSharedDatabase());
        await_task::finish(box_database::sharedDatabaseOpened());
    }

    void SetUp() override {
        StoreTest::SetUp();
        ASSERT_TRUE(path::initialize());
        ASSERT_TRUE(pictures.started());
        DeploymentSettings settings;
        // The collector is a member and so a new one for each test. Analytics is initialised again
        // each time to send its hits to the current collector, which keeps detailPageEvents() from
        // counting an earlier test's page.
        settings.analyticsCollector = collector.baseUrl();
        GAEvent::initialize(std::nullopt, settings, QStringLiteral("en_US"));
    }

    // The published space of kPublished, its screenshots on the picture host.
    void respondPublished() {
        // Called for its effect, not its result: url() writes the file that the reply's "${media}"
        // address will then find.
        for (const char* name : {"a.png", "b.png", "c.png"}) {
            pictures.url(name);
        }
        respond("SearchGameById", devserver::gateway::withMediaOrigin(kPublished, pictures.origin()));
    }

    // The "page_loaded" events of the detail page the collector has received, once the first has
    // arrived and a second sent with it would have arrived too.
    int detailPageEvents() {
        const auto count = [this] {
            int found = 0;
            for (const auto& hit : collector.hits()) {
                found += hit.parameter("en") == std::optional<QString>("page_loaded") &&
                                 hit.parameter("ep.page_name") == std::optional<QString>("play_detail")
                             ? 1
                             : 0;
            }
            return found;
        };
        // If no event arrives in time the result is 0, so a caller expecting 1 fails with a
        // readable number.
        if (!test_wait::until([&] { return count() > 0; })) {
            return 0;
        }
        // A moment for a second report that must not come.
        QTest::qWait(50);
        return count();
    }

    // Opens the page for the id and status and returns once loading has ended, in success or
    // failure. The caller must keep the returned window: the view lives inside it as a child, and
    // `view` is only a plain pointer to it.
    std::unique_ptr<Navigator> showDetail(const QString& id, const QString& status) {
        auto entry = freshPageData(PageEnum::gameDetail);
        entry->gameId = id;
        entry->status = status;
        // The view is given the store and no id of its own, so the page entry has to be current
        // before the view is constructed.
        store->switchToPage(entry);
        auto* content = new QWidget;
        auto window = std::make_unique<Navigator>(content);
        window->resize(1160, 760);
        // Counts the request and also really minimises the window, so tests can check both the
        // number of calls and the window's state, even after the view itself is gone.
        GameDetailContext context{QStringLiteral("https://www-int.zorvan.example"), [this](QWidget* inside) {
                                      ++minimized;
                                      engine::window_ops::minimize(*inside->window());
                                  }};
        view = new GameDetailView(*store, context, content);
        // Fills the window to the right of the first 180 pixels (180 + 980 = 1160), the same 180
        // that the inset calculation takes off the window width.
        view->setGeometry(180, 0, 980, 760);
        window->show();
        settle();
        return window;
    }

    void settle() {
        // A failed load also counts as settled. An ASSERT ends only this function, not
        // showDetail() or the test, which is why tests check view->state() themselves before using
        // the page.
        ASSERT_TRUE(test_wait::until([this] { return view->state() != GameDetailView::State::loading; }));
        // The new content takes its size and what it replaced goes.
        ASSERT_TRUE(widget_probe::deliverPosted());
    }

    template <class T = QWidget>
    T* child(const char* name) const {
        return view->findChild<T*>(QString::fromLatin1(name));
    }

    QString labelText(const char* name) const {
        auto* label = child<QLabel>(name);
        return label ? label->text() : QStringLiteral("<none>");
    }

    AnalyticsCollector collector;
    PictureHost pictures;
    GameDetailView* view = nullptr;
    int minimized = 0;
};

TEST_F(GameDetailTest, CountsThatAreNoCountsShowAsNothing) {
    for (const char* name : {"a.png", "b.png", "c.png"}) {
        pictures.url(name);
    }
    std::string published = devserver::gateway::withMediaOrigin(kPublished, pictures.origin());
    // Replaces the first occurrence. The searched text must be present: find() would otherwise
    // return npos, and replace() throws std::out_of_range for it.
    const auto change = [&published](const std::string& from, const std::string& to) {
        published.replace(published.find(from), from.size(), to);
    };
    // One count is negative and the other is not a number, which JSON can carry only as a string.
    // The page must still load, with "0" for both.
    change("\"viewCount\": 12345", "\"viewCount\": -1");
    change("\"playerCount\": 9999999", "\"playerCount\": \"NaN\"");
    respond("SearchGameById", published);
    auto window = showDetail("game-7", "PUBLISHED");
    ASSERT_EQ(view->state(), GameDetailView::State::loaded);
    EXPECT_EQ(labelText("ViewCount"), "0");
    EXPECT_EQ(labelText("PlayerCount"), "0");
}

TEST_F(GameDetailTest, ASpaceNeverUpdatedShowsWhenItWasMadeAndOneWithoutTimesNoDate) {
    // Each text takes the place of the updatedTime entry together with its trailing comma, so it
    // must end in a comma or be empty for the JSON to stay valid. The update time wins when both
    // are given, the creation time is the fallback, and without either the label keeps its prefix
    // alone.
    const struct {
        const char* times;
        const char* shown;
    } cases[] = {{R"("createdTime": "2023-11-02T12:00:00Z",)", "Last Updated: 2023-11-02"},
                 {R"("createdTime": "2023-11-02T12:00:00Z", "updatedTime": "2024-03-07T12:00:00Z",)",
                  "Last Updated: 2024-03-07"},
                 {"", "Last Updated: "}};
    for (const auto& c : cases) {
        std::string published = devserver::gateway::withMediaOrigin(kPublished, pictures.origin());
        const std::string from = R"("updatedTime": "2024-03-07T12:00:00Z",)";
        published.replace(published.find(from), from.size(), c.times);
        respond("SearchGameById", published);
        auto window = showDetail("game-7", "PUBLISHED");
        ASSERT_EQ(view->state(), GameDetailView::State::loaded) << c.times;
        EXPECT_EQ(labelText("LastUpdated"), c.shown) << c.times;
    }
}

TEST_F(GameDetailTest, APublishedSpaceShowsCountsShareAndAShortPlay) {
    respondPublished();
    auto window = showDetail("game-7", "PUBLISHED");
    ASSERT_EQ(view->state(), GameDetailView::State::loaded);
    EXPECT_EQ(requests<SearchGameByIdArgs>("SearchGameById").at(0).gameid(), "game-7");

    EXPECT_EQ(child("DraftBox"), nullptr);
    // The label's text can contain zero-width spaces (U+200B), invisible points where a line may
    // break; they are removed before comparing.
    EXPECT_EQ(labelText("GameName").remove(QChar(0x200B)), "Sky Islands");
    // Thousands are cut off, not rounded up: 12345 gives 12k, and 9999999 gives 9,999k with a plus
    // sign rather than 10,000k.
    EXPECT_EQ(labelText("ViewCount"), "12k");
    EXPECT_EQ(labelText("PlayerCount"), "9,999k+");
    // The reply names only the owner's id, other-user; the displayed name comes from the profile
    // the fixture supplies for that user.
    EXPECT_EQ(labelText("OwnerName"), "Someone Else");
    EXPECT_EQ(labelText("LastUpdated"), "Last Updated: 2024-03-07");
    EXPECT_EQ(view->mainView()->carousel()->strip()->thumbnails().size(), 3);
    EXPECT_EQ(view->mainView()->profile()->playButton()->width(), 185);
    auto* share = child("ShareButton");
    ASSERT_NE(share, nullptr);
    // The column sits after the inset, the back button and its gap; the card 40 after it.
    EXPECT_EQ(child("GameDetailHeader")->geometry(), QRect(qRound(31.25 + 32 + 28.9), 40, 520, 32));
    // The column's left edge is rounded before the rest is added: 92.15 becomes 92, and 92 + 520 +
    // 40 = 652.
    EXPECT_EQ(view->mainView()->profile()->x(), qRound(qRound(31.25 + 32 + 28.9) + 520 + 40.0));

    widget_probe::click(*share);
    EXPECT_EQ(QApplication::clipboard()->text(), "https://www-int.zorvan.example/app/spaces/game-7");
    ASSERT_NE(Toast::singleToast(), nullptr);
    auto* toast = window->findChild<NotificationView*>();
    ASSERT_NE(toast, nullptr);
    EXPECT_EQ(toast->text(), "Link copied to clipboard.");
}

// The DRAFT status sends the lookup through GetGameByUuid instead of SearchGameById. With no share
// button beside it, Play takes 260 pixels instead of the 185 of a published space.
TEST_F(GameDetailTest, ADraftShowsTheDraftBoxALineAndAFullWidthPlay) {
    respond("GetGameByUuid", R"({"reply": {"success": true, "value": {
        "id": "draft-1", "name": "My Draft", "status": "DRAFT", "ownerId": "dev-user", "ownerType": "USER"}}})");
    auto window = showDetail("draft-1", "DRAFT");
    ASSERT_EQ(view->state(), GameDetailView::State::loaded);
    EXPECT_EQ(requests<GetGameByUuidArgs>("GetGameByUuid").at(0).uuid(), "draft-1");
    EXPECT_TRUE(view->mainView()->draft());
    ASSERT_NE(child("DraftBox"), nullptr);
    EXPECT_EQ(child("DraftBox")->size(), QSize(82, 32));
    // The name gives up 94 of the column's 520 pixels: 82 for the draft box and 12 more between
    // them.
    EXPECT_EQ(child<QLabel>("GameName")->width(), 520 - 94);
    EXPECT_EQ(child("CountsBand"), nullptr);
    EXPECT_EQ(child("ShareButton"), nullptr);
    EXPECT_EQ(view->mainView()->profile()->playButton()->width(), 260);
    // The signed-in user owns it: no profile is fetched.
    EXPECT_FALSE(methodsCalled().contains("GetProfile"));
    EXPECT_EQ(labelText("OwnerName"), "Developer");
    // Neither featured media nor a main image: the placeholder alone, no arrows.
    EXPECT_EQ(view->mainView()->carousel()->strip()->thumbnails().size(), 1);
}

TEST_F(GameDetailTest, ReloadAfterAFailureAsksAgainForTheSameSpace) {
    // Both lookups are made to fail, so neither of them can bring the page to the loaded state.
    respond("SearchGameById", R"({"status": 14, "message": "down"})");
    respond("GetGameById", R"({"status": 14, "message": "down"})");
    auto window = showDetail("game-7", "PUBLISHED");
    ASSERT_EQ(view->state(), GameDetailView::State::failed);
    ASSERT_NE(child("BackWidget"), nullptr);
    EXPECT_EQ(child("BackWidget")->geometry(), QRect(50, 40, 32, 32));
    auto* reload = child("Reload");
    ASSERT_NE(reload, nullptr);

    respondPublished();
    widget_probe::click(*reload);
    // Checked before events are processed further: the click itself must put the view back to
    // loading, otherwise settle() would return at once on the old failed state.
    EXPECT_EQ(view->state(), GameDetailView::State::loading);
    settle();
    ASSERT_EQ(view->state(), GameDetailView::State::loaded);
    const auto asked = requests<SearchGameByIdArgs>("SearchGameById");
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[1].gameid(), "game-7");
}

TEST_F(GameDetailTest, ArrowsAndThumbnailsChangeTheScreenshotShown) {
    respondPublished();
    auto window = showDetail("game-7", "PUBLISHED");
    ASSERT_EQ(view->state(), GameDetailView::State::loaded);
    // The page object stays while its carousel is rebuilt on a change of screenshot, so
    // carousel(), its arrows and its thumbnails are fetched anew for each step and never kept
    // across a click.
    GameDetailMainView* page = view->mainView();
    widget_probe::enter(*page->carousel()->mainImage());
    widget_probe::click(*page->carousel()->nextArrow());
    EXPECT_EQ(page->index(), 1);
    EXPECT_EQ(page->carousel()->mainImage()->url().toStdString(), pictures.url("b.png"));
    // With three screenshots the strip starts at 0, so position 2 is also screenshot 2, the last
    // one.
    widget_probe::click(*page->carousel()->strip()->thumbnails()[2]);
    EXPECT_EQ(page->index(), 2);
    // The pointer enters again first, so that the hidden "next" arrow is due to the last
    // screenshot and not to a missing hover.
    widget_probe::enter(*page->carousel()->mainImage());
    EXPECT_TRUE(page->carousel()->nextArrow()->isHidden());
    widget_probe::click(*page->carousel()->previousArrow());
    EXPECT_EQ(page->index(), 1);
    // One event for the loaded page, however often the carousel is rebuilt.
    EXPECT_EQ(detailPageEvents(), 1);
}

TEST_F(GameDetailTest, ALongCreatorNameEndsInAnEllipsisWithinTheColumn) {
    const QString nickname = "Wilhelmina Bartholomew-Featherstonehaugh of the Northern Isles";
    respond("GetProfile", R"({"reply": {"success": true, "user": {"id": "other-user", "nickname": ")" +
                              nickname.toStdString() + R"(", "type": "USER"}}})");
    respondPublished();
    auto window = showDetail("game-7", "PUBLISHED");
    ASSERT_EQ(view->state(), GameDetailView::State::loaded);
    auto* name = child<QLabel>("OwnerName");
    ASSERT_NE(name, nullptr);
    const QString shown = name->text();
    ASSERT_TRUE(shown.endsWith(QChar(0x2026))) << shown.toStdString();
    // Without the ellipsis the shown text must be an unchanged beginning of the nickname; the next
    // checks make sure it fits the label, and the label the 260-pixel card.
    EXPECT_TRUE(nickname.startsWith(shown.chopped(1)));
    EXPECT_LE(name->fontMetrics().horizontalAdvance(shown), name->width());
    EXPECT_LE(name->width(), 260);
}

// Uses simulated mouse movement through the window instead of direct enter and leave calls,
// because the subject is what happens to the hover state when a click rebuilds the carousel under
// a resting pointer.
TEST_F(GameDetailTest, TheArrowsStayWhileThePointerStaysOverThePicture) {
    respondPublished();
    auto window = showDetail("game-7", "PUBLISHED");
    ASSERT_EQ(view->state(), GameDetailView::State::loaded);
    GameDetailMainView* page = view->mainView();
    const auto mainImage = [&] {
        return page->carousel()->mainImage();
    };
    // The pointer comes onto the picture, then clicks "next" twice and "previous" once without
    // leaving it.
    QTest::mouseMove(mainImage(), QPoint(mainImage()->width() / 2, mainImage()->height() / 2));
    ASSERT_TRUE(test_wait::until([&] { return !page->carousel()->nextArrow()->isHidden(); }));
    // The path over three screenshots is 0, 1, 2, 1. At 2 "next" is gone, so the last click goes
    // back, and it ends in the middle, where both arrows must be showing.
    const struct {
        bool next;
        int index;
    } clicks[] = {{true, 1}, {true, 2}, {false, 1}};
    for (const auto& c : clicks) {
        QWidget* arrow = c.next ? page->carousel()->nextArrow() : page->carousel()->previousArrow();
        // The new arrow has to be visible straight after the previous click, before the pointer
        // moves again.
        ASSERT_FALSE(arrow->isHidden()) << "before the click to " << c.index;
        const QPoint centre(arrow->width() / 2, arrow->height() / 2);
        QTest::mouseMove(arrow, centre);
        QTest::mouseClick(arrow, Qt::LeftButton, {}, centre);
        EXPECT_EQ(page->index(), c.index);
        // A moment for a leave that must not come.
        QTest::qWait(20);
    }
    EXPECT_FALSE(page->carousel()->previousArrow()->isHidden());
    EXPECT_FALSE(page->carousel()->nextArrow()->isHidden());
    // Moving on over the picture keeps them; leaving it hides them.
    QTest::mouseMove(mainImage(), QPoint(mainImage()->width() / 2, mainImage()->height() / 2));
    EXPECT_FALSE(page->carousel()->nextArrow()->isHidden());
    // This point lies left of x = 180, where the view starts, and so is clearly outside the
    // picture.
    QTest::mouseMove(window.get(), QPoint(5, 5));
    EXPECT_TRUE(test_wait::until([&] { return page->carousel()->nextArrow()->isHidden(); }));
    EXPECT_TRUE(page->carousel()->previousArrow()->isHidden());
}

TEST_F(GameDetailTest, PlayStartsTheGamePlayerOnceAndMinimises) {
    respondPublished();
    auto window = showDetail("game-7", "PUBLISHED");
    ASSERT_EQ(view->state(), GameDetailView::State::loaded);
    ConfirmButton* play = view->mainView()->profile()->playButton();
    widget_probe::click(*play);
    // The second click comes while the first is still being handled and must be ignored: one start
    // and one minimise in total.
    widget_probe::click(*play);
    ASSERT_TRUE(test_wait::until([&] { return !view->mainView()->profile()->busy(); }));
    ASSERT_EQ(launcherStarts.size(), 1u);
    EXPECT_EQ(launcherStarts[0].gameId, "game-7");
    EXPECT_FALSE(launcherStarts[0].isDraft);
    EXPECT_EQ(minimized, 1);

    // While it runs, a further click only says so.
    widget_probe::click(*play);
    EXPECT_EQ(launcherStarts.size(), 1u);
    auto* toast = window->findChild<NotificationView*>();
    ASSERT_NE(toast, nullptr);
    EXPECT_EQ(toast->text(), "Launcher is running.");
}

TEST_F(GameDetailTest, AGamePlayerThatDidNotStartIsReportedAndNothingIsMinimised) {
    respondPublished();
    // Makes the fixture's launcher return no program, which the page has to treat as a failed
    // start.
    startYieldsProgram = false;
    auto window = showDetail("game-7", "PUBLISHED");
    ASSERT_EQ(view->state(), GameDetailView::State::loaded);
    widget_probe::click(*view->mainView()->profile()->playButton());
    ASSERT_TRUE(test_wait::until([&] { return !view->mainView()->profile()->busy(); }));
    EXPECT_EQ(minimized, 0);
    auto* toast = window->findChild<NotificationView*>();
    ASSERT_NE(toast, nullptr);
    EXPECT_EQ(toast->text(), "Launcher did not start correctly, please try again.");
}

TEST_F(GameDetailTest, LeavingThePageWhileTheGamePlayerStartsStillEndsThePlay) {
    const struct {
        bool starts;
        bool minimisedAfter;
        const char* toast;
    } cases[] = {
        {true, true, nullptr},
        {false, false, "Launcher did not start correctly, please try again."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.starts);
        // Both cases run in one fixture instance, so the recorded starts and the counter are reset
        // by hand.
        launcherStarts.clear();
        minimized = 0;
        startYieldsProgram = c.starts;
        respondPublished();
        // The delay of 300 ms keeps the token request open long enough for the view to be deleted
        // in the middle of it.
        respond("RequestToken", R"({"reply": {"token": "player-token"}, "delayMs": 300})");
        auto window = showDetail("game-7", "PUBLISHED");
        ASSERT_EQ(view->state(), GameDetailView::State::loaded);
        widget_probe::click(*view->mainView()->profile()->playButton());
        // The user goes back while the token is still on its way.
        delete view;
        view = nullptr;
        ASSERT_TRUE(test_wait::until([&] { return !launcherStarts.empty(); }));
        EXPECT_EQ(launcherStarts[0].gameId, "game-7");
        ASSERT_TRUE(test_wait::until([&] {
            // In the failing case the window is not minimised from the outset, so that half is
            // true immediately; the toast is what the wait is really for.
            return window->isMinimized() == c.minimisedAfter &&
                   (c.toast == nullptr || window->findChild<NotificationView*>() != nullptr);
        }));
        EXPECT_EQ(minimized, c.starts ? 1 : 0);
        auto* toast = window->findChild<NotificationView*>();
        if (c.toast == nullptr) {
            EXPECT_EQ(toast, nullptr);
        } else {
            ASSERT_NE(toast, nullptr);
            EXPECT_EQ(toast->text(), c.toast);
        }
        // Clears up for the next case: a toast left open could be mistaken for its own, and a
        // program still running would make Play answer "Launcher is running." instead of starting.
        Toast::closeToastCallback();
        for (const auto& program : programs) {
            program->end();
        }
    }
}

TEST_F(GameDetailTest, SigningOutWhileThePlayersTokenIsOnItsWayStartsNothing) {
    respondPublished();
    respond("RequestToken", R"({"reply": {"token": "player-token"}, "delayMs": 300})");
    auto window = showDetail("game-7", "PUBLISHED");
    InnerProfileView* profile = view->mainView()->profile();
    widget_probe::heldClick(*profile->playButton());
    ASSERT_TRUE(profile->busy());
    // Signing out only after the request has gone out puts it between request and reply, which is
    // the moment under test.
    ASSERT_TRUE(test_wait::until([&] { return methodsCalled().contains("RequestToken"); }));
    store_test::signOut();
    // The button must become free again even though the play was abandoned; otherwise the second
    // click below would have no effect.
    ASSERT_TRUE(test_wait::until([&] { return !profile->busy(); }));
    // A moment for a start or a toast that must not come.
    QTest::qWait(100);
    EXPECT_TRUE(launcherStarts.empty());
    EXPECT_EQ(minimized, 0);
    EXPECT_FALSE(window->isMinimized());
    EXPECT_EQ(window->findChild<NotificationView*>(), nullptr);

    // Signed in again, Play starts the game player.
    app::globalStore().currentUser.set(user);
    // Replaces the delayed reply with an immediate one.
    respond("RequestToken", R"({"reply": {"token": "player-token"}})");
    widget_probe::heldClick(*profile->playButton());
    ASSERT_TRUE(test_wait::until([&] { return !launcherStarts.empty() && !profile->busy(); }));
    EXPECT_EQ(launcherStarts[0].gameId, "game-7");
    EXPECT_EQ(minimized, 1);
}

TEST_F(GameDetailTest, TheCreatorsPictureOpensTheirProfileWithTheirPresence) {
    respondPublished();
    auto window = showDetail("game-7", "PUBLISHED");
    ASSERT_EQ(view->state(), GameDetailView::State::loaded);
    widget_probe::click(*child("InnerAvatar"));
    const PageDataPtr entry = store->pageData();
    EXPECT_EQ(entry->page, PageEnum::otherProfile);
    EXPECT_EQ(entry->user->nickname(), "Someone Else");
    // The fixture's chat presence for other users.
    EXPECT_EQ(entry->userStateType, Wemble::UserStateTypeBusy);
    // The profile entry must not carry over the id of the space it was opened from.
    EXPECT_TRUE(entry->gameId.isEmpty());
}

} // namespace
