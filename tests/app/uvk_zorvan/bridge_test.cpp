/*
 * Runs the binding's outgoing calls, answers, settings and reader shutdown against real pipes of
 * the test process. The fixture connects a raw peer to the player pipe and completes the handshake
 * through a Reader built on the library's inhale, so that what the binding sends afterwards can be
 * read back frame by frame. Payloads are compared with literal JSON, which pins key order and null
 * arguments. Initialisation happens once per process and is shared by the tests, so the test that
 * stops a pipe runs in a process of its own.
 */
#include "app/uvk_zorvan/bindings.h"
#include "app/uvk_zorvan/bridge.h"
#include "tests/app/uvk_zorvan/binding_test_support.h"
#include "tests/platform/uvk/pipe_peers.h"
#include "tests/support/test_env.h"

#include <QFileInfo>
#include <functional>
#include <gtest/gtest.h>
#include <set>

namespace {

using pipe_peers::RawPeer;
using pipe_peers::Reader;

// The game player's pipe with a raw peer that the library has accepted.
class GamePlayerPipe : public ::testing::Test {
protected:
    // Each test gets a new peer, while the binding and its pipes stay up for the whole process.
    // The handshake has to be through before a test sends anything, because the tests expect the
    // first frame they read to be their own.
    void SetUp() override {
        binding_test::initializeBinding();
        peer = std::make_unique<RawPeer>(binding_test::pipeName(binding_test::kPlayerPipe));
        ASSERT_TRUE(peer->connected());
        ASSERT_TRUE(pipe_peers::handshake(*peer, Reader::of(binding_test::kPlayerPipe, &bindings::inhale)));
    }

    struct Frame {
        int32_t id = 0;
        int32_t kind = 0;
        QByteArray payload; // without its closing 0 byte
        // Size of the frame as received: the 8 header bytes, the payload and the closing 0.
        qsizetype length = 0;
    };

    // Splits one frame into the id at bytes 0 to 3, the kind at 4 to 7 and the payload from 8 up
    // to the closing 0. Nine bytes are the least a frame can have, with an empty payload; a
    // shorter or absent one fails the expectation and gives a zeroed Frame, so nothing is read out
    // of range.
    Frame nextFrame() {
        const auto bytes = peer->readFrame();
        EXPECT_TRUE(bytes && bytes->size() >= 9);
        if (!bytes || bytes->size() < 9) {
            return {};
        }
        // Builds a little-endian word from unsigned bytes, which keeps values above 0x7f from
        // being sign-extended. The top byte is widened to uint32_t first, since shifting 0xf9 by
        // 24 does not fit an int; the bytes f9 ff ff ff give -7.
        const auto word = [&](qsizetype at) {
            const auto* raw = reinterpret_cast<const unsigned char*>(bytes->constData() + at);
            return static_cast<int32_t>(raw[0] | raw[1] << 8 | raw[2] << 16 |
                                        static_cast<uint32_t>(raw[3]) << 24);
        };
        EXPECT_EQ(bytes->back(), '\0');
        return {word(0), word(4), bytes->mid(8).chopped(1), bytes->size()};
    }

    std::unique_ptr<RawPeer> peer;
};

TEST_F(GamePlayerPipe, EachOutgoingCallIsOnePacketWithAFreshId) {
    const struct {
        std::function<void()> send;
        const char* payload;
    } cases[] = {
        {[] {
             bindings::textChatRecentChannel("c1", {"u1", "u2"});
         },
         R"({"type":1,"content":{"name":"uvk_text_chat_recent_channel","arguments":["c1",["u1","u2"]]}})"},
        {[] {
             // The absent third argument has to keep its place as null; if it were left out, the
             // later arguments would move up by one.
             bindings::textChatMessageCreated("c1", {"u1"}, std::nullopt, 1, "hi ✓", "1700000000", "m1",
                                              "n1");
         },
         R"({"type":1,"content":{"name":"uvk_text_chat_message_created","arguments":["c1",["u1"],null,1,"hi ✓","1700000000","m1","n1"]}})"},
        {[] { bindings::accountSingleSignOn(); },
         R"({"type":1,"content":{"name":"uvk_account_single_sign_on","arguments":[]}})"},
        {[] { bindings::relationFriendRequestChanged(0, std::nullopt, std::nullopt, std::nullopt); },
         R"({"type":1,"content":{"name":"uvk_relation_friend_request_changed","arguments":[0,null,null,null]}})"},
        {[] { bindings::relationFriendRequestChanged(1, "u1", "u2", "r1"); },
         R"({"type":1,"content":{"name":"uvk_relation_friend_request_changed","arguments":[1,"u1","u2","r1"]}})"},
        {[] { bindings::textChatHistoryRecord(0, "c1", "u1", "1700000001", "text", 0, "m2", "n2"); },
         R"({"type":1,"content":{"name":"uvk_text_chat_history_record","arguments":[0,"c1","u1","1700000001","text",0,"m2","n2"]}})"},
        {[] {
             bindings::textChatHistoryRecord(1, "c1", std::nullopt, std::nullopt, std::nullopt, 0,
                                             std::nullopt, std::nullopt);
         },
         R"({"type":1,"content":{"name":"uvk_text_chat_history_record","arguments":[1,"c1",null,null,null,0,null,null]}})"},
        {[] { bindings::relationOnBlockChanged(0, std::nullopt); },
         R"({"type":1,"content":{"name":"uvk_relation_on_block_changed","arguments":[0,null]}})"},
        {[] {
             bindings::textChatSubZoneMessageCreated("z1", "zm1", "hello", "1700000002", "n3", "Official");
         },
         R"({"type":1,"content":{"name":"uvk_text_chat_sub_zone_message_created","arguments":["z1","zm1","hello","1700000002","n3","Official"]}})"},
        {[] { bindings::relationOnFriendChanged(3, "u1", 2, std::nullopt); },
         R"({"type":1,"content":{"name":"uvk_relation_on_friend_changed","arguments":[3,"u1",2,null]}})"},
        {[] { bindings::relationOnFriendChanged(0, std::nullopt, 0, std::nullopt); },
         R"({"type":1,"content":{"name":"uvk_relation_on_friend_changed","arguments":[0,null,0,null]}})"},
    };
    // The set drops duplicates, so its size matches the number of cases only if no id was used
    // twice. The values of the ids are left open.
    std::set<int32_t> ids;
    for (const auto& c : cases) {
        c.send();
        const Frame frame = nextFrame();
        EXPECT_EQ(frame.kind, 1);
        EXPECT_EQ(frame.payload, QByteArray(c.payload));
        EXPECT_EQ(frame.length, frame.payload.size() + 9);
        ids.insert(frame.id);
    }
    EXPECT_EQ(ids.size(), std::size(cases));
}

TEST_F(GamePlayerPipe, AnAnswerCarriesTheIdOfItsCall) {
    // Answers are addressed by the serial of a connection, so it is fetched while the fixture's
    // peer is the one connected.
    const int64_t connection = bindings::peerSerial(bindings::kGamePlayerPipe);
    bindings::sendAnswer(connection, 1234, nullptr);
    // A negative id has to come back unchanged, since the caller chooses it and matches the answer
    // by it.
    bindings::sendAnswer(connection, -7, "ok");
    const Frame nullAnswer = nextFrame();
    EXPECT_EQ(nullAnswer.id, 1234);
    EXPECT_EQ(nullAnswer.payload, R"({"type":0,"content":null})");
    const Frame textAnswer = nextFrame();
    EXPECT_EQ(textAnswer.id, -7);
    EXPECT_EQ(textAnswer.payload, R"({"type":0,"content":"ok"})");
}

TEST(BindingSettings, TextsRoundTripAndPipesArePublished) {
    binding_test::initializeBinding();
    bindings::contextSet("test.binding", "wert ünï ✓");
    EXPECT_EQ(bindings::contextGet("test.binding"), "wert ünï ✓");
    EXPECT_EQ(bindings::contextGet("test.binding.unset"), "");
    for (const int32_t pipe : {binding_test::kStudioPipe, binding_test::kPlayerPipe}) {
        EXPECT_TRUE(QFileInfo(binding_test::pipeName(pipe)).exists()) << pipe;
    }
    // Two ids in a row only have to differ; no step between them is promised.
    const int32_t first = bindings::nextId();
    EXPECT_NE(bindings::nextId(), first);
}

// The pipe stays stopped for the life of the process, so every run of the test has a process.
TEST(BindingPipes, StopInhaleEndsABlockedReader) {
    test_env::inOwnProcess([] {
        binding_test::initializeBinding();
        Reader& reader = Reader::of(binding_test::kStoppedPipe, &bindings::inhale);
        RawPeer peer(binding_test::pipeName(binding_test::kStoppedPipe));
        ASSERT_TRUE(pipe_peers::handshake(peer, reader));
        // The stop comes after the handshake has passed through the reader, so it meets a reader
        // already at work.
        bindings::stopInhale(binding_test::kStoppedPipe);
        EXPECT_EQ(reader.finalResult(), UVK_INHALE_STOPPED);
    });
}

TEST(NativeText, IsUtf8WithOneClosingZero) {
    const NativeBuffer text = bindings::toNativeText("aé✓");
    // The three characters take 1, 2 and 3 bytes in UTF-8, and the closing 0 is the seventh. The
    // explicit length brings that 0 into the comparison.
    EXPECT_EQ(QByteArray(text.get(), 7), QByteArray("a\xc3\xa9\xe2\x9c\x93\0", 7));
    EXPECT_EQ(bindings::fromNativeText(text.get()), "aé✓");
    EXPECT_THROW(bindings::fromNativeText(nullptr), std::runtime_error);
}

} // namespace
