// Runs beside a development-kit library that lacks uvk_peer_serial and uvk_exhale_to, as builds
// of it other than ours do.
#include "app/global/store/global_store.h"
#include "app/utils/uvk/bridge_methods.h"
#include "app/utils/uvk/uvk.h"
#include "app/uvk_zorvan/bindings.h"
#include "tests/app/utils/uvk/bridge_fixture.h"
#include "tests/app/uvk_zorvan/uvkpeer_process.h"

#include <gtest/gtest.h>

namespace {

using Json = nlohmann::ordered_json;

QByteArray call(int32_t id, const QByteArray& name) {
    return "packet " + QByteArray::number(id) + " 1 {\"type\":1,\"content\":{\"name\":\"" + name +
           "\",\"arguments\":[]}}\n";
}

// Without the library's peer serials, answers and lists go to the peer that is connected, as
// every answer did before there were serials.
TEST(BridgeWithoutPeerSerials, CallsAreStillReadAndAnsweredWithTheirLists) {
    bridge_test::startBridge(uvk::bridgeMethods(DeploymentSettings(), "integration"));
    auto user = std::make_shared<User>();
    user->set_id("user-1");
    app::globalStore().currentUser.set(user);

    uvkpeer_test::Peer peer("player", bridge_test::pipePath(uvk::kLauncherPipe),
                            call(1, "uvk_current_user_id") + call(2, "uvk_relation_get_blocked") +
                                "wait 3\n");
    ASSERT_EQ(peer.exitCode(), 0);
    std::vector<std::string> received;
    for (const Json& line : peer.recorded()) {
        received.push_back(std::to_string(line["id"].get<int>()) + " " + line["payload"].dump());
    }
    ASSERT_EQ(received.size(), 3u);
    EXPECT_EQ(received[0], R"(1 {"type":0,"content":"user-1"})");
    EXPECT_TRUE(received[1].ends_with(
        R"({"type":1,"content":{"name":"uvk_relation_on_block_changed","arguments":[0,null]}})"))
        << received[1];
    EXPECT_EQ(received[2], R"(2 {"type":0,"content":null})");
    EXPECT_EQ(bindings::peerSerial(uvk::kLauncherPipe), 0);
    EXPECT_FALSE(bridge_test::logText().contains("reader ended"));
}

} // namespace
