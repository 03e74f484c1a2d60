/*
 * Drives SpacesModel through its answer method: serialized arguments go in under a method name,
 * and a serialized reply comes back for call to unpack. Two kinds of refusal are told apart
 * throughout. A reply whose success flag is false means that the model handled the request and
 * turned it down, while an empty optional means that it leaves the request to someone else. Tests
 * look at the outcome through later requests or directly through versions and spaceIds.
 */
#include "app/kestrane/proto/gateway.pb.h"
#include "devserver/gateway/spaces_model.h"

#include <cstdint>
#include <cstdlib>
#include <gtest/gtest.h>
#include <memory>
#include <string>

namespace {

using devserver::gateway::Response;
using devserver::gateway::SpacesModel;

// A clock that moves one second per reading, so every change has its own time.
SpacesModel::Clock ticking() {
    // The counter lives behind a shared_ptr because a lambda's call operator is const and could
    // not change an int captured by value. Copies of the clock also go on with one sequence:
    // 1'700'000'000, then 1'700'000'001, and so on.
    auto seconds = std::make_shared<int64_t>(1'700'000'000);
    return [seconds] {
        google::protobuf::Timestamp now;
        now.set_seconds((*seconds)++);
        return now;
    };
}

// Reply can't be deduced and is named by the caller, while Args follows from the argument. The
// checks are EXPECTs, so after a failure the caller still gets a default Reply, whose flags are
// false. A test that expects a refusal therefore can't pass by a missing answer, because that has
// already been recorded as a failure here.
template <class Reply, class Args>
Reply call(SpacesModel& model, const std::string& method, const Args& args) {
    const std::optional<Response> response = model.answer(method, args.SerializeAsString());
    EXPECT_TRUE(response.has_value()) << method;
    Reply reply;
    if (response) {
        EXPECT_EQ(response->code, grpc::StatusCode::OK) << method;
        EXPECT_TRUE(reply.ParseFromString(response->replyBytes)) << method;
    }
    return reply;
}

// The user id has to be that of the model's owner. Another id gets no answer at all, which call
// would report as a failure.
GetGamesReply listed(SpacesModel& model) {
    GetGamesArgs args;
    args.set_userid("dev-user");
    return call<GetGamesReply>(model, "GetGames", args);
}

std::string create(SpacesModel& model, const std::string& name) {
    CreateDraftGameArgs args;
    args.set_name(name);
    args.set_categoryid("sandbox");
    const auto created = call<CreateDraftGameReply>(model, "CreateDraftGame", args);
    EXPECT_TRUE(created.succeed());
    return created.gameid();
}

// Keeps the order of versions, so the tests can rely on the published or deprecated version
// standing before the draft.
std::vector<std::string> statuses(const SpacesModel& model, const std::string& id) {
    std::vector<std::string> found;
    for (const Game& version : model.versions(id)) {
        found.push_back(version.status());
    }
    return found;
}

// One space has a scene and a guid, the other has neither. The scene decides what emptygame says,
// and the guid is what the refresh test replaces.
constexpr const char* kSeed = R"({"values": [
  {"id": "full", "name": "Full", "status": "PUBLISHED", "guid": "g-full", "createdTime": "2024-01-01T00:00:00Z",
   "scenes": [{"name": "main"}]},
  {"id": "empty", "name": "Empty", "status": "DRAFT", "createdTime": "2024-02-01T00:00:00Z"}
]})";

TEST(SpacesModel, ACreatedDraftIsListedFirstAsAnEmptySpace) {
    SpacesModel model("dev-user", ticking());
    model.applySeed(kSeed);
    const std::string id = create(model, "Developer's Racing");
    const GetGamesReply games = listed(model);
    // Two seeded spaces and the new one make three. The draft must come first although the clock
    // starts before the createdTime values of the seed.
    ASSERT_EQ(games.values_size(), 3);
    EXPECT_EQ(games.values(0).id(), id);
    EXPECT_EQ(games.values(0).name(), "Developer's Racing");
    EXPECT_EQ(games.values(0).status(), "DRAFT");
    EXPECT_EQ(games.values(0).ownerid(), "dev-user");
    EXPECT_FALSE(games.values(0).guid().empty());
    EXPECT_TRUE(games.values(0).emptygame());
    // This is the seeded space without scenes, and the next one is the space with a scene, so the
    // flag is worked out for seeded spaces as well as for new ones.
    EXPECT_TRUE(games.values(1).emptygame());
    EXPECT_FALSE(games.values(2).emptygame());
    // A second draft gets an id of its own.
    EXPECT_NE(create(model, "Another"), id);
}

TEST(SpacesModel, VersionsFollowPublishDeprecateBackupAndDraftDeletion) {
    SpacesModel model("dev-user", ticking());
    const std::string id = create(model, "Space");
    PublishDraftGameArgs publish;
    publish.set_gameid(id);
    EXPECT_TRUE(call<PublishDraftGameReply>(model, "PublishDraftGame", publish).succeed());
    // Publishing turns the draft into the published version instead of adding one beside it, so a
    // single status is left.
    EXPECT_EQ(statuses(model, id), std::vector<std::string>{"PUBLISHED"});
    // Nothing left to publish.
    EXPECT_FALSE(call<PublishDraftGameReply>(model, "PublishDraftGame", publish).succeed());

    BackupToDraftGameArgs backup;
    backup.set_gameid(id);
    EXPECT_TRUE(call<BackupToDraftGameReply>(model, "BackupToDraftGame", backup).success());
    // The backup adds a draft and leaves the published version in place, which gives two versions
    // under one id.
    EXPECT_EQ(statuses(model, id), (std::vector<std::string>{"PUBLISHED", "DRAFT"}));

    DeprecatePublishGameArgs deprecate;
    deprecate.set_gameid(id);
    EXPECT_TRUE(call<DeprecatePublishGameReply>(model, "DeprecatePublishGame", deprecate).succeed());
    // Only the published version changes its status. The second request then finds nothing
    // published and is refused, still in a reply with status OK.
    EXPECT_EQ(statuses(model, id), (std::vector<std::string>{"DEPRECATED", "DRAFT"}));
    EXPECT_FALSE(call<DeprecatePublishGameReply>(model, "DeprecatePublishGame", deprecate).succeed());

    DeleteDraftGameArgs dropDraft;
    dropDraft.set_id(id);
    EXPECT_TRUE(call<DeleteDraftGameReply>(model, "DeleteDraftGame", dropDraft).succeed());
    // Dropping the draft must not take the space with it: the deprecated version stays and can
    // still be fetched by id below.
    EXPECT_EQ(statuses(model, id), std::vector<std::string>{"DEPRECATED"});
    EXPECT_FALSE(call<DeleteDraftGameReply>(model, "DeleteDraftGame", dropDraft).succeed());

    GetGameByIdArgs byId;
    byId.set_gameid(id);
    const auto found = call<GetGameByIdReply>(model, "GetGameById", byId);
    EXPECT_TRUE(found.success());
    ASSERT_EQ(found.values_size(), 1);
    EXPECT_EQ(found.values(0).status(), "DEPRECATED");
}

TEST(SpacesModel, SavedInfoGoesIntoTheDraftOnly) {
    SpacesModel model("dev-user", ticking());
    const std::string id = create(model, "Space");
    PublishDraftGameArgs publish;
    publish.set_gameid(id);
    // Publishing and then backing up gives two versions with the same name, so the rename below
    // shows which of them was touched.
    call<PublishDraftGameReply>(model, "PublishDraftGame", publish);
    BackupToDraftGameArgs backup;
    backup.set_gameid(id);
    call<BackupToDraftGameReply>(model, "BackupToDraftGame", backup);

    UpdateGameInfoArgs info;
    info.set_id(id);
    info.set_name("Renamed");
    info.set_description("Now with a description");
    info.set_maxplayer(12);
    // Each list gets a file name of its own, so that mixed-up lists would show: d.png belongs in
    // defaultfeatured, w.png in featured and m.png in mobilefeatured.
    info.add_defaulturl("https://files.test/d.png");
    info.add_desktopurl("https://files.test/w.png");
    info.add_mobileurl("https://files.test/m.png");
    EXPECT_TRUE(call<UpdateGameInfoReply>(model, "UpdateGameInfo", info).succeed());
    const auto versions = model.versions(id);
    ASSERT_EQ(versions.size(), 2u);
    // Index 0 is the published version, which keeps its old name until the draft is published.
    EXPECT_EQ(versions[0].name(), "Space");
    EXPECT_EQ(versions[1].name(), "Renamed");
    EXPECT_EQ(versions[1].description(), "Now with a description");
    EXPECT_EQ(versions[1].maxplayer(), 12);
    ASSERT_EQ(versions[1].defaultfeatured_size(), 1);
    EXPECT_EQ(versions[1].defaultfeatured(0).url(), "https://files.test/d.png");
    EXPECT_EQ(versions[1].featured(0).url(), "https://files.test/w.png");
    EXPECT_EQ(versions[1].mobilefeatured(0).url(), "https://files.test/m.png");

    // An update for an id the model doesn't know is answered with a refusal, whereas GetGameById
    // leaves such an id unanswered.
    UpdateGameInfoArgs unknown;
    unknown.set_id("nowhere");
    EXPECT_FALSE(call<UpdateGameInfoReply>(model, "UpdateGameInfo", unknown).succeed());
}

TEST(SpacesModel, BatchDeletionIsAllOrNothing) {
    SpacesModel model("dev-user", ticking());
    model.applySeed(kSeed);
    const std::string made = create(model, "Made");
    BatchDeleteGameArgs partly;
    // The known id goes first on purpose. A model that deleted while walking the list would have
    // lost this space before it met the unknown id, and the count below would be 2 instead of 3.
    partly.add_gameids(made);
    partly.add_gameids("unknown");
    EXPECT_FALSE(call<BatchDeleteGameReply>(model, "BatchDeleteGame", partly).success());
    EXPECT_EQ(model.spaceIds().size(), 3u);
    // An empty list is refused too, rather than counted as a deletion that had nothing to do.
    EXPECT_FALSE(call<BatchDeleteGameReply>(model, "BatchDeleteGame", BatchDeleteGameArgs()).success());

    BatchDeleteGameArgs both;
    both.add_gameids(made);
    both.add_gameids("empty");
    EXPECT_TRUE(call<BatchDeleteGameReply>(model, "BatchDeleteGame", both).success());
    EXPECT_EQ(model.spaceIds(), std::vector<std::string>{"full"});
}

TEST(SpacesModel, DeletedSpacesAreFoundNoMoreAndUnknownOnesAreLeftToTheScenario) {
    SpacesModel model("dev-user", ticking());
    model.applySeed(kSeed);
    DeleteGameArgs drop;
    drop.set_id("full");
    EXPECT_TRUE(call<DeleteGameReply>(model, "DeleteGame", drop).succeed());
    EXPECT_FALSE(call<DeleteGameReply>(model, "DeleteGame", drop).succeed());

    GetGameByIdArgs byId;
    byId.set_gameid("full");
    // A deleted space is still answered for, with no values, whereas an id the model never had
    // gets no answer. Without this difference a scenario's reply could bring the deleted space
    // back.
    EXPECT_EQ(call<GetGameByIdReply>(model, "GetGameById", byId).values_size(), 0);
    byId.set_gameid("someone-elses");
    EXPECT_FALSE(model.answer("GetGameById", byId.SerializeAsString()).has_value());
    GetGamesArgs otherUser;
    otherUser.set_userid("other-user");
    EXPECT_FALSE(model.answer("GetGames", otherUser.SerializeAsString()).has_value());
    // A method the model doesn't handle is passed over as well, whatever its arguments are.
    EXPECT_FALSE(model.answer("ExploreGames", "").has_value());
}

TEST(SpacesModel, ARefreshedGuidFindsTheSpaceByUuid) {
    SpacesModel model("dev-user", ticking());
    model.applySeed(kSeed);
    RefreshGuidArgs refresh;
    refresh.set_gameid("full");
    const auto refreshed = call<RefreshGuidReply>(model, "RefreshGuid", refresh);
    ASSERT_TRUE(refreshed.success());
    EXPECT_NE(refreshed.guid(), "g-full");
    GetGameByUuidArgs byUuid;
    byUuid.set_uuid(refreshed.guid());
    const auto found = call<GetGameByUuidReply>(model, "GetGameByUuid", byUuid);
    EXPECT_TRUE(found.success());
    EXPECT_EQ(found.value().id(), "full");
    // The old guid stops working as soon as the new one is given out, and the model then treats it
    // like any unknown one: no answer instead of a refusal.
    byUuid.set_uuid("g-full");
    EXPECT_FALSE(model.answer("GetGameByUuid", byUuid.SerializeAsString()).has_value());
}

TEST(SpacesModel, UnusableSeedsAreRefused) {
    SpacesModel model;
    // A wrong top level, an entry without an id and a file that can't be read all end in the same
    // exception type, so a caller needs one handler for them.
    EXPECT_THROW(model.applySeed("[1, 2]"), std::invalid_argument);
    EXPECT_THROW(model.applySeed(R"({"values": [{"name": "no id"}]})"), std::invalid_argument);
    EXPECT_THROW(model.loadSeed("/nonexistent/spaces.json"), std::invalid_argument);
}

TEST(SpacesModel, TheDevelopmentSeedLoads) {
    // No user is given here, yet listed asks for dev-user, so this also relies on that being the
    // default owner.
    SpacesModel model;
    model.loadSeed(std::string(std::getenv("ZORVAN_SOURCE_DIR")) +
                   "/devserver/gateway/scenarios/spaces.json");
    const GetGamesReply games = listed(model);
    ASSERT_EQ(games.values_size(), 4);
    int empty = 0;
    for (const Game& game : games.values()) {
        empty += game.emptygame() ? 1 : 0;
    }
    EXPECT_EQ(empty, 2);
    EXPECT_EQ(statuses(model, "sky-islands"), (std::vector<std::string>{"PUBLISHED", "DRAFT"}));
}

} // namespace
