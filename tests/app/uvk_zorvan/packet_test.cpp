/*
 * Checks the packet layout and its JSON without a pipe: packets are built and compared with
 * literal bytes, and byte buffers are given to acceptCall the way a received message would be. A
 * packet is an id and a kind of four little-endian bytes each, followed by JSON text and one 0
 * byte. The accept tests build most of their input with the same packet code and then vary the
 * kind, the JSON or the delivered length. A message that is not a well-formed call gives no value.
 */
#include "app/uvk_zorvan/bridge.h"
#include "app/uvk_zorvan/download.h"
#include "app/uvk_zorvan/packet.h"

#include <gtest/gtest.h>

namespace {

using Json = nlohmann::ordered_json;

// The explicit size keeps the zeros inside the packet, and QByteArray copies the bytes, so the
// result outlives the native buffer.
QByteArray stapled(const Packet& packet) {
    const NativeBuffer buffer = packet.staple();
    return QByteArray(buffer.get(), packet.size());
}

// payloadOf ends the text with a 0 byte, which is taken off here so that the rest compares with
// plain JSON.
QByteArray payloadText(const JsonData& data) { return Packet::payloadOf(data.toJson()).chopped(1); }

TEST(Packet, WireFormIsLittleEndianIdKindAndTheZeroClosedPayload) {
    const Packet packet{-2, 1, Packet::payloadOf(Json(nullptr))};
    EXPECT_EQ(packet.payload, QByteArray("null\0", 5));
    // Two words of 4 bytes, the 4 letters of null and the closing 0.
    EXPECT_EQ(packet.size(), 13);
    // As a 32-bit two's complement number -2 is fffffffe, sent with its lowest byte first.
    EXPECT_EQ(stapled(packet), QByteArray("\xfe\xff\xff\xff\x01\x00\x00\x00null\0", 13));
}

TEST(Packet, APayloadOfBBytesGivesALengthOfBPlusNine) {
    const JsonData call{JsonData::kCall,
                        FunctionCall{"uvk_relation_on_block_changed", Json::array({0, nullptr})}.toJson()};
    const QByteArray text = payloadText(call);
    EXPECT_EQ(text, R"({"type":1,"content":{"name":"uvk_relation_on_block_changed","arguments":[0,null]}})");
    const Packet packet{7, 1, Packet::payloadOf(call.toJson())};
    // The 9 are the id, the kind and the closing 0: 4 + 4 + 1.
    EXPECT_EQ(packet.size(), text.size() + 9);
}

TEST(JsonData, KeysKeepTheirOrderAndValuesTheirKinds) {
    // Whole texts are compared, so type has to come before content. Quotes inside a text are
    // escaped, while ü and ï stay plain UTF-8.
    const struct {
        JsonData data;
        const char* text;
    } cases[] = {
        {{JsonData::kAnswer, Json(nullptr)}, R"({"type":0,"content":null})"},
        {{JsonData::kAnswer, 1}, R"({"type":0,"content":1})"},
        {{JsonData::kAnswer, "ünï \"q\""}, R"({"type":0,"content":"ünï \"q\""})"},
        {{JsonData::kCall, FunctionCall{"uvk_account_single_sign_on", Json::array()}.toJson()},
         R"({"type":1,"content":{"name":"uvk_account_single_sign_on","arguments":[]}})"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(payloadText(c.data), c.text);
    }
}

TEST(DownloadItem, JsonHasSizeUrlFileAndStartOnlyWhenPresent) {
    // 4294967301 is 2^32 + 5, a size that must not be cut to 32 bits on its way into the JSON.
    const DownloadItem withoutStart{4294967301, "https://h/a", "/t/a", std::nullopt};
    EXPECT_EQ(withoutStart.toJson().dump(), R"({"size":4294967301,"url":"https://h/a","file":"/t/a"})");
    // A start of 0 is a value and is written, unlike an absent one.
    const DownloadItem withStart{10, "https://h/a", "/t/a", 0};
    EXPECT_EQ(withStart.toJson().dump(), R"({"size":10,"url":"https://h/a","file":"/t/a","start":0})");
}

QByteArray packetBytes(int32_t id, int32_t kind, const QByteArray& payload) {
    return stapled(Packet{id, kind, payload});
}

TEST(AcceptCall, TakesCallsOfKindOneAndDropsEverythingElse) {
    const QByteArray call = R"({"type":1,"content":{"name":"uvk_current_user_id","arguments":[1,"a",null]}})";
    // The refused rows fail on the kind, the type, the JSON itself, the name or the header length.
    // The last row is accepted because the payload ends at its first 0 byte, whatever follows
    // within the message.
    const struct {
        const char* name;
        QByteArray bytes;
        bool accepted;
    } cases[] = {
        {"call", packetBytes(42, 1, call + '\0'), true},
        {"kind 2", packetBytes(42, 2, call + '\0'), false},
        {"answer", packetBytes(42, 1, QByteArray(R"({"type":0,"content":1})") + '\0'), false},
        {"type 2", packetBytes(42, 1, QByteArray(R"({"type":2,"content":{"name":"x"}})") + '\0'), false},
        {"not json", packetBytes(42, 1, QByteArray("{oops") + '\0'), false},
        {"no name", packetBytes(42, 1, QByteArray(R"({"type":1,"content":{"arguments":[]}})") + '\0'), false},
        {"name not a text", packetBytes(42, 1, QByteArray(R"({"type":1,"content":{"name":3}})") + '\0'),
         false},
        {"shorter than a header", QByteArray("\x01\x00\x00\x00\x01", 5), false},
        {"text after the zero ignored", packetBytes(42, 1, call + '\0' + "garbage"), true},
    };
    for (const auto& c : cases) {
        // Only the length of the row itself is passed on, so the two extra zeros behind it must
        // not change the outcome.
        QByteArray withTrailingZeros = c.bytes + QByteArray(2, '\0');
        const auto accepted =
            bindings::acceptCall(reinterpret_cast<const uint8_t*>(withTrailingZeros.constData()),
                                 static_cast<uint32_t>(c.bytes.size()));
        ASSERT_EQ(accepted.has_value(), c.accepted) << c.name;
        if (accepted) {
            EXPECT_EQ(accepted->id, 42) << c.name;
            EXPECT_EQ(accepted->name, "uvk_current_user_id") << c.name;
            EXPECT_EQ(accepted->arguments, Json::array({1, "a", nullptr})) << c.name;
        }
    }
}

TEST(AcceptCall, HostileNestingIsDroppedAndOrdinaryNestingKept) {
    // Nests empty arrays to the given depth, so a depth of 2 gives the arguments [[]].
    const auto callWith = [](int depth) {
        const std::string arguments = std::string(depth, '[') + std::string(depth, ']');
        const QByteArray bytes = packetBytes(
            3, 1,
            QByteArray::fromStdString(R"({"type":1,"content":{"name":"n","arguments":)" + arguments + "}}") +
                '\0');
        return bindings::acceptCall(reinterpret_cast<const uint8_t*>(bytes.constData()),
                                    static_cast<uint32_t>(bytes.size()));
    };
    // Nesting this deep has to end in a refusal, not in an exhausted stack.
    EXPECT_FALSE(callWith(100000));
    const auto ordinary = callWith(20);
    ASSERT_TRUE(ordinary);
    // The outermost array is the argument list itself, so 20 levels make one argument that holds
    // the other 19.
    EXPECT_EQ(ordinary->arguments.size(), 1u);
}

TEST(AcceptCall, MissingArgumentsAreNoArgumentsAndThePayloadNeverRunsPastTheMessage) {
    const QByteArray bare =
        packetBytes(-5, 1, QByteArray(R"({"type":1,"content":{"name":"uvk_relation_get_friends"}})") + '\0');
    const auto call = bindings::acceptCall(reinterpret_cast<const uint8_t*>(bare.constData()),
                                           static_cast<uint32_t>(bare.size()));
    ASSERT_TRUE(call);
    EXPECT_EQ(call->id, -5);
    EXPECT_EQ(call->arguments, Json::array());
    // The same message without its closing 0 byte is dropped although a 0 follows in memory:
    // nothing past the delivered length is read.
    QString why;
    // One byte less than the packet leaves out exactly the closing 0. The optional last parameter
    // receives the reason for the refusal.
    const auto cut = bindings::acceptCall(reinterpret_cast<const uint8_t*>(bare.constData()),
                                          static_cast<uint32_t>(bare.size() - 1), &why);
    EXPECT_FALSE(cut);
    EXPECT_EQ(why, "payload without its closing 0 byte");
}

} // namespace
