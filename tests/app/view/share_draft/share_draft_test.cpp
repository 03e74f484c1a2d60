/*
 * Checks how the share dialog turns a draft's guid into a web link and what its copy, refresh and
 * cancel buttons do with it. Two plain tests cover link building and the host setting; the others
 * run on a fixture that shows a real dialog in a Navigator window and scripts the RefreshGuid
 * replies. A typical dialog test prepares the shared Game and the reply, calls open(), clicks
 * child widgets found by object name, and reads the outcome from the clipboard, the toast, the
 * recorded requests and the Game. The guid must be settled before open(), because opening without
 * one already sends a request.
 */
#include "app/utils/settings.h"
#include "app/view/main_view/widgets/buttons.h"
#include "app/view/main_view/widgets/hover_controls.h"
#include "app/view/main_view/widgets/navigator.h"
#include "app/view/main_view/widgets/toast.h"
#include "app/view/share_draft/share_draft_space_alert.h"
#include "tests/app/view/main_view/store_fixture.h"
#include "tests/app/view/main_view/toast_probe.h"
#include "tests/app/view/main_view/widget_probe.h"
#include "tests/support/test_env.h"
#include "tests/support/wait_until.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QTest>
#include <gtest/gtest.h>

namespace {

TEST(ShareLink, CarriesTheEnvironmentPrefixAndTheEncodedId) {
    const struct {
        const char* host;
        const char* environment;
        const char* guid;
        const char* link;
    } cases[] = {
        {"www.zorvan.com", "staging", "k1", "https://www-stg.zorvan.com/app/spaces/draft/k1"},
        {"www.zorvan.com", "integration", "k1", "https://www-int.zorvan.com/app/spaces/draft/k1"},
        {"www.zorvan.com", "production", "k1", "https://www.zorvan.com/app/spaces/draft/k1"},
        {"www.zorvan.com", "", "k1", "https://www.zorvan.com/app/spaces/draft/k1"},
        {"localhost", "staging", "k1", "https://localhost-stg/app/spaces/draft/k1"},
        {"www.zorvan.com", "production", "a/b c?d#e&f",
         "https://www.zorvan.com/app/spaces/draft/a%2Fb%20c%3Fd%23e%26f"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(share_draft_space_alert::shareLink(c.host, c.environment, c.guid), c.link) << c.environment;
    }
}

TEST(ShareLink, TheWebHostSettingIsAHostName) {
    const QString file = test_env::freshDir("maker-host") + "/settings.json";
    test_env::writeFile(file, R"({"web.makerHost": "www.example.test"})");
    EXPECT_EQ(DeploymentSettings::load(file).webMakerHost, "www.example.test");
    EXPECT_EQ(DeploymentSettings().webMakerHost, "www.zorvan.com");
    for (const char* bad :
         {"https://www.example.test", "www.example.test/app", "user@www.example.test", ""}) {
        test_env::writeFile(file, QByteArray(R"({"web.makerHost": ")") + bad + "\"}");
        EXPECT_THROW(DeploymentSettings::load(file), std::runtime_error) << bad;
    }
}

class ShareDraftTest : public store_test::StoreTest {
protected:
    // The text "before" is a marker: a test that finds it again knows nothing was copied. Closing
    // the toast keeps one raised by an earlier test from being read by toastText().
    void SetUp() override {
        StoreTest::SetUp();
        content = new QWidget;
        window = std::make_unique<Navigator>(content);
        window->resize(1160, 760);
        window->show();
        game = std::make_shared<Game>();
        game->set_id("draft-1");
        game->set_name("My Space");
        game->set_guid("share-key-1");
        Toast::closeToastCallback();
        QGuiApplication::clipboard()->setText("before");
    }

    ShareDraftSpaceView* open() {
        view = new ShareDraftSpaceView(*store, game, "www.zorvan.com", "integration");
        showDialog(content, view);
        return view;
    }

    QString toastText() const { return toast_probe::text(); }

    // Looks at the widget tree under the window, so a dialog counts as open until its route has
    // left that tree.
    bool routeOpen() const { return !window->findChildren<DialogRoute*>().isEmpty(); }
    QWidget* control(const char* name) const { return view->findChild<QWidget*>(name); }
    QString clipboard() const { return QGuiApplication::clipboard()->text(); }
    size_t refreshes() const { return requests<RefreshGuidArgs>("RefreshGuid").size(); }

    QWidget* content = nullptr;
    std::unique_ptr<Navigator> window;
    GamePtr game;
    ShareDraftSpaceView* view = nullptr;
};

TEST_F(ShareDraftTest, CopiesTheExactLinkAndNeverLogsIt) {
    open();
    EXPECT_EQ(view->getShareLink(), "https://www-int.zorvan.com/app/spaces/draft/share-key-1");
    EXPECT_EQ(view->findChild<QLabel*>("ShareLink")->text(), view->getShareLink());
    EXPECT_FALSE(view->findChild<QLabel*>("LinkError")->isVisible());
    widget_probe::click(*control("CopyLink"));
    EXPECT_EQ(clipboard(), "https://www-int.zorvan.com/app/spaces/draft/share-key-1");
    EXPECT_EQ(toastText(), "Link copied to clipboard.");
    // A moment for a close that must not come.
    QTest::qWait(10);
    // The copy has closed the dialog by now, so view must not be used from here on.
    EXPECT_FALSE(routeOpen());
    // Searching for the bare guid also catches a log line that holds the id without the rest of
    // the link.
    EXPECT_FALSE(gateway_test::logText().contains("share-key-1"));
    EXPECT_EQ(refreshes(), 0u);
}

TEST_F(ShareDraftTest, ALongLinkShowsWholeOnSeveralLinesInsideItsBox) {
    game->set_guid("8f14e45f-ceea-467f-a8e5-1b7a3c9d2e60-0a1b2c3d4e5f-6a7b8c9d0e1f-2a3b4c5d");
    open();
    auto* link = view->findChild<QLabel*>("ShareLink");
    EXPECT_EQ(link->text(), view->getShareLink());
    ASSERT_GT(link->fontMetrics().horizontalAdvance(link->text()), link->width())
        << "the case needs a link longer than one line";
    // Where text is drawn inside the box: several lines' worth of height, all within the box.
    const QImage image = widget_probe::picture(*view);
    // The box starts at the label's top and is 56 pixels high. The scan leaves out two pixels or
    // more at the left and right edges, so that the side borders don't count as text.
    const QRect box(32, link->y(), 448, 56);
    int top = -1;
    int bottom = -1;
    for (int y = box.top(); y <= box.bottom(); ++y) {
        for (int x = box.left() + 2; x < box.right() - 2; ++x) {
            // Text is lighter than its background, so a gray value above 110 marks a text pixel.
            // The first row with one sets top, the latest sets bottom, and one hit settles a row.
            // Horizontal borders are scanned too and have to stay at or below 110.
            if (qGray(image.pixel(x, y)) > 110) {
                top = top < 0 ? y : top;
                bottom = y;
                break;
            }
        }
    }
    ASSERT_GE(top, 0) << "no text in the box";
    EXPECT_GT(bottom - top + 1, link->fontMetrics().lineSpacing()) << "one line only";
    EXPECT_GT(top, box.top());
    EXPECT_LT(bottom, box.bottom());
}

TEST_F(ShareDraftTest, CancelOnlyCloses) {
    open();
    widget_probe::click(*control("Cancel"));
    ASSERT_TRUE(test_wait::until([this] { return !routeOpen(); }));
    EXPECT_EQ(clipboard(), "before");
    EXPECT_TRUE(toastText().isEmpty());
}

TEST_F(ShareDraftTest, TitleCutsAnywhere) {
    const struct {
        // An empty name leaves the two spaces around it next to each other. In "Ab" a zero-width
        // space between the letters lets the title wrap there; none follows the last letter.
        std::string name;
        QString title;
    } cases[] = {{"", "Share  Space"}, {"Ab", QStringLiteral("Share A\u200Bb Space")}};
    for (const auto& c : cases) {
        game->set_name(c.name);
        open();
        EXPECT_EQ(view->title(), c.title);
        EXPECT_EQ(view->findChild<QLabel*>("Title")->text(), c.title);
        // Closes this dialog before the next open() overwrites view, so that dialogs don't pile up
        // in the window.
        DialogRoute::pop(view);
    }
    // A name far too long for the title must be cut at its end: the start stays readable and the
    // last character is an ellipsis (U+2026).
    game->set_name(std::string(200, 'W'));
    open();
    const QString shown = view->findChild<QLabel*>("Title")->text();
    EXPECT_TRUE(shown.endsWith(QChar(0x2026)));
    EXPECT_TRUE(shown.startsWith("Share W"));
}

TEST_F(ShareDraftTest, ANewLinkIsAskedOnceAndSharedWithTheCaller) {
    // The 100 ms delay keeps the first request in flight while the second click arrives. That
    // click must be ignored, which the count of one request proves.
    respond("RefreshGuid", R"({"delayMs": 100, "reply": {"success": true, "guid": "share-key-2"}})");
    open();
    widget_probe::click(*control("RefreshLink"));
    widget_probe::click(*control("RefreshLink"));
    EXPECT_TRUE(view->refreshing());
    ASSERT_TRUE(test_wait::until([this] { return !view->refreshing(); }));
    EXPECT_EQ(refreshes(), 1u);
    // The dialog and the test hold the same Game, so the new guid reaches the caller without a
    // callback.
    EXPECT_EQ(game->guid(), "share-key-2");
    EXPECT_EQ(view->findChild<QLabel*>("ShareLink")->text(),
              "https://www-int.zorvan.com/app/spaces/draft/share-key-2");
    EXPECT_TRUE(view->linkValid());
}

TEST_F(ShareDraftTest, AFailedRefreshMarksTheLinkAndCopyKeepsTheOldId) {
    respond("RefreshGuid", R"({"reply": {"success": false, "code": "9", "message": "no"}})");
    open();
    // A point on the left border, halfway down the 56 pixel box. Its color is read before the
    // failure, so that the change can be seen.
    const QPoint border(32, view->findChild<QLabel*>("ShareLink")->y() + 28);
    const QRgb before = widget_probe::pixel(*view, border);
    widget_probe::click(*control("RefreshLink"));
    ASSERT_TRUE(test_wait::until([this] { return !view->linkValid(); }));
    EXPECT_TRUE(view->findChild<QLabel*>("LinkError")->isVisible());
    EXPECT_EQ(view->findChild<QLabel*>("LinkError")->text(), "Unable to generate share link. Please retry");
    const QRgb after = widget_probe::pixel(*view, border);
    EXPECT_NE(after, before);
    EXPECT_GT(qRed(after), 120);
    EXPECT_EQ(game->guid(), "share-key-1");

    respond("RefreshGuid", R"({"reply": {"success": true, "guid": "share-key-3"}})");
    widget_probe::click(*control("RefreshLink"));
    ASSERT_TRUE(test_wait::until([this] { return view->linkValid(); }));
    EXPECT_FALSE(view->findChild<QLabel*>("LinkError")->isVisible());

    // The first failure was a reply with success false; this one is an error status without a
    // reply. Both must mark the link as invalid.
    respond("RefreshGuid", R"({"status": 14, "message": "down"})");
    widget_probe::click(*control("RefreshLink"));
    ASSERT_TRUE(test_wait::until([this] { return !view->linkValid(); }));
    // Copying still works after a failed refresh and uses the last id that was received, here
    // share-key-3.
    widget_probe::click(*control("CopyLink"));
    EXPECT_EQ(clipboard(), "https://www-int.zorvan.com/app/spaces/draft/share-key-3");
}

TEST_F(ShareDraftTest, ADraftWithoutShareIdGetsOneBeforeAnyCopy) {
    game->clear_guid();
    respond("RefreshGuid", R"({"delayMs": 100, "reply": {"success": true, "guid": "fresh/key"}})");
    open();
    EXPECT_TRUE(view->refreshing()) << "opening asks for an id at once";
    // The id is still on its way, so the click can't copy yet. It is remembered: when the reply
    // comes, the link is copied and the dialog closes, without a second request.
    widget_probe::click(*control("CopyLink"));
    EXPECT_EQ(clipboard(), "before");
    ASSERT_TRUE(test_wait::until([this] { return !routeOpen(); }));
    EXPECT_EQ(refreshes(), 1u);
    EXPECT_EQ(clipboard(), "https://www-int.zorvan.com/app/spaces/draft/fresh%2Fkey");
    EXPECT_EQ(toastText(), "Link copied to clipboard.");

    game->clear_guid();
    respond("RefreshGuid", R"({"reply": {"success": false}})");
    // The first half of the test replaced the marker, so it is put back before checking that
    // nothing is copied.
    QGuiApplication::clipboard()->setText("before");
    open();
    // The request sent on opening has to fail first; the wait after the click covers one that the
    // copy may start.
    ASSERT_TRUE(test_wait::until([this] { return !view->refreshing(); }));
    widget_probe::click(*control("CopyLink"));
    ASSERT_TRUE(test_wait::until([this] { return !view->refreshing(); }));
    // A moment for a copy that must not come.
    QTest::qWait(20);
    EXPECT_EQ(clipboard(), "before") << "a link without an id is never copied";
    EXPECT_TRUE(routeOpen());
    EXPECT_FALSE(view->linkValid());
}

TEST_F(ShareDraftTest, TheTooltipFollowsThePointer) {
    open();
    auto* refresh = control("RefreshLink");
    widget_probe::enter(*refresh);
    ASSERT_NE(view->tooltip(), nullptr);
    EXPECT_EQ(view->tooltip()->size(), QSize(180, 37));
    // The position is in window coordinates: 30 pixels right of the button's left edge and 25
    // above its top.
    EXPECT_EQ(view->tooltip()->pos(), refresh->mapTo(window.get(), QPoint(30, -25)));
    // No wait follows, so leaving must remove the tooltip at once, both from the view's pointer
    // and from the window's children.
    widget_probe::leave(*refresh);
    EXPECT_EQ(view->tooltip(), nullptr);
    EXPECT_EQ(window->findChild<QWidget*>("RefreshTooltip"), nullptr);
}

} // namespace
