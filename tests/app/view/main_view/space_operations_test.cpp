// The store's space operations against the development gateway.
#include "app/kestrane/call_policy.h"
#include "tests/app/view/main_view/store_fixture.h"
#include "tests/support/test_env.h"

#include <QTest>
#include <gtest/gtest.h>

namespace {

using gateway_test::await;
using gateway_test::logText;

class SpaceOperations : public store_test::StoreTest {};

// Every operation runs three times: against the scenario's own answer, against a reply whose flag
// is false, and against a call that ends with an error status. The rows differ in the flag's name
// (succeed or success), in whether an event is sent, and in the words that open the log line. A
// new operation of this kind needs only a row here.
TEST_F(SpaceOperations, FlagOperationsSendTheirEventFirstAndReportEachOutcome) {
    struct Case {
        std::string method;
        std::string flag;
        QString event; // empty: none
        QString words;
        // Tells whether the refusal carries a detail field. If so, the log line must end in ",
        // detail=why"; if not, it must stop after the message.
        bool detail;
        std::function<QCoro::Task<bool>(MainPageStore&)> run;
    };
    const Case cases[] = {
        {"PublishDraftGame", "succeed", "publish_space_version", "publish draft game", true,
         [](MainPageStore& s) {
             return s.publishGame("g1");
         }},
        {"BackupToDraftGame", "success", "backup_space_to_draft", "backup to draft game", true,
         [](MainPageStore& s) {
             return s.backupToDraft("g1");
         }},
        {"DeprecatePublishGame", "succeed", "remove_space_version", "deprecate game", true,
         [](MainPageStore& s) {
             return s.deprecatePublishGame("g1");
         }},
        {"DeleteDraftGame", "succeed", "delete_space_version", "delete draft game", true,
         [](MainPageStore& s) {
             return s.deleteDraftGame("g1");
         }},
        {"DeleteGame", "succeed", "delete_space", "delete game", true,
         [](MainPageStore& s) {
             return s.deleteGame("g1");
         }},
        {"UpdateGameInfo",
         "succeed",
         {},
         "change game",
         true,
         [](MainPageStore& s) {
             return s.saveDraftGameInfo("g1", "Name", "Text", {"d"}, {"k"}, {"m"}, 8);
         }},
        {"GrantGameAssets",
         "success",
         {},
         "Grant game asset",
         false,
         [](MainPageStore& s) {
             return s.grantAsset({std::make_shared<GameAssetItem>()});
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method);
        // await wraps the operation's bool in an optional of its own, so comparing with
        // optional(true) checks both that a result came and that it was true.
        EXPECT_EQ(await(c.run(*store)), std::optional<bool>(true));

        const std::string detail = c.detail ? R"(, "detail": "why")" : "";
        respond(c.method,
                R"({"reply": {")" + c.flag + R"(": false, "code": "1023", "message": "no")" + detail + "}}");
        EXPECT_EQ(await(c.run(*store)), std::optional<bool>(false));
        // For the first row this builds "publish draft game failed: code=1023, message=no,
        // detail=why". The newline added in the check below makes sure that nothing follows it.
        const QString line = c.words + " failed: code=1023, message=no" + (c.detail ? ", detail=why" : "");
        EXPECT_TRUE(logText().contains(line + "\n")) << qPrintable(line);

        // An error status leaves no reply to read a code from. The text sent with the status, here
        // 1000, is logged as the code, without message or detail.
        respond(c.method, R"({"status": 9, "message": "1000"})");
        EXPECT_EQ(await(c.run(*store)), std::optional<bool>(false));
        EXPECT_TRUE(logText().contains(c.words + " failed: code=1000\n"));
        if (!c.event.isEmpty()) {
            // Sent before each of the three calls, also those that failed.
            const auto hits = events(c.event, 3);
            ASSERT_EQ(hits.size(), 3);
            EXPECT_EQ(hits.first().parameter("ep.user_id"), std::optional<QString>("dev-user"));
        }
    }
}

// The nickname wins when it is set, giving "Developer's Racing"; the empty one in the second round
// falls back to the username, giving "developer's Racing".
TEST_F(SpaceOperations, CreateDraftNamesTheSpaceAfterTheNicknameOrElseTheUsername) {
    auto templ = std::make_shared<Template>();
    templ->set_name("Racing");
    templ->set_categoryid("racing");
    for (const std::string nickname : {"Developer", ""}) {
        // The global store was given this same shared user in SetUp, so changing it in place is
        // enough for the next call to see the new nickname.
        user->set_nickname(nickname);
        // The outer optional comes from await and the inner one from the operation, which yields
        // the new draft's id.
        EXPECT_EQ(await(store->createDraftGames(templ)),
                  std::optional<std::optional<QString>>(QString("draft-2")));
    }
    const auto sent = requests<CreateDraftGameArgs>("CreateDraftGame");
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].name(), "Developer's Racing");
    EXPECT_EQ(sent[1].name(), "developer's Racing");
    EXPECT_EQ(sent[0].categoryid(), "racing");
    // Only the category's id goes into the request; the separate category field must stay unset.
    EXPECT_FALSE(sent[0].has_category());
}

// Both operations read the GetGameById answer but order it differently. loadSpaceState sorts by
// creation time, turning v3, v1, v2 into v1, v2, v3. getDraftGame takes the first DRAFT as the
// service listed it, which is v3 even though v2 is the older draft. Sorting before the draft is
// picked would change the result.
TEST_F(SpaceOperations, SpaceStateComesOldestFirstAndTheDraftIsTheFirstInServiceOrder) {
    respond("GetGameById", R"({"reply": {"success": true, "values": [
        {"id": "v3", "status": "DRAFT", "createdTime": "2024-03-01T00:00:00Z"},
        {"id": "v1", "status": "PUBLISHED", "createdTime": "2024-01-01T00:00:00Z"},
        {"id": "v2", "status": "DRAFT", "createdTime": "2024-02-01T00:00:00Z"}]}})");
    const auto versions = await(store->loadSpaceState());
    ASSERT_TRUE(versions && *versions);
    QStringList ids;
    for (const GamePtr& game : **versions) {
        ids << QString::fromStdString(game->id());
    }
    EXPECT_EQ(ids, QStringList({"v1", "v2", "v3"}));

    const auto draft = await(store->getDraftGame("space"));
    ASSERT_TRUE(draft && *draft);
    EXPECT_EQ((**draft)->id(), "v3");

    // Remembers how many failure lines exist so far. A space without a draft and a reply with
    // success false both give an empty result here, and neither may add a line.
    const auto failures = logText().count("failed");
    respond("GetGameById",
            R"({"reply": {"success": true, "values": [{"id": "v1", "status": "PUBLISHED"}]}})");
    // The star removes await's optional, so the check is on the operation's own result: no version
    // has the status DRAFT.
    EXPECT_FALSE(*await(store->getDraftGame("space")));
    respond("GetGameById", R"({"reply": {"success": false}})");
    EXPECT_FALSE(*await(store->loadSpaceState()));
    EXPECT_FALSE(*await(store->getDraftGame("space")));
    EXPECT_EQ(logText().count("failed"), failures);
}

// The new guid is written into the object the caller passed in, so whoever shares that game sees
// it without reloading.
TEST_F(SpaceOperations, RefreshGuidWritesIntoTheCallersSpace) {
    auto game = std::make_shared<Game>();
    game->set_id("draft-1");
    game->set_guid("share-key-1");
    EXPECT_EQ(await(store->refreshGuid(game)), std::optional<bool>(true));
    EXPECT_EQ(game->guid(), "share-key-2");
    // The refusal carries a guid on purpose: it must not be copied, and the game keeps share-key-2
    // from the successful call before.
    respond("RefreshGuid",
            R"({"reply": {"success": false, "guid": "ignored", "code": "7", "message": "m"}})");
    EXPECT_EQ(await(store->refreshGuid(game)), std::optional<bool>(false));
    EXPECT_EQ(game->guid(), "share-key-2");
    EXPECT_TRUE(logText().contains("Refresh guid failed: code=7, message=m\n"));
}

TEST_F(SpaceOperations, BatchDeleteAndCheckoutItemsReportTheirOwnFailureLines) {
    // This refusal has no code, so the log line ends right after "code=", and no message part is
    // added either.
    respond("BatchDeleteGame", R"({"reply": {"success": false}})");
    EXPECT_EQ(await(store->batchDeleteEmptyGame({"a", "b"})), std::optional<bool>(false));
    EXPECT_TRUE(logText().contains("batch delete game failed: code=\n"));
    const auto deletes = requests<BatchDeleteGameArgs>("BatchDeleteGame");
    ASSERT_FALSE(deletes.empty());
    // Both ids travel in one request rather than one request for each space.
    EXPECT_EQ(deletes.front().gameids_size(), 2);

    auto game = std::make_shared<Game>();
    game->set_id("g1");
    const auto items = await(store->fetchCheckoutGameAssetItems(game));
    ASSERT_TRUE(items && *items);
    EXPECT_EQ((**items).size(), 1);
    // A refusal inside the reply and a failed call are logged with different opening words: "fetch
    // game items failed" with the reply's code here, "Get game items failed" with a fixed network
    // error code below. Both leave the result empty.
    respond("GetGameItems", R"({"reply": {"success": false, "code": "5", "message": "m"}})");
    EXPECT_FALSE(*await(store->fetchCheckoutGameAssetItems(game)));
    EXPECT_TRUE(logText().contains("fetch game items failed: code=5, message=m\n"));
    respond("GetGameItems", R"({"status": 14, "message": "down"})");
    EXPECT_FALSE(*await(store->fetchCheckoutGameAssetItems(game)));
    EXPECT_TRUE(logText().contains("Get game items failed: code=__network__error__\n"));
}

class UploadFiles : public store_test::StoreTest {
protected:
    // Writes a small source picture, runs the whole upload and returns the operation's own
    // optional, which is empty when the upload was refused or broken off. Progress values are
    // appended to the fixture's list, so they add up over repeated calls within one test.
    std::optional<UploadedUrls> upload() {
        const QString image = test_env::home() + "/shot.png";
        test_env::writeFile(image, "picture");
        return *await(store->uploadFiles(image, [this](double value) { progress << value; }));
    }
};

// The fake converter yields three files, and the store asks for a presigned address for each. The
// fake uploader reports progress twice per file, halfway and at its end.
TEST_F(UploadFiles, UploadsTheThreeSizesInOrderWithRisingProgressToOne) {
    respond(
        "GetMediaPresignedUrl",
        R"({"reply": {"success": true, "presignedUrl": "https://127.0.0.1/put", "url": "https://127.0.0.1/get"}})");
    const auto urls = upload();
    ASSERT_TRUE(urls);
    EXPECT_EQ(urls->defaultUrl, "https://127.0.0.1/get");
    EXPECT_EQ(uploadedTo.size(), 3);
    ASSERT_FALSE(progress.isEmpty());
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    // The fake files hold 14, 14 and 13 bytes: the 7 of "picture" plus the length of the size's
    // name. The last report is therefore (28 + 13) / 41, exactly 1.
    EXPECT_DOUBLE_EQ(progress.last(), 1.0);
    const auto names = requests<GetMediaPresignedUrlArgs>("GetMediaPresignedUrl");
    ASSERT_EQ(names.size(), 3u);
    const QString name = QString::fromStdString(names[0].filename());
    EXPECT_TRUE(name.endsWith(".png"));
    // Cutting off the four characters of ".png" leaves the bare UUID, which must be a time-based
    // one.
    EXPECT_EQ(QUuid::fromString(name.chopped(4)).version(), QUuid::Time);
    EXPECT_EQ(removed.size(), 3) << "the converted files are removed once uploaded";
}

// The first reply has an https address but success false; the other two report success with an
// http and a file address. Each must end without a result and before the uploader is called.
TEST_F(UploadFiles, RefusesAddressesTheServiceDoesNotVouchForOrThatAreNotHttps) {
    const char* replies[] = {
        R"({"reply": {"success": false, "presignedUrl": "https://127.0.0.1/put", "url": "u"}})",
        R"({"reply": {"success": true, "presignedUrl": "http://127.0.0.1/put", "url": "u"}})",
        R"({"reply": {"success": true, "presignedUrl": "file:///etc/passwd", "url": "u"}})",
    };
    for (const char* reply : replies) {
        respond("GetMediaPresignedUrl", reply);
        EXPECT_FALSE(upload()) << reply;
    }
    EXPECT_TRUE(uploadedTo.isEmpty());
    // Three refused uploads, each with three converted files, make nine removals. Conversion comes
    // before the address is checked, so an early return must still clean up.
    EXPECT_EQ(removed.size(), 3 * 3) << "a refused upload removes its converted files too";
}

// The replaced uploader sets the trap from inside the first upload: address one arrives, file one
// is uploaded, then the request for address two runs into the timeout. That leaves one upload and
// two address requests; a third request would mean the store went on after the failure.
TEST_F(UploadFiles, ATimedOutSecondAddressStopsTheUploadBeforeTheThird) {
    respond("GetMediaPresignedUrl",
            R"({"reply": {"success": true, "presignedUrl": "https://127.0.0.1/put", "url": "u"}})");
    store->services().uploadFile = [this](QString url, double, double, QString,
                                          std::function<void(double)>) -> QCoro::Task<bool> {
        // This replacement must record the address itself, because it takes the place of the
        // fixture's uploader that normally does so.
        uploadedTo << url;
        // Shortened only now: the first address came over a connection that may be slow to open.
        kestrane::setCallTimeout(std::chrono::milliseconds(500));
        respond("GetMediaPresignedUrl", R"({"reply": {"success": true}, "delayMs": -1})");
        co_return true;
    };
    EXPECT_FALSE(upload());
    EXPECT_EQ(uploadedTo.size(), 1);
    EXPECT_EQ(requests<GetMediaPresignedUrlArgs>("GetMediaPresignedUrl").size(), 2u);
    EXPECT_TRUE(logText().contains("Get uploadContentUrl failed: code=__timeout__\n"));
}

// QCoro tasks start running when the function is called, not when they are awaited. The second
// call thus meets the first launch already under way and is refused, whatever the order of
// awaiting below.
TEST_F(SpaceOperations, LaunchStudioRunsUntilTheProgramEndsAndRefusesASecondStart) {
    auto first = store->launchStudio("g1", "", "template-race");
    auto second = store->launchStudio("g1", "", "template-race");
    EXPECT_EQ(gateway_test::await(std::move(first)), StudioLaunch::started);
    EXPECT_EQ(gateway_test::await(std::move(second)), StudioLaunch::alreadyRunning);
    ASSERT_EQ(studioStarts.size(), 1u);
    EXPECT_EQ(studioStarts[0].templateId, "template-race");
    EXPECT_EQ(studioStarts[0].userId, "dev-user");
    // This is the environment name that the fixture passes to Configuration::load.
    EXPECT_EQ(studioStarts[0].environment, "integration");
    EXPECT_TRUE(observable::untracked([&] { return store->studioRunning.get(); }));
    const auto started = events("start_studio");
    ASSERT_EQ(started.size(), 1);
    // The event and the started program must carry the same session value, so that the two can be
    // matched.
    EXPECT_EQ(started[0].parameter("ep.desktopSession"),
              std::optional<QString>(studioStarts[0].desktopSession));

    // While it runs nothing starts and no event is sent; page changes leave the flag alone.
    EXPECT_EQ(gateway_test::await(store->launchStudio("g2", "scene", "")), StudioLaunch::alreadyRunning);
    store->switchTo(PageEnum::play);
    EXPECT_EQ(studioStarts.size(), 1u);
    // Runs the callback the store registered with the started program. Only this lowers the flag
    // and makes the next launch possible.
    programs[0]->end();
    EXPECT_FALSE(observable::untracked([&] { return store->studioRunning.get(); }));

    // The starter now returns no program. The attempt is still recorded, which makes two starts:
    // g1 and g3, while g2 was refused before reaching the starter.
    startYieldsProgram = false;
    EXPECT_EQ(gateway_test::await(store->launchStudio("g3", "scene", "")), StudioLaunch::failed);
    EXPECT_EQ(studioStarts.size(), 2u);
    EXPECT_FALSE(observable::untracked([&] { return store->studioRunning.get(); }));
}

TEST_F(SpaceOperations, AStudioThatCannotStartFailsTheOperationAndLeavesTheFlagDown) {
    // The co_return after the throw is never reached but makes the lambda a coroutine. The
    // exception is therefore stored in the task and comes out where the store awaits it, not at
    // the call itself.
    store->services().startStudio = [](StudioStart) -> QCoro::Task<std::optional<StartedProgram>> {
        throw std::runtime_error("no such program");
        co_return std::nullopt;
    };
    EXPECT_EQ(gateway_test::await(store->launchStudio("g1", "", "t")), StudioLaunch::failed);
    EXPECT_TRUE(logText().contains("start studio failed: no such program"));
    EXPECT_FALSE(observable::untracked([&] { return store->studioRunning.get(); }));
    // The state for a launch in progress must be cleared as well as the running flag, although the
    // starter left by an exception.
    EXPECT_FALSE(store->studioStarting());
}

} // namespace
