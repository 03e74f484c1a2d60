/*
 * Runs the checkout dialog against a scripted gateway, from the text of a price to what follows a
 * payment. A fixture test opens the dialog over a page, presses Pay and compares three records:
 * the gateway calls, the shared `publishing` flag and the callbacks passed in with the setup. The
 * flag starts raised, so an ended flow (false) can be told from one still open (true). Without a
 * published version Pay grants the items and publishes; with one, the grant leads to a replace
 * question that the test answers by hand. A canned reply must be in place before the step that
 * triggers its call.
 */
#include "app/utils/analytics/ga_event.h"
#include "app/utils/path.h"
#include "app/utils/settings.h"
#include "app/view/checkout/asset_item_view.h"
#include "app/view/checkout/checkout_alert.h"
#include "app/view/checkout/checkout_view.h"
#include "app/view/main_view/widgets/navigator.h"
#include "app/view/main_view/widgets/toast.h"
#include "devserver/analytics/analytics_collector.h"
#include "tests/app/view/main_view/store_fixture.h"
#include "tests/app/view/main_view/toast_probe.h"
#include "tests/app/view/main_view/widget_probe.h"
#include "tests/support/wait_until.h"

#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QWheelEvent>
#include <gtest/gtest.h>

namespace {

std::shared_ptr<GameAssetItem> item(const std::string& id, double price) {
    auto result = std::make_shared<GameAssetItem>();
    result->set_id(id);
    result->set_name("Item " + id);
    result->set_price(price);
    return result;
}

TEST(AssetItemViewTest, PriceIsFreeOrHasExactlyOneDecimal) {
    // Zero of either sign reads "Free", so -0.0 must not turn into "-0.0". Other prices are
    // rounded to one decimal: 0.1 + 0.2 is slightly above 0.3 in binary and still reads "0.3", and
    // 12.04 loses its 4.
    const std::pair<double, const char*> cases[] = {
        {0, "Free"},  {-0.0, "Free"},     {0.5, "0.5"},    {3, "3.0"},
        {2.5, "2.5"}, {0.1 + 0.2, "0.3"}, {12.04, "12.0"},
    };
    for (const auto& [price, text] : cases) {
        EXPECT_EQ(AssetItemView::priceText(price), QString::fromLatin1(text)) << price;
    }
    AssetItemView row(item("hat", 0));
    // The scroll range expected in the wheel test below counts on this row height.
    EXPECT_EQ(row.height(), 80);
    EXPECT_EQ(row.findChild<QLabel*>("AssetPrice")->text(), "Free");
    EXPECT_EQ(row.findChild<QLabel*>("AssetName")->text(), "Item hat");
}

// One request to replace the published version, answered by the test.
struct ReplaceRequest {
    // Called by the test after the dialog has closed, so it must work without the view.
    std::function<void()> onConfirm;
    std::function<void()> onCancel;
};

class CheckoutTest : public store_test::StoreTest {
protected:
    // The base part runs first because the last line here uses the `store` it provides. The
    // collector is a member and therefore already exists when its address goes into the settings.
    void SetUp() override {
        StoreTest::SetUp();
        ASSERT_TRUE(path::initialize());
        DeploymentSettings settings;
        settings.analyticsCollector = collector.baseUrl();
        GAEvent::initialize(std::nullopt, settings, QStringLiteral("en_US"));
        page = new QWidget;
        window = std::make_unique<Navigator>(page);
        window->resize(1160, 760);
        window->show();
        game->set_id("draft-9");
        game->set_name("Sky Islands");
        // Puts the store in the state of a publish under way; without it the checks for a lowered
        // flag would prove nothing.
        store->publishing.set(true);
    }

    // Returns null when no route was opened, so callers can assert on it. The callbacks capture
    // the fixture and write to `done` and `replaceRequests`.
    CheckoutView* open(bool hasPublished, QList<std::shared_ptr<GameAssetItem>> items) {
        CheckoutSetup setup{store.get(),
                            game,
                            hasPublished,
                            std::move(items),
                            [this] { ++done; },
                            [this](QWidget* context, GamePtr shown, std::function<void()> onConfirm,
                                   std::function<void()> onCancel) {
                                // The question must be asked over the page and not over the
                                // dialog, which is closed by then.
                                EXPECT_EQ(context, page);
                                EXPECT_EQ(shown, game);
                                // The answers are stored instead of run, which lets a test look at
                                // the state between question and answer.
                                replaceRequests.push_back({std::move(onConfirm), std::move(onCancel)});
                            },
                            page};
        DialogRoute* route = checkout_alert::showCheckout(std::move(setup));
        return route ? static_cast<CheckoutView*>(route->panel()) : nullptr;
    }

    // Presses "Pay" and waits until the dialog is no longer paying or has closed.
    void pay(QPointer<CheckoutView> view) {
        // The click must set paying() before it returns, or the wait below would end at once.
        widget_probe::click(*view->findChild<QWidget*>("PayButton"));
        // The null test comes first because a successful payment may delete the view while this
        // waits, and the other two conditions dereference it. A failed assert leaves only this
        // helper, so callers check the outcome themselves.
        ASSERT_TRUE(test_wait::until([&view] { return !view || !view->paying() || !view->isVisible(); }));
    }

    // Looks at visibility, so a closed view that is not deleted yet counts as gone.
    bool dialogShown() const {
        const auto views = window->findChildren<CheckoutView*>();
        return std::any_of(views.begin(), views.end(), [](CheckoutView* v) { return v->isVisible(); });
    }

    QString toastText() const { return toast_probe::text(); }

    int count(const char* method) const { return static_cast<int>(methodsCalled().count(method)); }

    int payEvents() const {
        int found = 0;
        for (const auto& hit : collector.hits()) {
            // A hit without this parameter yields an empty optional, which compares unequal and
            // adds nothing.
            found += hit.parameter("en") == std::optional<QString>("click_desktop_pay_button") ? 1 : 0;
        }
        return found;
    }

    // Members are destroyed in reverse order, so the window goes before the game and the collector
    // declared above it.
    AnalyticsCollector collector;
    GamePtr game = std::make_shared<Game>();
    QWidget* page = nullptr;
    std::unique_ptr<Navigator> window;
    std::vector<ReplaceRequest> replaceRequests;
    int done = 0;
};

TEST_F(CheckoutTest, ShowsTheItemsAndTheirTotal) {
    const struct {
        QList<std::shared_ptr<GameAssetItem>> items;
        // A total of zero reads "0.0", unlike a single price of zero, which reads "Free".
        const char* total;
    } cases[] = {{{item("a", 0.1), item("b", 0.2)}, "0.3"}, {{item("free", 0)}, "0.0"}};
    for (const auto& c : cases) {
        CheckoutView* view = open(false, c.items);
        ASSERT_NE(view, nullptr);
        EXPECT_EQ(view->size(), QSize(675, 502));
        EXPECT_EQ(view->findChild<QLabel*>("CheckoutTotal")->text(), c.total);
        EXPECT_EQ(view->findChildren<AssetItemView*>().size(), c.items.size());
        // Closes this round's dialog before the next one opens over the same page.
        widget_probe::click(*view->findChild<QWidget*>("CheckoutClose"));
    }
}

TEST_F(CheckoutTest, TheListMovesFourTimesTheWheelAndIgnoresSidewaysWheels) {
    CheckoutView* view = open(false, {item("a", 1), item("b", 2), item("c", 3), item("d", 4), item("e", 5)});
    auto* list = view->findChild<AssetListView*>("AssetListView");
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->size(), QSize(675, 294));
    QScrollBar* bar = list->scrollArea()->verticalScrollBar();
    // Five rows of 20 + 80 overflow the 294-high list.
    EXPECT_EQ(bar->maximum(), 500 - 294);
    const auto wheel = [&](QPoint pixels) {
        // The movement is given as a pixel delta and the angle delta stays empty; a negative y
        // scrolls down.
        QWheelEvent event(QPointF(10, 10), QPointF(10, 10), pixels, QPoint(), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(list->scrollArea()->viewport(), &event);
    };
    wheel({0, -10});
    // 10 pixels of wheel times four.
    EXPECT_EQ(bar->value(), 40);
    wheel({-30, 0});
    EXPECT_EQ(bar->value(), 40);
    wheel({0, -1000});
    // Four times 1000 is far beyond the range, so the value stops at 206.
    EXPECT_EQ(bar->value(), bar->maximum());
}

TEST_F(CheckoutTest, PayGrantsThenPublishesAndCloses) {
    QPointer<CheckoutView> view = open(false, {item("a", 1.5), item("b", 2)});
    pay(view);
    EXPECT_FALSE(dialogShown());
    // The callback runs once, and `publishing` is lowered along with it.
    EXPECT_EQ(done, 1);
    EXPECT_FALSE(store->publishing.get());
    const auto grants = requests<GrantGameAssetsArgs>("GrantGameAssets");
    ASSERT_EQ(grants.size(), 1u);
    // Both items travel in a single grant request.
    EXPECT_EQ(grants[0].itemid_size(), 2);
    EXPECT_EQ(requests<PublishDraftGameArgs>("PublishDraftGame").at(0).gameid(), "draft-9");
    // The pay event belongs to the case with a published version; here none is expected.
    EXPECT_EQ(payEvents(), 0);
}

TEST_F(CheckoutTest, AFailedGrantKeepsTheDialogOpenAndPublishesNothing) {
    // The grant reply names its result "success", while the publish replies below name it
    // "succeed".
    respond("GrantGameAssets", R"({"reply": {"success": false, "code": "1000", "message": "no"}})");
    QPointer<CheckoutView> view = open(false, {item("a", 1.5)});
    pay(view);
    ASSERT_TRUE(dialogShown());
    EXPECT_FALSE(view->paying());
    EXPECT_TRUE(view->findChild<QWidget*>("PayButton")->isVisible());
    EXPECT_EQ(toastText(), "Payment failed, please retry.");
    EXPECT_EQ(count("PublishDraftGame"), 0);
    // The flow is still open because the user can press Pay again, so the flag stays up and `done`
    // stays at 0.
    EXPECT_TRUE(store->publishing.get());
    EXPECT_EQ(done, 0);
}

TEST_F(CheckoutTest, AfterAFailedPublishPayOnlyPublishesAgain) {
    respond("PublishDraftGame", R"({"reply": {"succeed": false, "code": "1000", "message": "busy"}})");
    QPointer<CheckoutView> view = open(false, {item("a", 1.5)});
    pay(view);
    ASSERT_TRUE(dialogShown());
    EXPECT_FALSE(view->paying());
    EXPECT_EQ(toastText(), "Publish failed, please retry.");
    EXPECT_TRUE(store->publishing.get());
    EXPECT_EQ(done, 0);

    respond("PublishDraftGame", R"({"reply": {"succeed": true}})");
    pay(view);
    EXPECT_FALSE(dialogShown());
    // The counts cover both presses: one grant and two publishes. A second grant would mean the
    // retry had forgotten the first one.
    EXPECT_EQ(count("GrantGameAssets"), 1);
    EXPECT_EQ(count("PublishDraftGame"), 2);
    EXPECT_EQ(done, 1);
    EXPECT_FALSE(store->publishing.get());
}

TEST_F(CheckoutTest, WithAPublishedVersionTheReplaceIsAskedAfterTheGrant) {
    QPointer<CheckoutView> view = open(true, {item("a", 1.5)});
    pay(view);
    // The event travels to the collector on its own; paying may be over before it arrives.
    ASSERT_TRUE(test_wait::until([this] { return payEvents() > 0; }));
    EXPECT_EQ(payEvents(), 1);
    EXPECT_FALSE(dialogShown());
    ASSERT_EQ(replaceRequests.size(), 1u);
    EXPECT_EQ(count("GrantGameAssets"), 1);
    EXPECT_EQ(count("PublishDraftGame"), 0);
    // Neither confirmed nor cancelled yet, so the flow still counts as running.
    EXPECT_TRUE(store->publishing.get());

    // Confirmed, but the publish fails: the toast shows over the page.
    respond("PublishDraftGame", R"({"status": 14, "message": "down"})");
    replaceRequests[0].onConfirm();
    // Waiting for the call alone would be too early, as its answer may still be on the way; the
    // flag falls once the failure is handled. Unlike a failure inside the open dialog, this one
    // ends the flow, yet without reporting it as done.
    ASSERT_TRUE(
        test_wait::until([this] { return count("PublishDraftGame") > 0 && !store->publishing.get(); }));
    EXPECT_EQ(toastText(), "Publish failed, please retry.");
    EXPECT_EQ(done, 0);
}

TEST_F(CheckoutTest, CancellingTheReplaceKeepsTheGrantAndEnds) {
    QPointer<CheckoutView> view = open(true, {item("a", 1.5)});
    pay(view);
    ASSERT_EQ(replaceRequests.size(), 1u);
    replaceRequests[0].onCancel();
    EXPECT_FALSE(store->publishing.get());
    // Cancelling takes effect at once, with no wait, and counts as done although nothing was
    // published.
    EXPECT_EQ(done, 1);
    EXPECT_EQ(count("PublishDraftGame"), 0);
}

TEST_F(CheckoutTest, ClosingWhilePayingDropsTheLaterResults) {
    // The delay leaves time to close the dialog between the request and its answer. A published
    // version is used so that a late success would show up as a replace question.
    respond("GrantGameAssets", R"({"reply": {"success": true}, "delayMs": 150})");
    QPointer<CheckoutView> view = open(true, {item("a", 1.5)});
    widget_probe::click(*view->findChild<QWidget*>("PayButton"));
    ASSERT_TRUE(view->paying());
    widget_probe::click(*view->findChild<QWidget*>("CheckoutClose"));
    EXPECT_FALSE(dialogShown());
    // Closing lowers the flag immediately, without waiting for the grant.
    EXPECT_FALSE(store->publishing.get());
    ASSERT_TRUE(test_wait::until([this] { return count("GrantGameAssets") > 0; }));
    // The held answer arrives meanwhile. The grant ended after the close: no replace question, no
    // onDone.
    QTest::qWait(300);
    EXPECT_TRUE(replaceRequests.empty());
    EXPECT_EQ(done, 0);
}

} // namespace
