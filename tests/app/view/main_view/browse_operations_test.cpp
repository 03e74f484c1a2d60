// The store's browsing, account, manifest and game-player operations against the development gateway.
#include "app/utils/package_info.h"
#include "tests/app/view/main_view/store_fixture.h"

#include <coroutine>
#include <gtest/gtest.h>
#include <stdexcept>
#include <utility>
#include <vector>

namespace {

using gateway_test::await;
using gateway_test::logText;

// A chat service that never answers: its look-ups stay under way until it goes away, and then
// fail, so none outlives the test.
class SilentChat {
public:
    SilentChat() = default;
    // An awaiter keeps a plain pointer to its chat, and a stored handle may be resumed only once,
    // so a copy of the service would resume the same coroutines a second time.
    SilentChat(const SilentChat&) = delete;
    SilentChat& operator=(const SilentChat&) = delete;
    // The list is moved out before the loop, so the loop walks a vector that no resumed coroutine
    // can change. Each resume runs a look-up on to its throw while this object still exists.
    ~SilentChat() {
        for (const std::coroutine_handle<> waiter : std::exchange(waiters_, {})) {
            waiter.resume();
        }
    }

    // Puts the coroutine's handle on waiters_ and stays suspended until the destructor resumes it.
    // The only way out is then the exception, so a caller never gets a state from it.
    QCoro::Task<Wemble::UserStateType> lookUp() {
        struct Silence {
            SilentChat* chat;
            // Answering false forces the suspension; otherwise await_suspend would not run and the
            // throw would follow at once.
            bool await_ready() const noexcept { return false; }
            void await_suspend(std::coroutine_handle<> waiter) const { chat->waiters_.push_back(waiter); }
            void await_resume() const noexcept {}
        };
        const Silence silence{this};
        co_await silence;
        throw std::runtime_error("the chat service went away");
    }

private:
    // Handles of the suspended look-ups. They are resumed from here but not destroyed here.
    std::vector<std::coroutine_handle<>> waiters_;
};

class BrowseOperations : public store_test::StoreTest {
protected:
    // The outer optional comes from await and is dereferenced here; the inner one is the store's
    // answer, empty when it could not give a detail.
    std::optional<GameDetail> detail(const QString& id, const QString& status) {
        return *await(store->getGameDetail(id, status));
    }
};

TEST_F(BrowseOperations, ListsAskForWhatTheirPagesNeed) {
    const auto games = await(store->searchGames(0, 60));
    // The first check is for await's result, the second for the store's. It is an ASSERT because
    // the next line dereferences both.
    ASSERT_TRUE(games && *games);
    EXPECT_EQ((**games).first()->id(), "game-1");
    const auto templates = await(store->getTemplates(0));
    ASSERT_TRUE(templates && *templates);
    EXPECT_EQ((**templates).templates.size(), 2);
    EXPECT_DOUBLE_EQ((**templates).total, 2);
    // Asking for 60 games from 0 goes out as start 0 and count 59, one less than the argument.
    EXPECT_EQ(requests<ExploreGamesArgs>("ExploreGames").front().count(), 59);
    EXPECT_EQ(requests<ExploreGamesArgs>("ExploreGames").front().start(), 0);
    EXPECT_EQ(requests<GetTemplateArgs>("GetTemplates").front().count(), 100);

    // With this failing status the reply's message itself becomes the logged code, here "late".
    respond("ExploreGames", R"({"status": 4, "message": "late"})");
    EXPECT_FALSE(*await(store->searchGames(60, 8)));
    EXPECT_TRUE(logText().contains("get game failed: code=late\n"));
    // This status is logged under the fixed code __network__error__, and the message "down" does
    // not take its place.
    respond("GetDesktopVersion", R"({"status": 14, "message": "down"})");
    EXPECT_FALSE(*await(store->loadUpdatingInfo()));
    EXPECT_TRUE(logText().contains("Get version info failed: code=__network__error__\n"));
}

TEST_F(BrowseOperations, ViewCountIgnoresTheReplysFlag) {
    respond("IncreaseGameViewCount", R"({"reply": {"success": false}})");
    // The result is true although the reply says false, so it must not be read as the service's
    // verdict.
    EXPECT_EQ(await(store->increaseGameViewCount("game-1")), std::optional<bool>(true));
}

TEST_F(BrowseOperations, DetailCallsByStatusAndOwner) {
    const struct {
        const char* name;
        QString status;
        std::string search; // SearchGameById entry, empty to keep the scenario's
        bool found;
        QStringList calls;
        // Compared only in rows with found set, so the value in the other rows has no effect.
        Wemble::UserStateType presence;
    } cases[] = {
        {"draft by its share key", "DRAFT", "", true, {"GetGameByUuid"}, Wemble::UserStateTypeAway},
        {"published, found by search",
         "PUBLISHED",
         "",
         true,
         {"SearchGameById", "GetProfile"},
         Wemble::UserStateTypeBusy},
        {"search finds another status",
         "PUBLISHED",
         R"({"reply": {"success": true, "game": {"id": "game-1", "status": "DRAFT"}}})",
         false,
         {"SearchGameById"},
         Wemble::UserStateTypeOnline},
        {"search fails, the versions are asked",
         "PUBLISHED",
         R"({"reply": {"success": false}})",
         false,
         {"SearchGameById", "GetGameById"},
         Wemble::UserStateTypeOnline},
    };
    // The scenario's draft belongs to the signed-in user; the published space to someone else.
    respond("SearchGameById", R"({"reply": {"success": true, "game": {"id": "game-1", "status": "PUBLISHED",
        "ownerId": "other-user", "ownerType": "USER"}}})");
    // The owner's id is the signed-in user's, which is why the draft row expects no GetProfile
    // call.
    respond("GetGameByUuid", R"({"reply": {"success": true, "value": {"id": "draft-1", "status": "DRAFT",
        "ownerId": "dev-user", "ownerType": "USER"}}})");
    // The order of the rows matters. A search reply set by one row stays in force for the rows
    // after it, so the rows that keep the scenario's reply come first.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.search.empty()) {
            respond("SearchGameById", c.search);
        }
        // Drops the calls of earlier rows, so that methodsCalled() below holds this row's calls
        // alone, in the order they were made.
        server->clearCalls();
        const auto result = detail("id", c.status);
        EXPECT_EQ(result.has_value(), c.found);
        EXPECT_EQ(methodsCalled(), c.calls);
        if (result) {
            EXPECT_EQ(result->presence, c.presence);
            if (c.status == "DRAFT") {
                // Compares pointers: one's own space must carry the very user object that is
                // signed in, not an equal copy.
                EXPECT_EQ(result->owner, user);
            } else {
                EXPECT_EQ(result->owner->id(), "other-user");
            }
        }
    }
}

TEST_F(BrowseOperations, AnOwnerWhoIsNoUserIsOnlineWithoutAskingTheChat) {
    respond("SearchGameById", R"({"reply": {"success": true, "game": {"id": "game-1", "status": "PUBLISHED",
        "ownerId": "org-1", "ownerType": "ORGANIZATION"}}})");
    bool asked = false;
    // The chat would answer Busy, so if it were consulted, both the presence and the flag below
    // would show it.
    otherPresence = [&](QString) -> QCoro::Task<Wemble::UserStateType> {
        asked = true;
        co_return Wemble::UserStateTypeBusy;
    };
    const auto result = detail("game-1", "PUBLISHED");
    ASSERT_TRUE(result);
    EXPECT_EQ(result->presence, Wemble::UserStateTypeOnline);
    EXPECT_FALSE(asked);
}

TEST_F(BrowseOperations, AnOwnersPresenceThatFailsOrNeverComesShowsOfflineAndThePageLoads) {
    respond("SearchGameById", R"({"reply": {"success": true, "game": {"id": "game-1", "status": "PUBLISHED",
        "ownerId": "other-user", "ownerType": "USER"}}})");
    otherPresence = [](QString) -> QCoro::Task<Wemble::UserStateType> {
        throw std::runtime_error("no user state in the response");
        // Never reached, but its co_return makes the lambda a coroutine. The exception is
        // therefore kept in the returned task and surfaces when that is awaited, instead of
        // leaving the call itself.
        co_return Wemble::UserStateTypeOnline;
    };
    auto failed = detail("game-1", "PUBLISHED");
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->presence, Wemble::UserStateTypeOffLine);

    {
        // The inner scope ends the service before the last check: its destructor resumes the
        // abandoned look-up, whose exception is then logged.
        SilentChat silent;
        otherPresence = [&silent](QString) {
            return silent.lookUp();
        };
        // Returns although the look-up is still suspended, because the store stops waiting for it
        // and takes the owner as offline.
        auto late = detail("game-1", "PUBLISHED");
        // The lambda refers to the local service, so it is removed before that goes out of scope.
        otherPresence = nullptr;
        ASSERT_TRUE(late);
        EXPECT_EQ(late->presence, Wemble::UserStateTypeOffLine);
        EXPECT_TRUE(logText().contains("get user state timed out, userId:other-user"));
    }
    // The look-up given up on ends with its service, and only leaves a line.
    EXPECT_TRUE(logText().contains("get user state failed: the chat service went away"));
}

TEST_F(BrowseOperations, AFailedProfileLogsTheOwner) {
    respond("SearchGameById", R"({"reply": {"success": true, "game": {"id": "game-1", "status": "PUBLISHED",
        "ownerId": "other-user", "ownerType": "USER"}}})");
    // A reply without success gives its own code and message to the log line. The failing status
    // further down has only a message, which is logged as the code.
    respond("GetProfile", R"({"reply": {"success": false, "code": "4", "message": "gone"}})");
    // Without the owner's profile there is no detail at all, unlike a missing presence, which only
    // shows as offline.
    EXPECT_FALSE(detail("game-1", "PUBLISHED"));
    EXPECT_TRUE(
        logText().contains("get user failed: code=4, message=gone, userId:other-user, ownerType: USER\n"));
    respond("GetProfile", R"({"status": 5, "message": "1000"})");
    EXPECT_FALSE(detail("game-1", "PUBLISHED"));
    EXPECT_TRUE(logText().contains("get user failed: code=1000, userId:other-user, ownerType: USER\n"));
}

TEST_F(BrowseOperations, AnOwnerIdWithALineBreakStaysOnItsLogLine) {
    // In a raw string the \n reaches the JSON parser as an escape, so the parsed owner id holds a
    // real line break.
    respond("SearchGameById", R"({"reply": {"success": true, "game": {"id": "game-1", "status": "PUBLISHED",
        "ownerId": "other\n2024-01-01 00:00:00 [SEVE] forged", "ownerType": "USER"}}})");
    respond("GetProfile", R"({"status": 5, "message": "1000"})");
    EXPECT_FALSE(detail("game-1", "PUBLISHED"));
    const QString log = logText();
    // Here \\n is a backslash followed by the letter n, the form in which the break must appear in
    // the log.
    EXPECT_TRUE(log.contains("userId:other\\n2024-01-01 00:00:00 [SEVE] forged, ownerType: USER\n"));
    EXPECT_FALSE(log.contains("\n2024-01-01 00:00:00 [SEVE] forged"));
}

TEST_F(BrowseOperations, ProfileChangesWriteTheSignedInUserOnlyWhenTheServiceAgrees) {
    // Each row starts from developer/Developer. The two After fields show that a refused change
    // leaves the local user as it was.
    const struct {
        const char* name;
        std::string usernameReply; // empty: the scenario's
        std::string infoReply;
        QString username;
        QString nickname;
        ChangeUserInfoError result;
        QStringList calls;
        std::string usernameAfter;
        std::string nicknameAfter;
    } cases[] = {
        {"nothing changed",
         "",
         "",
         "developer",
         "Developer",
         ChangeUserInfoError::None,
         {},
         "developer",
         "Developer"},
        {"both saved",
         "",
         "",
         "dev2",
         "Dev",
         ChangeUserInfoError::None,
         {"ChangeUsername", "ChangeUserInfo"},
         "dev2",
         "Dev"},
        {"too frequent",
         R"({"status": 9, "message": "1032"})",
         "",
         "dev3",
         "Other",
         ChangeUserInfoError::ToFrequently,
         {"ChangeUsername"},
         "developer",
         "Developer"},
        {"username refused",
         R"({"status": 9, "message": "1000"})",
         "",
         "dev3",
         "Developer",
         ChangeUserInfoError::Error,
         {"ChangeUsername"},
         "developer",
         "Developer"},
        {"info not saved",
         "",
         R"({"reply": {"success": false}})",
         "developer",
         "Other",
         ChangeUserInfoError::Error,
         {"ChangeUserInfo"},
         "developer",
         "Developer"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The row "both saved" leaves dev2/Dev on the shared user object, so the names are put
        // back before each row.
        user->set_username("developer");
        user->set_nickname("Developer");
        // Both replies are set for every row, since a failing one would otherwise last into the
        // next row.
        respond("ChangeUsername",
                c.usernameReply.empty() ? R"({"reply": {"userId": "dev-user"}})" : c.usernameReply);
        respond("ChangeUserInfo", c.infoReply.empty() ? R"({"reply": {"success": true}})" : c.infoReply);
        server->clearCalls();
        // The description is passed back unchanged, so only the names can count as a change. The
        // username goes first: in "too frequent" both names differ, yet ChangeUserInfo is not
        // called once ChangeUsername has failed.
        const auto result =
            await(store->changeUserInfo(c.username, c.nickname, QString::fromStdString(user->description())));
        EXPECT_EQ(result, std::optional<ChangeUserInfoError>(c.result));
        EXPECT_EQ(methodsCalled(), c.calls);
        EXPECT_EQ(user->username(), c.usernameAfter);
        EXPECT_EQ(user->nickname(), c.nicknameAfter);
    }
    // The last row sends this call after the last clearing, so at least one request must decode as
    // ChangeUserInfoArgs.
    EXPECT_FALSE(requests<ChangeUserInfoArgs>("ChangeUserInfo").empty());
}

TEST_F(BrowseOperations, FeedbackCarriesTheDesktopTypeAndTheVersionWithItsBuild) {
    EXPECT_EQ(await(store->feedback("bug", "It broke", {"https://x/1.png"})), std::optional<bool>(true));
    const auto sent = requests<FeedbackArgs>("Feedback");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].type(), "DESKTOP");
    EXPECT_EQ(sent[0].email(), "developer@localhost");
    const package_info::PackageInfo& info = package_info::packageInfo();
    // The build number is added as one more dotted part: version 1.2.3 with build 45 would be sent
    // as 1.2.3.45.
    EXPECT_EQ(QString::fromStdString(sent[0].version()), info.version + "." + info.buildNumber);
    respond("Feedback", R"({"reply": {"success": false, "code": "3", "message": "spam"}})");
    EXPECT_EQ(await(store->feedback("bug", "again", {})), std::optional<bool>(false));
    EXPECT_TRUE(logText().contains("feedback failed: code=3, message=spam\n"));
}

TEST_F(BrowseOperations, TheGamePlayerStartsOnceWithItsTokenAndRunsUntilItEnds) {
    // Both launches are begun before either is awaited, so the second meets a launch still under
    // way and not yet a running program. It must give up without asking for a token of its own.
    auto first = store->launchLauncher("game-1", false);
    auto second = store->launchLauncher("game-1", false);
    EXPECT_EQ(await(std::move(first)), std::optional<bool>(true));
    EXPECT_EQ(await(std::move(second)), std::optional<bool>(false));
    ASSERT_EQ(launcherStarts.size(), 1u);
    EXPECT_EQ(launcherStarts[0].token, "dev-program-token");
    EXPECT_EQ(requests<RequestTokenArgs>("RequestToken").size(), 1u);

    server->clearCalls();
    EXPECT_EQ(await(store->launchLauncher("game-1", true)), std::optional<bool>(false));
    // While the program runs, a further launch is turned down before any request goes out.
    EXPECT_TRUE(methodsCalled().isEmpty());
    programs[0]->end();
    EXPECT_FALSE(observable::untracked([&] { return store->launcherRunning.get(); }));

    // From here on a start is attempted but yields no program, which must leave launcherRunning
    // false so that a later launch can try again.
    startYieldsProgram = false;
    EXPECT_EQ(await(store->launchLauncher("game-1", true)), std::optional<bool>(false));
    EXPECT_FALSE(observable::untracked([&] { return store->launcherRunning.get(); }));
    respond("RequestToken", R"({"status": 14, "message": "x"})");
    EXPECT_EQ(await(store->launchLauncher("game-1", true)), std::optional<bool>(false));
    // One start from the first launch and one that yielded no program. The launch whose token
    // request failed must not have got as far as a start.
    EXPECT_EQ(launcherStarts.size(), 2u);
}

} // namespace
