// Every method of the service, called through the client against the local gateway.
#include "app/kestrane/backend_client.h"
#include "app/kestrane/call_policy.h"
#include "app/kestrane/requests.h"
#include "devserver/gateway/scenario.h"
#include "tests/app/kestrane/gateway_fixture.h"

namespace {

using namespace kestrane;
using gateway_test::await;
using gateway_test::logText;

// A small, non-empty reply for every method, so a wrong reply type would show.
constexpr const char* kScenario = R"({
  "SignIn": {"reply": {"accessToken": "tok", "userId": "u1"}},
  "CheckToken": {"reply": {"valid": true}},
  "GetUser": {"reply": {"value": {"id": "u1", "gender": "kFemale"}}},
  "RequestToken": {"reply": {"token": "short"}},
  "GetProfile": {"reply": {"success": true, "user": {"id": "u2"}, "code": "0"}},
  "ChangeUsername": {"reply": {"userId": "u1"}},
  "ChangeUserInfo": {"reply": {"success": true}},
  "GetDesktopVersion": {"replyText": "desktopBitsVersionInfo { exist: true files { path: 'a' path: 'b' size: -1 attributes: '755' } }"},
  "Feedback": {"reply": {"success": true, "message": "thanks"}},
  "GetMediaPresignedUrl": {"reply": {"success": true, "presignedUrl": "http://127.0.0.1/put", "url": "http://127.0.0.1/get"}},
  "GetTemplates": {"reply": {"values": [{"id": "t1", "createdTime": "2024-01-02T03:04:05Z"}], "total": 12}},
  "ExploreGames": {"reply": {"values": [{"id": "g1", "maxPlayer": 8, "contentUri": "c"}]}},
  "GetGames": {"reply": {"values": [{"id": "g1"}, {"id": "g2"}]}},
  "GetGameById": {"reply": {"success": true, "values": [{"id": "g1", "status": "DRAFT"}]}},
  "GetGameByUuid": {"reply": {"success": true, "value": {"id": "g1"}, "code": "7"}},
  "SearchGameById": {"reply": {"game": {"id": "g1"}, "success": true}},
  "IncreaseGameViewCount": {"reply": {"success": true}},
  "CreateDraftGame": {"reply": {"succeed": true, "gameId": "g3"}},
  "DeleteDraftGame": {"reply": {"succeed": false, "detail": "d"}},
  "PublishDraftGame": {"reply": {"succeed": true, "statusCode": -3}},
  "DeprecatePublishGame": {"reply": {"succeed": true, "code": "c"}},
  "BackupToDraftGame": {"reply": {"success": true, "message": "m"}},
  "DeleteGame": {"reply": {"succeed": true, "detail": "x"}},
  "BatchDeleteGame": {"reply": {"success": true}},
  "UpdateGameInfo": {"reply": {"succeed": true, "message": "ok"}},
  "RefreshGuid": {"reply": {"success": true, "guid": "new-guid"}},
  "GetGameItems": {"reply": {"success": true, "items": [{"id": "i1", "price": 2.5}]}},
  "GrantGameAssets": {"reply": {"success": true, "items": [{"id": "i1"}]}}
})";

// Holds what one call sent and got back as serialized bytes, so that methods with quite different
// message types fit in one table. replyBytes stays empty when the call ended without a value;
// error then says why.
struct CallOutcome {
    std::string requestBytes;
    std::string replyBytes;
    std::optional<QString> error;
};

// One row of the table. The name does two jobs: it is the key of the canned reply in kScenario and
// the last part of the path the server must see, so it has to match the service's spelling
// exactly. The std::function hides the request and reply types.
struct MethodCase {
    std::string name;
    std::function<QCoro::Task<CallOutcome>(GatewayClient&)> call;
};

// Runs a call under the call policy and reduces its typed result to bytes. Both parameters are
// taken by value because the coroutine outlives the expression that starts it: its frame has to
// own them while it is suspended.
template <class Reply>
QCoro::Task<CallOutcome> outcomeOf(GatewayCall<Reply> call, std::string requestBytes) {
    // The wrapper carries a value or an error, so value is tested before it is dereferenced below.
    const Wrapper<Reply> wrapper = co_await withCallPolicy(std::move(call));
    co_return CallOutcome{std::move(requestBytes),
                          wrapper.value ? wrapper.value->SerializeAsString() : std::string(), wrapper.error};
}

// Builds a row from a pointer to a client method and a request. Request is deduced from both
// arguments, so pairing a method with another method's request does not compile.
template <class Request, class Reply>
MethodCase method(std::string name, GatewayCall<Reply> (GatewayClient::*stub)(const Request&),
                  Request request) {
    // The lambda keeps its own copy of the request, because the row is called long after
    // everyMethod() has returned. The same object is sent and serialized, which lets the test
    // compare what the server received with what was meant.
    return {std::move(name), [stub, request](GatewayClient& client) {
                return outcomeOf((client.*stub)(request), request.SerializeAsString());
            }};
}

// Lists a row for each method with arguments that are mostly non-empty, so that a dropped field
// would change the request bytes. The two requests filled in by hand here go through the generated
// setters instead of a make... factory.
std::vector<MethodCase> everyMethod() {
    CreateDraftGameArgs draft;
    draft.set_name("Nick's Racing");
    draft.set_categoryid("racing");
    GetUserArgs user;
    user.set_userid("u1");
    return {
        method("SignIn", &GatewayClient::signIn, makeSignInArgs(QStringLiteral("a@b"), QStringLiteral("pw"))),
        method("CheckToken", &GatewayClient::checkToken, makeCheckTokenArgs(QStringLiteral("tok"))),
        method("GetUser", &GatewayClient::getUser, user),
        method("RequestToken", &GatewayClient::requestToken, makeRequestTokenArgs(RequestTokenArgs::kStudio)),
        method("GetProfile", &GatewayClient::getProfile,
               makeGetProfileArgs(QStringLiteral("u2"), QStringLiteral("USER"))),
        method("ChangeUsername", &GatewayClient::changeUsername,
               makeChangeUsernameArgs(QStringLiteral("u1"), QStringLiteral("neo"))),
        method("ChangeUserInfo", &GatewayClient::changeUserInfo,
               makeChangeUserInfoArgs(QStringLiteral("Neo"), QStringLiteral("bio"))),
        method("GetDesktopVersion", &GatewayClient::getDesktopVersion,
               makeGetDesktopVersionArgs(GetDesktopVersionArgs::kWindows)),
        method("Feedback", &GatewayClient::feedback,
               makeFeedbackArgs(QStringLiteral("a@b"), QStringLiteral("BUG"), QStringLiteral("m"),
                                QStringLiteral("1.0.7.1"), {QStringLiteral("http://127.0.0.1/s.png")})),
        method("GetMediaPresignedUrl", &GatewayClient::getMediaPresignedUrl,
               makeGetMediaPresignedUrlArgs(QStringLiteral("f.png"))),
        method("GetTemplates", &GatewayClient::getTemplates, makeGetTemplateArgs(0, 100)),
        method("ExploreGames", &GatewayClient::exploreGames, makeExploreGamesArgs(0, 59)),
        method("GetGames", &GatewayClient::getGames,
               makeGetGamesArgs(QStringLiteral("u1"), QStringLiteral("USER"))),
        method("GetGameById", &GatewayClient::getGameById, makeGetGameByIdArgs(QStringLiteral("g1"))),
        method("GetGameByUuid", &GatewayClient::getGameByUuid, makeGetGameByUuidArgs(QStringLiteral("g1"))),
        method("SearchGameById", &GatewayClient::searchGameById,
               makeSearchGameByIdArgs(QStringLiteral("g1"))),
        method("IncreaseGameViewCount", &GatewayClient::increaseGameViewCount,
               makeIncreaseGameViewCountArgs(QStringLiteral("g1"))),
        method("CreateDraftGame", &GatewayClient::createDraftGame, draft),
        method("DeleteDraftGame", &GatewayClient::deleteDraftGame,
               makeDeleteDraftGameArgs(QStringLiteral("g1"))),
        method("PublishDraftGame", &GatewayClient::publishDraftGame,
               makePublishDraftGameArgs(QStringLiteral("g1"))),
        method("DeprecatePublishGame", &GatewayClient::deprecatePublishGame,
               makeDeprecatePublishGameArgs(QStringLiteral("g1"))),
        method("BackupToDraftGame", &GatewayClient::backupToDraftGame,
               makeBackupToDraftGameArgs(QStringLiteral("g1"))),
        method("DeleteGame", &GatewayClient::deleteGame, makeDeleteGameArgs(QStringLiteral("g1"))),
        method("BatchDeleteGame", &GatewayClient::batchDeleteGame,
               makeBatchDeleteGameArgs({QStringLiteral("g1"), QStringLiteral("g2")})),
        method("UpdateGameInfo", &GatewayClient::updateGameInfo,
               makeUpdateGameInfoArgs(
                   {QStringLiteral("g1"), QStringLiteral("n"), {QStringLiteral("d")}, {}, {}, {}, {}, 8})),
        method("RefreshGuid", &GatewayClient::refreshGuid, makeRefreshGuidArgs(QStringLiteral("g1"))),
        method("GetGameItems", &GatewayClient::getGameItems,
               makeGetGameItemsArgs(QStringLiteral("g1"), QStringLiteral("u1"))),
        method("GrantGameAssets", &GatewayClient::grantGameAssets,
               makeGrantGameAssetsArgs(QStringLiteral("u1"), {QStringLiteral("i1")})),
    };
}

using GatewayClientTest = gateway_test::GatewayTest;

// Takes each row through the whole path: client, policy, local gateway and back. It then checks
// the decoded reply, the path, the request bytes and the log line.
TEST_F(GatewayClientTest, EveryMethodReachesItsPathAndDecodesItsReply) {
    const devserver::gateway::Scenario scenario = devserver::gateway::parseScenario(kScenario);
    server->setScenario(scenario);
    const std::vector<MethodCase> methods = everyMethod();
    // Guards against a row being lost from the table. The schema test expects the same 28 methods
    // in the service descriptor, so a new method needs a row, a scenario entry and both counts
    // raised.
    ASSERT_EQ(methods.size(), 28u);
    for (const MethodCase& method : methods) {
        // Forgets the previous row's call, so that the count of one below speaks for this method
        // alone.
        server->clearCalls();
        const auto outcome = await(method.call(*backend_client::backendClient()));
        // Must come before outcome is dereferenced: await() gives std::nullopt when the time limit
        // passes.
        ASSERT_TRUE(outcome) << method.name;
        // Only a failed call counts as an error here. DeleteDraftGame answers succeed: false and
        // still has to arrive as an ordinary value, with error unset.
        ASSERT_FALSE(outcome->error) << method.name << ": " << outcome->error->toStdString();
        // The decoded reply is serialized again and must give the scenario's own bytes, so a field
        // lost on the way shows without a check per field.
        EXPECT_EQ(outcome->replyBytes, scenario.at(method.name).replyBytes) << method.name;

        const auto calls = server->calls();
        // Exactly one: a call repeated by the policy would show up as a second entry.
        ASSERT_EQ(calls.size(), 1u) << method.name;
        // For the first row this gives "/Gateway/SignIn"; the service has no package in front of
        // its name.
        const std::string path = "/Gateway/" + method.name;
        EXPECT_EQ(calls.front().method, path);
        EXPECT_EQ(calls.front().request, outcome->requestBytes) << method.name;
        // The text stops after "spend" because what follows varies from run to run. Since the path
        // is part of it, the line of an earlier row cannot satisfy the check.
        EXPECT_TRUE(logText().contains(QString::fromStdString("Rpc method " + path + " spend ")))
            << method.name;
    }
}

// Starts a call that is answered after a second, then one that is answered at once, and expects
// the second to finish while the first is still open.
TEST_F(GatewayClientTest, ManyCallsMayBeInFlightAtOnce) {
    using namespace std::chrono_literals;
    GetUserReply slow;
    slow.mutable_value()->set_id("slow");
    CheckTokenReply fast;
    fast.set_valid(true);
    server->setResponse("GetUser", devserver::gateway::reply(slow, 1s));
    server->setResponse("CheckToken", devserver::gateway::reply(fast));

    // A QCoro task starts running when it is created, so this call is under way before the next
    // one is made, although nothing awaits it yet.
    auto first = withCallPolicy(backend_client::backendClient()->getUser(GetUserArgs()));
    const auto second = await(withCallPolicy(backend_client::backendClient()->checkToken(CheckTokenArgs())));
    // Two things are checked: the task ended in time, and its wrapper holds a value.
    ASSERT_TRUE(second && second->value);
    EXPECT_TRUE(second->value->valid());
    // This relies on the fast reply arriving well within the one second delay of the slow one.
    EXPECT_FALSE(first.isReady()) << "the slower call must not hold up the faster one";

    // The task can only be moved, not copied, and await() takes it over until it ends.
    const auto firstOutcome = await(std::move(first));
    ASSERT_TRUE(firstOutcome && firstOutcome->value);
    EXPECT_EQ(firstOutcome->value->value().id(), "slow");
}

} // namespace
