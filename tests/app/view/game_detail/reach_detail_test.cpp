// The detail page as `scripts/run` reaches it: the explore page of the development content, with
// pictures from a loopback file host, opens a card's space.
#include "app/persistence/box_database.h"
#include "app/utils/path.h"
#include "app/view/explore/explore_card.h"
#include "app/view/explore/explore_view.h"
#include "app/view/game_detail/carousel_view.h"
#include "app/view/game_detail/game_detail_view.h"
#include "app/view/main_view/main_view.h"
#include "app/view/main_view/widgets/navigator.h"
#include "devserver/files/file_host.h"
#include "devserver/gateway/browse_content.h"
#include "tests/app/view/main_view/store_fixture.h"
#include "tests/app/view/main_view/widget_probe.h"
#include "tests/support/await_task.h"
#include "tests/support/test_env.h"
#include "tests/support/wait_until.h"

#include <QBuffer>
#include <QLabel>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// Follows one space from its explore card to its loaded detail page, with pictures fetched over
// the loopback host. The gateway answers from the same BrowseContent whose picture addresses point
// at the file host, so calls and downloads agree with each other. SetUp starts the host first,
// because the content needs its port, and then writes one file per picture. Cards, covers and the
// detail page appear asynchronously, so the test waits for each before using it.
constexpr QRgb kPicture = 0xFF2266AA;

class ReachDetailTest : public store_test::StoreTest {
protected:
    // Runs once for the suite and finishes both tasks, so the tests start with the shared database
    // open.
    static void SetUpTestSuite() {
        path::initialize();
        await_task::finish(box_database::initSharedDatabase());
        await_task::finish(box_database::sharedDatabaseOpened());
    }

    // Every picture the content names, as a small PNG of one colour, on a loopback host.
    void SetUp() override {
        StoreTest::SetUp();
        const QString root = test_env::freshDir("media");
        host = std::make_unique<devserver::FileHost>(root);
        // The port read on the next lines is that of the started host, so this cannot move below
        // them.
        ASSERT_TRUE(host->start());
        content = std::make_shared<devserver::gateway::BrowseContent>(
            devserver::gateway::BrowseContent::load(qEnvironmentVariable("ZORVAN_SOURCE_DIR").toStdString() +
                                                        "/devserver/gateway/scenarios/browse.json",
                                                    "http://127.0.0.1:" + std::to_string(host->port())));
        QImage picture(16, 9, QImage::Format_RGB32);
        // The constant has full alpha because pixel() on an RGB32 image reports 0xFF there; PNG is
        // lossless, so the colour comes back exactly.
        picture.fill(QColor(kPicture));
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        picture.save(&buffer, "PNG");
        // Keeps only the last part of the address, so a picture in nested folders still lands
        // directly in root. Two addresses with the same file name overwrite each other with equal
        // bytes.
        const auto write = [&](const std::string& url) {
            test_env::writeFile(root + "/" + QUrl(QString::fromStdString(url)).fileName(), png);
        };
        for (const Game& game : content->games()) {
            write(game.mainimage());
            for (const Media& media : game.defaultfeatured()) {
                write(media.url());
            }
        }
        // The handler holds its own share of the content, which therefore lives as long as the
        // handler does.
        server->setHandler([shared = content](const std::string& method, const std::string& request) {
            return shared->answer(method, request);
        });
    }

    std::unique_ptr<devserver::FileHost> host;
    std::shared_ptr<devserver::gateway::BrowseContent> content;
};

TEST_F(ReachDetailTest, AnExploreCardWithItsPictureOpensThatSpacesDetail) {
    main_view_pages::registerPage(PageEnum::play, &ExploreView::page);
    // The empty second value is the minimise callback, which this test does not need because it
    // never presses Play.
    main_view_pages::registerPage(PageEnum::gameDetail, [](MainPageStore& shown) {
        return GameDetailView::page(shown, {QStringLiteral("https://www.zorvan.example"), {}});
    });
    MainView* view = new MainView(*store, nullptr);
    Navigator window(view);
    window.resize(1160, 760);
    window.show();
    store->switchTo(PageEnum::play);

    ASSERT_TRUE(test_wait::until([&] { return !window.findChildren<ExploreCard*>().isEmpty(); }));
    // Index 1 is used again for content->games() below, so the cards have to keep the order of the
    // content.
    ExploreCard* card = window.findChildren<ExploreCard*>().at(1);
    ASSERT_TRUE(test_wait::until([&] { return !card->cover().isNull(); }))
        << "the card's picture was not loaded";
    EXPECT_EQ(card->cover().pixel(2, 2), kPicture);

    widget_probe::click(*card);
    // The detail page is created only after the click, so it is looked up afresh on each poll.
    ASSERT_TRUE(test_wait::until([&] {
        auto* detail = window.findChild<GameDetailView*>();
        return detail != nullptr && detail->state() == GameDetailView::State::loaded;
    }));
    auto* detail = window.findChild<GameDetailView*>();
    const Game& opened = content->games().at(1);
    // Zero-width spaces in the label are dropped, so that only the visible characters of the name
    // are compared.
    EXPECT_EQ(detail->findChild<QLabel*>("GameName")->text().remove(QChar(0x200B)),
              QString::fromStdString(opened.name()));
    ScreenshotBox* shown = detail->mainView()->carousel()->mainImage();
    // The address is compared first: every file has the same picture, so the pixels could not tell
    // a wrong screenshot from the right one.
    EXPECT_EQ(shown->url().toStdString(), opened.defaultfeatured(0).url());
    EXPECT_TRUE(test_wait::until([&] { return !shown->picture().isNull(); }))
        << "the screenshot was not loaded";
    EXPECT_EQ(requests<SearchGameByIdArgs>("SearchGameById").at(0).gameid(), opened.id());
}

} // namespace
