// The version actions: their confirmation dialogs, the store call behind each, and the
// publish chain with the publishing flag down again at every end.
#include "app/global/store/global_store.h"
#include "app/view/version_alerts/publish_confirm_alert.h"
#include "tests/app/view/main_view/sign_out.h"
#include "tests/app/view/space/space_fixture.h"

namespace {

using namespace space_test;
using namespace widget_probe;

// Clicks the actions of version cards and checks the calls that reach the test gateway, the toast,
// the reload count and the publishing flag. The tests share one pattern: set the replies with
// respond, show a card or page, click, then wait for an outcome, since the replies arrive
// asynchronously. PublishChainTest swaps the Space Info and checkout dialogs for hooks, so a
// publish runs on one card without them. LeftPageTest shows the whole page, delays a reply, and
// leaves, signs out or resizes before it arrives. Replies, toasts and counters outlive a single
// case, so the loops reset them or compare with a value taken before the click.
class VersionActionsTest : public CardTest {
protected:
    // The pointer enters the card first because DeleteDraft and RemovePublished are shown only
    // while the card is hovered. The name must be that of a control on the card, since the result
    // of findChild is dereferenced unchecked.
    void clickAction(const char* name) {
        enter(*card);
        click(*card->findChild<QWidget*>(name));
    }
    // A change ends either in a reload or in a toast, so whichever comes first ends the wait. The
    // caller must read reloads and close an old toast before its click, or the wait could end
    // before the reply has come. A timeout leaves only this helper; the caller runs on and its own
    // checks report as well.
    void waitForOutcome(int reloadsBefore) {
        ASSERT_TRUE(test_wait::until([&] { return reloads > reloadsBefore || !toastText().isEmpty(); }));
    }
};

// Each of the three changes runs twice, once accepted and once refused, which makes six runs.
// Success must reload without a toast, and failure must show a toast without a reload.
TEST_F(VersionActionsTest, ConfirmedChangesReloadOrWarn) {
    const struct {
        const char* name;
        std::string status;
        const char* action;
        const char* dialog; // empty: none
        // Used only when a dialog is named; the backup case leaves both empty because its call
        // follows the click directly.
        const char* confirm;
        std::string method;
        std::string okReply;
        // The cases cover two kinds of failure: a reply that arrives but reports no success, and a
        // gateway status in place of a reply. Both must lead to the same kind of toast.
        std::string failReply;
        const char* failure;
    } cases[] = {
        {"delete draft", "DRAFT", "DeleteDraft", "DeleteDraftGameView", "Delete", "DeleteDraftGame",
         R"({"reply": {"succeed": true}})", R"({"reply": {"succeed": false, "code": "3"}})",
         "Delete failed. Please try again."},
        {"remove published", "PUBLISHED", "RemovePublished", "DeleteGameView", "Remove",
         "DeprecatePublishGame", R"({"reply": {"succeed": true}})", R"({"status": 14, "message": "down"})",
         "Delete failed. Please try again."},
        {"backup without a draft", "PUBLISHED", "BackupToDraft", "", "", "BackupToDraftGame",
         R"({"reply": {"success": true}})", R"({"reply": {"success": false}})",
         "Backup to draft failed, please retry."},
    };
    for (const auto& c : cases) {
        for (const bool ok : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (ok ? " ok" : " failing"));
            respond(c.method, ok ? c.okReply : c.failReply);
            showCard(c.status);
            // The failing run of the case before leaves its toast open, which would end
            // waitForOutcome at once.
            Toast::closeToastCallback();
            // The list of calls grows over the runs, so the checks below compare with this count
            // instead of with zero or one.
            const auto callsBefore = methodsCalled().count(QString::fromStdString(c.method));
            const int reloadsBefore = reloads;
            clickAction(c.action);
            if (*c.dialog != '\0') {
                QWidget* panel = dialog(c.dialog);
                ASSERT_NE(panel, nullptr);
                // Nothing is called before the confirmation.
                EXPECT_EQ(methodsCalled().count(QString::fromStdString(c.method)), callsBefore);
                click(*button(panel, c.confirm));
                // The dialog must close with the click itself, before the reply is waited for.
                EXPECT_EQ(dialog(c.dialog), nullptr);
            }
            waitForOutcome(reloadsBefore);
            // Exactly one more call: a confirmation must neither be lost nor sent twice.
            EXPECT_EQ(methodsCalled().count(QString::fromStdString(c.method)), callsBefore + 1);
            EXPECT_EQ(reloads, reloadsBefore + (ok ? 1 : 0));
            EXPECT_EQ(toastText(), ok ? QString() : QString(c.failure));
        }
    }
}

TEST_F(VersionActionsTest, BackupAsksBeforeReplacingADraft) {
    respond("BackupToDraftGame", R"({"reply": {"success": true}})");
    // With these arguments the backup asks first, while the card shown with the defaults in the
    // test above backs up without a dialog.
    showCard("PUBLISHED", 1, true, true);
    click(*card->findChild<QWidget*>("BackupToDraft"));
    QWidget* replace = dialog("ReplaceDraftView");
    ASSERT_NE(replace, nullptr);
    click(*button(replace, "Cancel"));
    // A moment for a call that must not go.
    QTest::qWait(50);
    EXPECT_FALSE(methodsCalled().contains("BackupToDraftGame"));
    EXPECT_EQ(reloads, 0);

    // The same card is used again, which shows that Cancel leaves the action usable and that the
    // question comes back each time.
    click(*card->findChild<QWidget*>("BackupToDraft"));
    click(*button(dialog("ReplaceDraftView"), "Replace"));
    ASSERT_TRUE(test_wait::until([&] { return reloads == 1; }));
    // Two clicks but one request, the one that was confirmed.
    EXPECT_EQ(requests<BackupToDraftGameArgs>("BackupToDraftGame").size(), 1u);
}

// The publish chain after "Publish": the Space Info dialog is a stand-in that saves at once
// (featured screenshots or none) and then hands over as the real one does.
class PublishChainTest : public VersionActionsTest {
protected:
    // The Space Info hook runs its callbacks inside the click, so the check for featured
    // screenshots is already done when startPublish returns. The checkout hook only records what
    // it was given and leaves the checkout open.
    void SetUp() override {
        VersionActionsTest::SetUp();
        view::spaceDialogs().showPublishSpaceInfo = [this](QWidget*, GamePtr draft, GamePtr first,
                                                           std::function<void()> onPublish,
                                                           std::function<void()> onChanged) {
            infoShown = true;
            // The card under test has one game for both roles, so the draft and the first version
            // are the same object here.
            EXPECT_EQ(draft, game);
            EXPECT_EQ(first, game);
            if (saveFeatured) {
                // This changes the shared game itself, so it has to happen before onPublish, which
                // leads to the check for featured screenshots.
                draft->add_featured()->set_url("https://files.invalid/shot.png");
            }
            // The save is reported before the publish goes on, so the change counts even when the
            // publish is then refused.
            onChanged();
            onPublish();
        };
        view::spaceDialogs().showCheckout = [this](QWidget*, GamePtr g, bool hasPublished,
                                                   QList<std::shared_ptr<GameAssetItem>> items,
                                                   std::function<void()> done) {
            checkoutGame = g;
            checkoutHasPublished = hasPublished;
            checkoutItems = items.size();
            // Kept rather than called, so that a test can look at the state while the checkout is
            // open and end it when it chooses.
            onCheckoutDone = std::move(done);
        };
    }

    // The argument tells the card whether its first version is published. The toast is closed
    // because waitForRest takes any toast as the end of the chain.
    void startPublish(bool firstIsPublished = false) {
        showCard("DRAFT", 1, true, firstIsPublished);
        Toast::closeToastCallback();
        click(*card->findChild<QWidget*>("Publish"));
    }
    // Waits until the chain rests: a dialog, a toast, a reload or the checkout.
    void waitForRest(const char* dialogName = nullptr) {
        // Reloads are compared with zero and checkoutGame stays set once filled, so a test that
        // runs several chains to their end must reset what it uses. A dialog ends the wait only if
        // it is named; an unexpected one lets the wait time out.
        ASSERT_TRUE(test_wait::until([&] {
            return (dialogName != nullptr && dialog(dialogName) != nullptr) || !toastText().isEmpty() ||
                   reloads > 0 || checkoutGame != nullptr;
        }));
    }

    bool infoShown = false;
    // Read when the Space Info hook runs, so it must be set before startPublish.
    bool saveFeatured = true;
    // Null until the checkout is asked for, which is how waitForRest notices it.
    GamePtr checkoutGame;
    bool checkoutHasPublished = false;
    qsizetype checkoutItems = 0;
    // Empty until the checkout has opened; calling it before then would throw.
    std::function<void()> onCheckoutDone;
};

// The chain stops before its first gateway call. The saved change is still reported once, and the
// Publish control stays in place for another try.
TEST_F(PublishChainTest, WithoutFeaturedScreenshotsNothingIsPublished) {
    saveFeatured = false;
    startPublish();
    EXPECT_TRUE(infoShown);
    EXPECT_EQ(changes, 1);
    ASSERT_NE(dialog("UnablePublishAlert"), nullptr);
    EXPECT_FALSE(publishing());
    EXPECT_FALSE(methodsCalled().contains("GetGameById"));
    EXPECT_NE(card->findChild<QWidget*>("Publish"), nullptr);
    click(*button(dialog("UnablePublishAlert"), "Confirm"));
    EXPECT_EQ(dialog("UnablePublishAlert"), nullptr);
}

// The shortest full path: the draft lookup finds it mobile-ready, the item check finds nothing to
// pay for, the publish is sent and the page reloads.
TEST_F(PublishChainTest, AMobileReadyDraftWithoutItemsPublishesAtOnce) {
    respond("GetGameById", versionsReply({{"DRAFT", 1, R"(, "mobileReady": true)"}}));
    respond("GetGameItems", R"({"reply": {"success": true}})");
    // The delay keeps the flag up long enough for the busy face to be seen; an immediate reply
    // could raise and drop it between two polls.
    respond("PublishDraftGame", R"({"reply": {"succeed": true}, "delayMs": 100})");
    startPublish(false);
    // Busy while it runs: every Publish control turns into the busy face.
    ASSERT_TRUE(test_wait::until([&] { return publishing(); }));
    EXPECT_TRUE(publishing());
    // The card swaps its controls some time after the flag goes up, so this needs a wait of its
    // own.
    ASSERT_TRUE(test_wait::until([&] { return card->findChild<QWidget*>("ExecutingButton") != nullptr; }));
    EXPECT_EQ(card->findChild<QWidget*>("Publish"), nullptr);
    waitForRest();
    EXPECT_EQ(reloads, 1);
    EXPECT_FALSE(publishing());
    EXPECT_EQ(requests<PublishDraftGameArgs>("PublishDraftGame").size(), 1u);
    // The filter matches parts of names, so a stray DeprecatePublishGame would be counted here
    // too.
    EXPECT_EQ(methodsCalled().filter("Publish").size(), 1);
}

TEST_F(PublishChainTest, ADraftThatIsNotMobileReadyAsksFirst) {
    // A version without the mobileReady field counts as not ready.
    respond("GetGameById", versionsReply({{"DRAFT"}}));
    respond("GetGameItems", R"({"reply": {"success": true}})");
    startPublish(false);
    waitForRest("MobileReadyAlert");
    ASSERT_NE(dialog("MobileReadyAlert"), nullptr);
    // The flag stays up while the question is open and drops with Cancel, without a wait.
    EXPECT_TRUE(publishing());
    click(*button(dialog("MobileReadyAlert"), "Cancel"));
    EXPECT_FALSE(publishing());
    // A moment for a call that must not go.
    QTest::qWait(50);
    // The item check comes after this question, so a cancelled publish must not have reached it.
    EXPECT_FALSE(methodsCalled().contains("GetGameItems"));

    click(*card->findChild<QWidget*>("Publish"));
    waitForRest("MobileReadyAlert");
    click(*button(dialog("MobileReadyAlert"), "Publish Anyway"));
    // Called without a dialog name, so that the alert just answered cannot end the wait.
    waitForRest();
    EXPECT_TRUE(methodsCalled().contains("GetGameItems"));
    EXPECT_EQ(reloads, 1);
    EXPECT_FALSE(publishing());
}

// This question comes after the item check and is the last step before the publish. Cancel must
// drop the flag without sending the publish, and the same card must be able to ask again.
TEST_F(PublishChainTest, ReplacingAPublishedVersionAsksWithItsName) {
    respond("GetGameById", versionsReply({{"PUBLISHED"}, {"DRAFT", 1, R"(, "mobileReady": true)"}}));
    respond("GetGameItems", R"({"reply": {"success": true}})");
    startPublish(true);
    waitForRest("PublishConfirmAlert");
    auto* confirm = dialog<PublishConfirmAlert>("PublishConfirmAlert");
    ASSERT_NE(confirm, nullptr);
    EXPECT_EQ(confirm->game(), game);
    EXPECT_TRUE(publishing());
    click(*button(confirm, "Cancel"));
    EXPECT_FALSE(publishing());
    EXPECT_FALSE(methodsCalled().contains("PublishDraftGame"));

    click(*card->findChild<QWidget*>("Publish"));
    waitForRest("PublishConfirmAlert");
    click(*button(dialog("PublishConfirmAlert"), "Confirm"));
    waitForRest();
    EXPECT_EQ(reloads, 1);
    EXPECT_EQ(requests<PublishDraftGameArgs>("PublishDraftGame").size(), 1u);
    EXPECT_FALSE(publishing());
}

// No reply for GetGameItems is set here, so the single item comes from what the fixture answers by
// default. The checkout takes the place of the publish call, even though the card also has a
// published version.
TEST_F(PublishChainTest, UnpaidItemsGoToTheCheckout) {
    respond("GetGameById", versionsReply({{"DRAFT", 1, R"(, "mobileReady": true)"}}));
    startPublish(true);
    waitForRest();
    ASSERT_EQ(checkoutGame, game);
    // The lookup above returns only a draft, so this value comes from the card's own data.
    EXPECT_TRUE(checkoutHasPublished);
    EXPECT_EQ(checkoutItems, 1);
    // The checkout owns the flag from here.
    EXPECT_TRUE(publishing());
    EXPECT_FALSE(methodsCalled().contains("PublishDraftGame"));
    // The reload happens inside this call, so nothing has to be waited for.
    onCheckoutDone();
    EXPECT_EQ(reloads, 1);
}

// Each case breaks the chain one step later than the last: the lookup fails, it returns no draft,
// the item check fails, the publish fails. The first three share one toast, and the publish itself
// has another.
TEST_F(PublishChainTest, EveryFailureEndsWithItsToastAndTheFlagDown) {
    const struct {
        const char* name;
        std::string draft;
        // An empty reply here or in publish means that the chain ends before that call, so nothing
        // is set for it.
        std::string items;
        std::string publish;
        const char* toast;
    } cases[] = {
        {"draft lookup fails", R"({"status": 14, "message": "down"})", "", "",
         "Publish game failed, please retry."},
        {"no draft", versionsReply({{"PUBLISHED"}}), "", "", "Publish game failed, please retry."},
        {"items fail", versionsReply({{"DRAFT", 1, R"(, "mobileReady": true)"}}),
         R"({"reply": {"success": false, "code": "8"}})", "", "Publish game failed, please retry."},
        {"publish fails", versionsReply({{"DRAFT", 1, R"(, "mobileReady": true)"}}),
         R"({"reply": {"success": true}})", R"({"reply": {"succeed": false, "code": "4"}})",
         "Publish failed, please retry."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        respond("GetGameById", c.draft);
        if (!c.items.empty()) {
            respond("GetGameItems", c.items);
        }
        if (!c.publish.empty()) {
            respond("PublishDraftGame", c.publish);
        }
        // waitForRest compares with zero, and the check below needs this run's count alone.
        reloads = 0;
        startPublish(false);
        waitForRest();
        EXPECT_EQ(toastText(), c.toast);
        EXPECT_FALSE(publishing());
        EXPECT_EQ(reloads, 0);
    }
}

// As in UnpaidItemsGoToTheCheckout, no reply for GetGameItems is set, so this draft has an item to
// pay for and cannot be published without the user. A chain that needs no answer does go on
// without its card, as LeftPageTest shows.
TEST_F(PublishChainTest, ACardGoneMidwayStillDropsTheFlag) {
    respond("GetGameById", delayed(versionsReply({{"DRAFT", 1, R"(, "mobileReady": true)"}}), 200));
    startPublish(false);
    ASSERT_TRUE(test_wait::until([&] { return publishing(); }));
    // A deleted widget leaves its parent's list of children, so the window will not delete it
    // again. The fixture's pointer dangles from here and must not be used.
    delete card;
    ASSERT_TRUE(test_wait::until([&] { return !publishing(); }));
    EXPECT_FALSE(publishing());
    EXPECT_FALSE(methodsCalled().contains("PublishDraftGame"));
    EXPECT_EQ(reloads, 0);
}

TEST_F(PublishChainTest, SigningOutDropsThePublishingFlag) {
    store->publishing.set(true);
    // The same user written again (a profile edit) keeps it.
    auto same = std::make_shared<User>(*user);
    app::globalStore().currentUser.set(same);
    EXPECT_TRUE(publishing());
    // A user without an id stands for nobody being signed in.
    app::globalStore().currentUser.set(std::make_shared<User>());
    EXPECT_FALSE(publishing());
}

// The space page itself, left while a change or a publish is still on its way.
class LeftPageTest : public SpaceTest {
protected:
    void SetUp() override {
        SpaceTest::SetUp();
        view::spaceDialogs().showPublishSpaceInfo = [](QWidget*, GamePtr draft, GamePtr,
                                                       std::function<void()> onPublish,
                                                       std::function<void()> onChanged) {
            draft->add_featured()->set_url("https://files.invalid/shot.png");
            onChanged();
            onPublish();
        };
        // Only counted, because no checkout may open over a page the user has left.
        view::spaceDialogs().showCheckout =
            [this](QWidget*, GamePtr, bool, QList<std::shared_ptr<GameAssetItem>>, std::function<void()>) {
                ++checkouts;
            };
    }

    // Returns the first card with that status, or null. The pointer holds only until the page
    // rebuilds its cards or is deleted.
    SpaceStateCard* cardOf(const std::string& status) const {
        for (SpaceStateCard* card : cards()) {
            if (card->data().game->status() == status) {
                return card;
            }
        }
        return nullptr;
    }
    // Shows the page, then asks for `action` on the card of that status, confirmed in the dialog
    // where it has one; the card asked on, or null when there is none.
    SpaceStateCard* askOnCard(const std::string& status, const char* action, const char* dialogName,
                              const char* confirm) {
        showPage();
        Toast::closeToastCallback();
        SpaceStateCard* card = cardOf(status);
        if (card == nullptr) {
            return nullptr;
        }
        widget_probe::enter(*card);
        widget_probe::click(*card->findChild<QWidget*>(action));
        if (*dialogName != '\0') {
            widget_probe::click(*button(dialog(dialogName), confirm));
        }
        // The request is already on its way here, so the caller can leave or resize while the
        // reply is held.
        return card;
    }
    // The user goes to another page: the space page goes and the window shows the next one.
    void leavePage() {
        // Deleting the page deletes its cards too. The view pointer dangles until showPage puts up
        // a new page.
        delete view;
        auto* next = new QWidget(window->content());
        next->setGeometry(180, 0, 980, 760);
        next->show();
    }
    // The toast now shown, once there is one, and that it shows over the window.
    QString toastOverTheWindow() const {
        if (!test_wait::until([this] { return !toastText().isEmpty(); })) {
            // On a timeout the empty text makes the caller's comparison fail.
            return {};
        }
        // The toast must belong to the window and not to the page, or it would vanish with the
        // page.
        EXPECT_EQ(Toast::singleToast()->entry()->parentWidget(), window.get());
        return toastText();
    }

    int checkouts = 0;
};

// A publish goes on without its page as long as no answer is needed. Where it would have to ask
// about mobile readiness, a replacement or a payment, it ends with the "not finished" toast. After
// a sign-out it ends silently and sends no publish.
TEST_F(LeftPageTest, APublishLeftMidwayEndsWhereItNeedsNoAnswerAndSaysHowItWent) {
    // A piece of JSON that starts with a comma because it is appended to the fields of a version.
    const std::string ready = R"(, "mobileReady": true)";
    const std::string noItems = R"({"reply": {"success": true}})";
    const struct {
        const char* name;
        // What the page itself loads before the click, so it must contain a draft even where the
        // later lookup fails.
        std::string versions;
        std::string held; // the call the gateway holds while the user leaves
        std::string heldReply;
        std::string publishReply;
        bool signOut; // instead of leaving the page
        const char* toast;
        int publishes;
    } cases[] = {
        {"during the draft lookup", versionsReply({{"DRAFT", 1, ready}}), "GetGameById",
         versionsReply({{"DRAFT", 1, ready}}), R"({"reply": {"succeed": true}})", false,
         "Publish successfully.", 1},
        {"during the item check", versionsReply({{"DRAFT", 1, ready}}), "GetGameItems", noItems,
         R"({"reply": {"succeed": true}})", false, "Publish successfully.", 1},
        {"and the publish fails", versionsReply({{"DRAFT", 1, ready}}), "GetGameById",
         versionsReply({{"DRAFT", 1, ready}}), R"({"reply": {"succeed": false, "code": "4"}})", false,
         "Publish failed, please retry.", 1},
        {"and the lookup fails", versionsReply({{"DRAFT", 1, ready}}), "GetGameById",
         R"({"status": 14, "message": "down"})", "", false, "Publish game failed, please retry.", 0},
        {"a draft to confirm as not mobile-ready", versionsReply({{"DRAFT"}}), "GetGameById",
         versionsReply({{"DRAFT"}}), "", false, "Publish not finished, please retry.", 0},
        {"a published version to replace", versionsReply({{"PUBLISHED"}, {"DRAFT", 1, ready}}),
         "GetGameItems", noItems, "", false, "Publish not finished, please retry.", 0},
        {"items to pay for", versionsReply({{"DRAFT", 1, ready}}), "GetGameItems",
         R"({"reply": {"success": true, "items": [{"id": "item-1", "name": "Sword", "price": 3}]}})", "",
         false, "Publish not finished, please retry.", 0},
        {"signed out during the draft lookup", versionsReply({{"DRAFT", 1, ready}}), "GetGameById",
         versionsReply({{"DRAFT", 1, ready}}), R"({"reply": {"succeed": true}})", true, "", 0},
        {"signed out during the item check", versionsReply({{"DRAFT", 1, ready}}), "GetGameItems", noItems,
         R"({"reply": {"succeed": true}})", true, "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Signs the user in again after a case that signed out.
        app::globalStore().currentUser.set(user);
        checkouts = 0;
        respond("GetGameById", c.versions);
        respond("GetGameItems", noItems);
        if (!c.publishReply.empty()) {
            respond("PublishDraftGame", c.publishReply);
        }
        showPage();
        Toast::closeToastCallback();
        SpaceStateCard* draft = cardOf("DRAFT");
        ASSERT_NE(draft, nullptr);
        // Set only after the page is shown, because the page loads with GetGameById too and would
        // otherwise get the late or failing reply.
        respond(c.held, delayed(c.heldReply, 300));
        // Drops the calls of the page load and of earlier cases, so the publish requests counted
        // below belong to this click.
        server->clearCalls();
        click(*draft->findChild<QWidget*>("Publish"));
        ASSERT_TRUE(publishing());
        if (c.signOut) {
            store_test::signOut();
        } else {
            leavePage();
        }
        if (*c.toast != '\0') {
            EXPECT_EQ(toastOverTheWindow(), c.toast);
        } else {
            // A moment for the held call and what must not follow it.
            QTest::qWait(500);
            EXPECT_EQ(toastText(), "");
        }
        EXPECT_FALSE(publishing());
        EXPECT_EQ(requests<PublishDraftGameArgs>("PublishDraftGame").size(),
                  static_cast<size_t>(c.publishes));
        EXPECT_EQ(checkouts, 0);
        EXPECT_EQ(dialog("MobileReadyAlert"), nullptr);
        EXPECT_EQ(dialog("PublishConfirmAlert"), nullptr);
        Toast::closeToastCallback();
    }
}

// With its page gone, a successful change has nothing to reload and is told by a toast. On a page
// still open, success reloads and shows no toast.
TEST_F(LeftPageTest, AChangeLeftMidwayIsToldOverTheNextPage) {
    const struct {
        const char* name;
        std::string status;
        const char* action;
        const char* dialog; // empty: none
        const char* confirm;
        std::string method;
        std::string reply;
        const char* toast;
    } cases[] = {
        {"delete draft", "DRAFT", "DeleteDraft", "DeleteDraftGameView", "Delete", "DeleteDraftGame",
         R"({"reply": {"succeed": true}})", "Delete successfully."},
        {"delete draft failing", "DRAFT", "DeleteDraft", "DeleteDraftGameView", "Delete", "DeleteDraftGame",
         R"({"reply": {"succeed": false, "code": "3"}})", "Delete failed. Please try again."},
        {"remove published", "PUBLISHED", "RemovePublished", "DeleteGameView", "Remove",
         "DeprecatePublishGame", R"({"reply": {"succeed": true}})", "Delete successfully."},
        {"remove published failing", "PUBLISHED", "RemovePublished", "DeleteGameView", "Remove",
         "DeprecatePublishGame", R"({"status": 14, "message": "down"})", "Delete failed. Please try again."},
        {"backup", "PUBLISHED", "BackupToDraft", "", "", "BackupToDraftGame",
         R"({"reply": {"success": true}})", "Backup to draft successfully."},
        {"backup failing", "PUBLISHED", "BackupToDraft", "", "", "BackupToDraftGame",
         R"({"reply": {"success": false}})", "Backup to draft failed, please retry."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        respond("GetGameById", versionsReply({{c.status}}));
        // The delay lets the page be deleted before the reply arrives.
        respond(c.method, delayed(c.reply, 300));
        SpaceStateCard* card = askOnCard(c.status, c.action, c.dialog, c.confirm);
        ASSERT_NE(card, nullptr);
        // Forgets the load of the page, so that any GetGameById seen later would be a reload.
        server->clearCalls();
        leavePage();
        EXPECT_EQ(toastOverTheWindow(), c.toast);
        // The page is gone: nothing reloads it.
        EXPECT_FALSE(methodsCalled().contains("GetGameById"));
        Toast::closeToastCallback();
    }
}

// A resize rebuilds the cards while the user stays on the page: a change asked on a card that is
// gone by then still reloads the page when it succeeds, and the page shows the change.
TEST_F(LeftPageTest, AChangeEndingAfterAResizeRebuiltTheCardsReloadsThePage) {
    const struct {
        const char* name;
        std::vector<Version> before;
        std::string status; // of the card asked on
        const char* action;
        const char* dialog; // empty: none
        const char* confirm;
        std::string method;
        std::string reply;
        std::vector<Version> after;
        // Joined with spaces in the order of the cards, so the order is checked as well.
        const char* shown; // the statuses of the cards after the reload
    } cases[] = {
        {"delete draft",
         {{"PUBLISHED"}, {"DRAFT"}},
         "DRAFT",
         "DeleteDraft",
         "DeleteDraftGameView",
         "Delete",
         "DeleteDraftGame",
         R"({"reply": {"succeed": true}})",
         {{"PUBLISHED"}},
         "PUBLISHED"},
        {"remove published",
         {{"PUBLISHED"}},
         "PUBLISHED",
         "RemovePublished",
         "DeleteGameView",
         "Remove",
         "DeprecatePublishGame",
         R"({"reply": {"succeed": true}})",
         {{"DEPRECATED"}},
         "DEPRECATED"},
        {"backup",
         {{"PUBLISHED"}},
         "PUBLISHED",
         "BackupToDraft",
         "",
         "",
         "BackupToDraftGame",
         R"({"reply": {"success": true}})",
         {{"PUBLISHED"}, {"DRAFT"}},
         "PUBLISHED DRAFT"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        respond("GetGameById", versionsReply(c.before));
        respond(c.method, delayed(c.reply, 300));
        SpaceStateCard* card = askOnCard(c.status, c.action, c.dialog, c.confirm);
        ASSERT_NE(card, nullptr);
        // Set after askOnCard, whose page load still needs the versions from before the change.
        respond("GetGameById", versionsReply(c.after));
        server->clearCalls();
        // The user narrows the window; the page lays its cards out anew.
        const QPointer<SpaceStateCard> asked(card);
        // The page starts 180 from the left, so a window 1000 wide leaves it 820. The test sets
        // both sizes itself, and the cards are replaced once the posted events are delivered.
        window->resize(1000, 760);
        view->setGeometry(180, 0, 820, 760);
        ASSERT_TRUE(deliverPosted());
        ASSERT_TRUE(asked.isNull()) << "the resize did not rebuild the cards";

        // The calls were cleared after the first load, so this lookup can only be the reload.
        ASSERT_TRUE(test_wait::until([&] { return methodsCalled().contains("GetGameById"); }));
        settle();
        QStringList shown;
        for (SpaceStateCard* now : cards()) {
            shown << QString::fromStdString(now->data().game->status());
        }
        EXPECT_EQ(shown.join(' ').toStdString(), c.shown);
        // The page is still there and shows the change, so success needs no toast.
        EXPECT_EQ(toastText(), "");
    }
}

} // namespace
