/*
 * Runs scenario JSON through parseScenario and looks at the entries it makes, which are keyed by
 * gateway method name. Reply bytes are parsed back with the protobuf message of the method, so the
 * checks cover both the reading of the JSON and the serialized form. Input that can't be used has
 * to end in std::invalid_argument with a message that points to the culprit.
 */
#include "app/kestrane/proto/gateway.pb.h"
#include "devserver/gateway/scenario.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <string>

namespace {

using devserver::gateway::parseScenario;

TEST(GatewayScenario, EntriesTakeJsonOrTextRepliesStatusesAndDelays) {
    const auto scenario = parseScenario(R"({
      "SignIn": {"reply": {"accessToken": "tok", "userId": "u1"}, "delayMs": 250},
      "GetUser": {"replyText": "value { nickname: 'Nick' gender: kNonBinary }"},
      "CheckToken": {"status": 16, "message": "1000"},
      "GetGames": {"reply": {}, "delayMs": -1}
    })");
    ASSERT_EQ(scenario.size(), 4u);

    SignInReply signIn;
    ASSERT_TRUE(signIn.ParseFromString(scenario.at("SignIn").replyBytes));
    EXPECT_EQ(signIn.accesstoken(), "tok");
    EXPECT_EQ(signIn.userid(), "u1");
    EXPECT_EQ(scenario.at("SignIn").delay, std::chrono::milliseconds(250));

    GetUserReply user;
    ASSERT_TRUE(user.ParseFromString(scenario.at("GetUser").replyBytes));
    EXPECT_EQ(user.value().nickname(), "Nick");
    EXPECT_EQ(user.value().gender(), kNonBinary);

    // Status 16 is the last code gRPC defines, which is why 17 is among the refused values in the
    // next test.
    EXPECT_EQ(scenario.at("CheckToken").code, grpc::StatusCode::UNAUTHENTICATED);
    EXPECT_EQ(scenario.at("CheckToken").message, "1000");
    EXPECT_EQ(scenario.at("GetGames").delay, devserver::gateway::kStall);
}

TEST(GatewayScenario, UnusableEntriesAreRefusedByName) {
    const struct {
        const char* json;
        const char* named;
    } cases[] = {
        {R"({"SignIn": )", "JSON"},
        {R"([1, 2])", "object"},
        {R"({"Unknown": {}})", "Unknown"},
        {R"({"SignIn": 3})", "SignIn"},
        {R"({"SignIn": {"reply": {"noSuchField": 1}}})", "SignIn"},
        {R"({"GetUser": {"replyText": "value { nickname: }"}})", "GetUser"},
        {R"({"SignIn": {"status": 17}})", "SignIn"},
        {R"({"SignIn": {"status": "14"}})", "SignIn"},
        {R"({"SignIn": {"delayMs": -2}})", "SignIn"},
        {R"({"SignIn": {"delayMs": "soon"}})", "SignIn"},
    };
    // The text searched for is the method name once an entry can be blamed, and a word about the
    // JSON itself before that.
    for (const auto& c : cases) {
        try {
            parseScenario(c.json);
            ADD_FAILURE() << "accepted " << c.json;
        } catch (const std::invalid_argument& error) {
            EXPECT_NE(std::string(error.what()).find(c.named), std::string::npos) << error.what();
        }
    }
}

TEST(GatewayScenario, DevelopmentScenarioLoads) {
    // The run needs ZORVAN_SOURCE_DIR in its environment, as the path is built from it.
    const std::string source = std::getenv("ZORVAN_SOURCE_DIR");
    const auto scenario =
        devserver::gateway::loadScenario(source + "/devserver/gateway/scenarios/development.json");
    EXPECT_TRUE(scenario.count("SignIn"));
    EXPECT_TRUE(scenario.count("GetDesktopVersion"));
}

} // namespace
