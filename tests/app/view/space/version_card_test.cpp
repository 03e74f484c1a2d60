// The version card: what each status shows, and the actions that end on the card itself
// (Edit, Copy and the two shares).
#include "app/utils/date_utils.h"
#include "app/uvk_zorvan/bindings.h"
#include "app/view/main_view/widgets/hover_controls.h"
#include "app/view/space/version_thumbnail.h"
#include "tests/app/view/space/space_fixture.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QUrlQuery>

namespace {

using namespace space_test;
using namespace widget_probe;

// Shows one version card at a time and checks its labels, its controls and the results of Edit,
// Copy and the two shares. Switches, replies and flags are set before the step that reads them,
// then the test clicks or hovers. The fixture records each start of the creation tool in
// studioStarts, and startYieldsProgram decides whether a start succeeds. Edit and Copy finish
// asynchronously and are waited for, while hovering and sharing are checked straight away.
class VersionCardTest : public CardTest {};

// REVIEW and an empty status both end up as Rejected, and that status alone carries the hint.
TEST_F(VersionCardTest, EachStatusShowsItsLabelsAndActions) {
    const struct {
        std::string status;
        SpaceStatus value;
        const char* label;
        const char* timeLabel;
        QStringList actions;
        // Present only while the pointer is over the card, and placed before the other actions.
        QStringList hoverActions;
    } cases[] = {
        {"DRAFT",
         SpaceStatus::Draft,
         "DRAFT",
         "Last Edit time:",
         {"Publish", "Edit", "Share"},
         {"DeleteDraft"}},
        {"PUBLISHED",
         SpaceStatus::Published,
         "PUBLISHED",
         "Publish time:",
         {"BackupToDraft", "Share"},
         {"RemovePublished"}},
        {"DEPRECATED", SpaceStatus::Deprecate, "REMOVED", "Removed time:", {"BackupToDraft"}, {}},
        {"REVIEW", SpaceStatus::Rejected, "REJECTED", "Rejected time:", {"BackupToDraft"}, {}},
        {"", SpaceStatus::Rejected, "REJECTED", "Rejected time:", {"BackupToDraft"}, {}},
    };
    // Nothing in this test sets a time, so this value must match the update time the fixture gives
    // its game.
    const QString time = date_utils::dateTimeToUtcFormat(QDateTime::fromSecsSinceEpoch(1712052000));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        showCard(c.status);
        EXPECT_EQ(card->status(), c.value);
        EXPECT_EQ(card->findChild<VersionThumbnail*>()->label(), c.label);
        EXPECT_EQ(card->size(), QSize(852, 100));
        QStringList texts;
        for (auto* label : card->findChildren<QLabel*>()) {
            texts << label->text();
        }
        EXPECT_TRUE(texts.contains(c.timeLabel));
        EXPECT_EQ(card->findChild<QLabel*>("VersionTime")->text(), time);
        EXPECT_EQ(card->findChild<RejectedHint*>() != nullptr, c.value == SpaceStatus::Rejected);
        EXPECT_EQ(visibleActions(), c.actions);
        enter(*card);
        EXPECT_TRUE(card->hovered());
        EXPECT_EQ(visibleActions(), c.hoverActions + c.actions);
        leave(*card);
        EXPECT_EQ(visibleActions(), c.actions);
    }
    // The name of the enum value differs from the label on the card, which reads REMOVED for this
    // status.
    EXPECT_EQ(toString(SpaceStatus::Deprecate), "SpaceStatus.Deprecate");
}

// A draft never edited was last edited when it was made; a time of publishing, removal or
// rejection is the update time alone, so without one nothing is shown.
TEST_F(VersionCardTest, OnlyADraftFallsBackToItsCreationTime) {
    const QString created = date_utils::dateTimeToUtcFormat(QDateTime::fromSecsSinceEpoch(1700000000));
    const struct {
        std::string status;
        QString shown;
    } cases[] = {{"DRAFT", created}, {"PUBLISHED", ""}, {"DEPRECATED", ""}, {"REVIEW", ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        showCard(c.status);
        // showCard has to come first because it sets up the game whose times are changed here;
        // showVersion then shows the changed game.
        game->clear_updatedtime();
        game->mutable_createdtime()->set_seconds(1700000000);
        showVersion();
        EXPECT_EQ(card->findChild<QLabel*>("VersionTime")->text(), c.shown);
    }
}

// The switch is compared exactly: "true" and "1" do not turn it on. It is set before each showCard
// because the card decides on the control when it is shown.
TEST_F(VersionCardTest, CopyIsOfferedOnlyWithTheExactSwitch) {
    for (const char* value : {"", "true", "1", "TRUE"}) {
        qputenv("ZORVAN_DESKTOP_SHOW_GAME_COPY_LINK_BUTTON", value);
        showCard("DRAFT");
        EXPECT_EQ(card->findChild<QWidget*>("Copy") != nullptr, QByteArray(value) == "TRUE") << value;
    }
}

TEST_F(VersionCardTest, TheRejectionTooltipFollowsThePointer) {
    showCard("REVIEW");
    auto* hint = card->findChild<RejectedHint*>();
    enter(*hint);
    ASSERT_NE(hint->tooltip(), nullptr);
    // The tooltip sits 60 to the right of the hint's top left corner, in window coordinates. A
    // hint at (100, 40) would put it at (160, 40), with a size of 280 by 78.
    EXPECT_EQ(hint->tooltip()->geometry(),
              QRect(hint->mapTo(window.get(), QPoint()) + QPoint(60, 0), QSize(280, 78)));
    leave(*hint);
    EXPECT_EQ(hint->tooltip(), nullptr);
}

TEST_F(VersionCardTest, EditStartsTheCreationToolOnTheFirstScene) {
    // With two scenes the first one is opened; a draft without scenes still starts the tool, with
    // an empty scene id.
    const struct {
        int scenes;
        QString sceneId;
    } cases[] = {{2, "scene-0"}, {0, ""}};
    for (const auto& c : cases) {
        // Starts add up over the cases, and the wait below must not be met by the one before.
        studioStarts.clear();
        showCard("DRAFT", c.scenes);
        click(*card->findChild<QWidget*>("Edit"));
        ASSERT_TRUE(test_wait::until([&] { return !studioStarts.empty(); }));
        ASSERT_EQ(studioStarts.size(), 1u);
        EXPECT_EQ(studioStarts[0].gameId, "space-1");
        EXPECT_EQ(studioStarts[0].sceneId, c.sceneId);
        EXPECT_EQ(studioStarts[0].templateId, "");
        EXPECT_TRUE(window->isMinimized());
        // Ends the program so that the next case can start one; while it runs, Edit would only
        // show the toast.
        programs.back()->end();
    }
    // One event for each of the two cases.
    const auto edited = events("edit_space_version", 2);
    ASSERT_EQ(edited.size(), 2);
    EXPECT_EQ(edited[0].parameter("ep.user_id"), std::optional<QString>("dev-user"));
}

TEST_F(VersionCardTest, EditWhileTheCreationToolRunsOnlyTellsSo) {
    showCard("DRAFT");
    // Setting the flag by hand is enough, because Edit looks at it and not at a program.
    store->studioRunning.set(true);
    click(*card->findChild<QWidget*>("Edit"));
    ASSERT_TRUE(test_wait::until([this] { return toastText() == "Studio is running."; }));
    // A moment for a start that must not come.
    QTest::qWait(50);
    EXPECT_TRUE(studioStarts.empty());
    EXPECT_FALSE(window->isMinimized());
    EXPECT_EQ(toastText(), "Studio is running.");
}

TEST_F(VersionCardTest, AFailedStartBringsTheWindowBackWithAToast) {
    startYieldsProgram = false;
    showCard("DRAFT");
    click(*card->findChild<QWidget*>("Edit"));
    ASSERT_TRUE(test_wait::until([&] { return !toastText().isEmpty(); }));
    EXPECT_EQ(studioStarts.size(), 1u);
    EXPECT_FALSE(window->isMinimized());
    EXPECT_EQ(toastText(), "Failed to start Studio.");
    // Were the flag left up, each later Edit would only say that Studio is running.
    EXPECT_FALSE(observable::untracked([&] { return store->studioRunning.get(); }));
}

TEST_F(VersionCardTest, CopyPutsAnEncodedCreationToolLinkOnTheClipboard) {
    qputenv("ZORVAN_DESKTOP_SHOW_GAME_COPY_LINK_BUTTON", "TRUE");
    bindings::contextSet("uvk.pipes.beta.0.name", "/run/user/1000/zorvan uvk/pipe-0");
    // The token contains characters with a meaning in a query. In the link & becomes %26, =
    // becomes %3D, the space %20 and + becomes %2B; a bare & would cut the token short.
    respond("RequestToken", R"({"reply": {"token": "tok&en=1 +x"}})");
    // Without a scene the link keeps its sceneId parameter, with an empty value.
    showCard("DRAFT", 0);
    QGuiApplication::clipboard()->setText("before");
    click(*card->findChild<QWidget*>("Copy"));
    ASSERT_TRUE(test_wait::until([&] { return !toastText().isEmpty(); }));
    EXPECT_EQ(toastText(), "Copy Success!");
    const QString link = QGuiApplication::clipboard()->text();
    EXPECT_EQ(link, "zorvanstudio://game?id=space-1&uid=dev-user&token=tok%26en%3D1%20%2Bx&sv_region=eu"
                    "&sv_env=integration&sceneId=&pid=" +
                        QString::number(QCoreApplication::applicationPid()) +
                        "&UVK_PIPE_NAME=%2Frun%2Fuser%2F1000%2Fzorvan%20uvk%2Fpipe-0");
    EXPECT_EQ(requests<RequestTokenArgs>("RequestToken").back().client(), RequestTokenArgs::kStudio);
    // The link carries a token: it never reaches the log.
    EXPECT_FALSE(gateway_test::logText().contains("tok&en"));
    // Checked in both spellings, because the log could hold either the token itself or the encoded
    // link.
    EXPECT_FALSE(gateway_test::logText().contains("tok%26en"));
}

TEST_F(VersionCardTest, TheGatewaysErrorTextForTheTokenStaysOnItsLogLine) {
    qputenv("ZORVAN_DESKTOP_SHOW_GAME_COPY_LINK_BUTTON", "TRUE");
    // In this raw string \n is a JSON escape, so the message arrives with a real line break in it.
    respond("RequestToken", R"({"status": 7, "message": "denied\n2024-01-01 00:00:00 [SEVE] forged"})");
    showCard("DRAFT");
    click(*card->findChild<QWidget*>("Copy"));
    ASSERT_TRUE(test_wait::until([&] { return !toastText().isEmpty(); }));
    const QString log = gateway_test::logText();
    // The break must be logged as a backslash and an n. A real one would start a new line that
    // reads like a log entry of its own.
    EXPECT_TRUE(log.contains("errorCode: denied\\n2024-01-01 00:00:00 [SEVE] forged\n"));
    EXPECT_FALSE(log.contains("\n2024-01-01 00:00:00 [SEVE] forged"));
}

TEST_F(VersionCardTest, ACopyWithoutATokenKeepsTheClipboard) {
    qputenv("ZORVAN_DESKTOP_SHOW_GAME_COPY_LINK_BUTTON", "TRUE");
    respond("RequestToken", R"({"status": 7, "message": "denied"})");
    showCard("DRAFT");
    // A known text, so that an overwritten or emptied clipboard would show.
    QGuiApplication::clipboard()->setText("before");
    click(*card->findChild<QWidget*>("Copy"));
    ASSERT_TRUE(test_wait::until([&] { return !toastText().isEmpty(); }));
    EXPECT_EQ(toastText(), "Copy failed. Please try again.");
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "before");
    EXPECT_TRUE(gateway_test::logText().contains("Request studio token failed, errorCode: denied\n"));
}

TEST_F(VersionCardTest, SharingAPublishedVersionCopiesItsPublicLink) {
    showCard("PUBLISHED");
    click(*card->findChild<ShareIcon*>());
    // The link is built from the game's id and is on the clipboard when the click returns, so
    // there is no wait.
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "https://www-int.zorvan.com/app/spaces/space-1");
    EXPECT_EQ(toastText(), "Link copied to clipboard.");
}

TEST_F(VersionCardTest, SharingADraftOpensTheShareDialogWithTheDraft) {
    GamePtr shared;
    // The hook writes to a local variable of this test, so it must not be called after the test
    // ends.
    view::spaceDialogs().showShareDraft = [&](QWidget*, GamePtr g) {
        shared = g;
    };
    showCard("DRAFT");
    click(*card->findChild<ShareIcon*>());
    // Compares pointers: the dialog must get the card's own game and not a copy.
    EXPECT_EQ(shared, game);
}

} // namespace
