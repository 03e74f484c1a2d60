/*
 * Exchanges messages between the binding and the separate uvkpeer program over the pipes of the
 * test process. A round trip starts the program with a script, takes what it sends from the pipe's
 * Reader and, where the script waits for messages, sends them back. The record is read only after
 * exitCode(), when the program has ended and writes no more. The last test checks the exit codes
 * for bad arguments and a pipe that does not exist.
 */
#include "app/uvk_zorvan/bindings.h"
#include "app/uvk_zorvan/bridge.h"
#include "app/uvk_zorvan/packet.h"
#include "tests/app/uvk_zorvan/binding_test_support.h"
#include "tests/app/uvk_zorvan/uvkpeer_process.h"
#include "tests/platform/uvk/pipe_peers.h"
#include "tests/support/test_env.h"
#include "tests/support/wait_until.h"

#include <QFile>
#include <QProcess>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

using Json = nlohmann::ordered_json;
using pipe_peers::Reader;

// uvkpeer on one of the test binding's pipes.
class Peer : public uvkpeer_test::Peer {
public:
    // Turns the pipe's number into its path. The base constructor starts the program at once, so
    // the binding has to be initialised before a Peer is made.
    Peer(const QString& role, int32_t pipe, const QByteArray& script, const QStringList& extra = {})
        : uvkpeer_test::Peer(role, binding_test::pipeName(pipe), script, extra) {}
};

class UvkPeerRoundTrip : public ::testing::Test {
protected:
    void SetUp() override { binding_test::initializeBinding(); }
};

TEST_F(UvkPeerRoundTrip, TheCreationToolSendsTextsAndGetsTheLogoutText) {
    Reader& studio = Reader::of(binding_test::kStudioPipe, &bindings::inhale);
    // The closing wait keeps the program connected until one message has reached it, which is the
    // logout text sent below.
    Peer peer("studio", binding_test::kStudioPipe, "text {\"name\":\"Save\",\"gameId\":\"g-1\"}\nwait 1\n");
    const auto save = studio.next(std::chrono::seconds(20));
    ASSERT_TRUE(save);
    // The JSON has 30 bytes and the closing 0 makes 31. Texts on this pipe have no id or kind in
    // front.
    EXPECT_EQ(save->bytes, QByteArray("{\"name\":\"Save\",\"gameId\":\"g-1\"}\0", 31));

    const NativeBuffer logout = bindings::toNativeText("{\"name\":\"Logout\"}");
    // 17 bytes of JSON and the closing 0.
    bindings::exhale(binding_test::kStudioPipe, logout.get(), 18);
    EXPECT_EQ(peer.exitCode(), 0);
    const std::vector<Json> expected = {Json{{"text", "{\"name\":\"Logout\"}"}}};
    EXPECT_EQ(peer.recorded(), expected);
}

TEST_F(UvkPeerRoundTrip, TheGamePlayerCallsAndIsAnsweredAndCalled) {
    Reader& player = Reader::of(binding_test::kPlayerPipe, &bindings::inhale);
    // The two messages waited for are the answer and the call sent further down; without both the
    // program would not finish its script.
    Peer peer("player", binding_test::kPlayerPipe,
              "# a call, then a packet of another kind\n"
              "call uvk_current_user_id []\n"
              "packet 9 2 {\"type\":1,\"content\":{\"name\":\"uvk_current_user_id\"}}\n"
              "wait 2\n");
    const auto call = player.next(std::chrono::seconds(20));
    const auto otherKind = player.next(std::chrono::seconds(20));
    ASSERT_TRUE(call && otherKind);
    const auto accepted = bindings::acceptCall(reinterpret_cast<const uint8_t*>(call->bytes.constData()),
                                               static_cast<uint32_t>(call->bytes.size()));
    ASSERT_TRUE(accepted);
    EXPECT_EQ(accepted->name, "uvk_current_user_id");
    EXPECT_EQ(accepted->arguments, Json::array());
    // Its payload has the type and the name of a call, so the kind 2 alone gets it refused.
    EXPECT_FALSE(bindings::acceptCall(reinterpret_cast<const uint8_t*>(otherKind->bytes.constData()),
                                      static_cast<uint32_t>(otherKind->bytes.size())));

    bindings::sendAnswer(bindings::peerSerial(bindings::kGamePlayerPipe), accepted->id, "user-1");
    bindings::relationOnBlockChanged(1, "user-2");
    EXPECT_EQ(peer.exitCode(), 0);
    const std::vector<Json> recorded = peer.recorded();
    ASSERT_EQ(recorded.size(), 2u);
    // An answer also travels as kind 1; the type 0 in its payload tells it from a call, and its id
    // is that of the call it answers.
    EXPECT_EQ(recorded[0],
              (Json{{"id", accepted->id}, {"kind", 1}, {"payload", {{"type", 0}, {"content", "user-1"}}}}));
    EXPECT_EQ(recorded[1]["kind"], 1);
    // Compared as text, so the order of the keys counts too. The id is not checked, since the
    // binding chooses it.
    EXPECT_EQ(recorded[1]["payload"].dump(),
              R"({"type":1,"content":{"name":"uvk_relation_on_block_changed","arguments":[1,"user-2"]}})");
}

TEST_F(UvkPeerRoundTrip, AStayingPeerEndsWhenTheLauncherLetsGo) {
    Reader& studio = Reader::of(binding_test::kStudioPipe, &bindings::inhale);
    // With --stay the program remains connected after its script is done, so its end has to come
    // from the other side.
    Peer first("studio", binding_test::kStudioPipe, "text first\n", {"--stay"});
    // Receiving its text proves that the first peer is connected before the second one starts;
    // otherwise the two could connect in the other order.
    const auto hello = studio.next(std::chrono::seconds(20));
    ASSERT_TRUE(hello);
    EXPECT_EQ(hello->bytes, QByteArray("first\0", 6));
    // A newer peer replaces it; the first sees its connection closed.
    Peer second("studio", binding_test::kStudioPipe, "text second\n");
    EXPECT_EQ(first.exitCode(), 0);
    EXPECT_EQ(second.exitCode(), 0);
    // The second text can still be read although its sender has already exited.
    const auto next = studio.next(std::chrono::seconds(20));
    ASSERT_TRUE(next);
    EXPECT_EQ(next->bytes, QByteArray("second\0", 7));
}

TEST(UvkPeer, RefusesBadScriptsAndMissingPipes) {
    const QString folder = test_env::freshDir("uvkpeer-usage");
    QFile bad(folder + "/bad.txt");
    ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
    bad.write("text fine\nsend nonsense\n");
    bad.close();
    // The pipe is missing in each row. A bad script or role gives 1 even so, which shows that they
    // are checked before the pipe matters; with valid arguments the missing pipe gives 2.
    const struct {
        QStringList arguments;
        int exitCode;
    } cases[] = {
        {{"--role", "studio", "--pipe", folder + "/none.sock", "--script", bad.fileName()}, 1},
        {{"--role", "neither", "--pipe", folder + "/none.sock"}, 1},
        {{"--role", "studio", "--pipe", folder + "/none.sock"}, 2},
    };
    for (const auto& c : cases) {
        QProcess process;
        process.start(qEnvironmentVariable("UVKPEER"), c.arguments);
        ASSERT_TRUE(process.waitForFinished(test_wait::scaledMs()));
        EXPECT_EQ(process.exitCode(), c.exitCode) << c.arguments.join(' ').toStdString();
    }
}

} // namespace
