/*
 * Converts between pipe messages and their parts: outgoing packets become one contiguous buffer,
 * and incoming bytes become a named call or a reason for dropping them. acceptCall checks length,
 * kind, terminator and nesting before it parses, so each step relies only on what the earlier ones
 * established.
 */
#include "app/uvk_zorvan/packet.h"

#include "platform/common/json_depth.h"

#include <cstring>

namespace {

// Far deeper than any call of the game player; copying a parsed value recurses once per level.
constexpr int kMaxNesting = 64;

// Shifting gives the same bytes on any host: 258 becomes 2, 1, 0, 0.
void writeLittleEndian(char* into, int32_t value) {
    const auto bits = static_cast<uint32_t>(value);
    for (int i = 0; i < 4; ++i) {
        into[i] = static_cast<char>(bits >> (8 * i));
    }
}

int32_t readLittleEndian(const uint8_t* from) {
    return static_cast<int32_t>(static_cast<uint32_t>(from[0]) | static_cast<uint32_t>(from[1]) << 8 |
                                static_cast<uint32_t>(from[2]) << 16 | static_cast<uint32_t>(from[3]) << 24);
}

} // namespace

// A payload of "{}" with its 0 byte makes an 11-byte buffer.
NativeBuffer Packet::staple() const {
    NativeBuffer buffer = allocateNative(static_cast<size_t>(size()));
    writeLittleEndian(buffer.get(), id);
    writeLittleEndian(buffer.get() + 4, kind);
    std::memcpy(buffer.get() + 8, payload.constData(), static_cast<size_t>(payload.size()));
    return buffer;
}

QByteArray Packet::payloadOf(const nlohmann::ordered_json& json) {
    // Invalid UTF-8 is replaced instead of making dump throw.
    const std::string text = json.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    // The extra byte is the 0 that std::string keeps after its text.
    return QByteArray(text.data(), static_cast<qsizetype>(text.size() + 1));
}

namespace bindings {

std::optional<IncomingCall> acceptCall(const uint8_t* data, uint32_t length, QString* whyDropped) {
    const auto drop = [whyDropped](const char* reason) -> std::optional<IncomingCall> {
        if (whyDropped != nullptr) {
            *whyDropped = QString::fromLatin1(reason);
        }
        return std::nullopt;
    };
    // Also keeps length - 8 below from wrapping around.
    if (data == nullptr || length < 8) {
        return drop("shorter than a packet header");
    }
    if (readLittleEndian(data + 4) != 1) {
        return drop("not of kind 1");
    }
    const auto* payload = reinterpret_cast<const char*>(data + 8);
    // Finding no 0 byte returns the full limit, which the next check rejects.
    const size_t text = ::strnlen(payload, length - 8);
    if (text == length - 8) {
        return drop("payload without its closing 0 byte");
    }
    // Checked on the raw text, before a deep value can be built.
    if (!json_depth::nestingWithin(std::string_view(payload, text), kMaxNesting)) {
        return drop("payload nested too deeply");
    }
    // Bad JSON gives a discarded value, not an exception, and is_object() is false for it.
    const auto json = nlohmann::ordered_json::parse(payload, payload + text, nullptr, false);
    if (!json.is_object()) {
        return drop("payload is not a JSON object");
    }
    if (json.value("type", nlohmann::ordered_json()) != 1) {
        return drop("not a call");
    }
    const auto content = json.find("content");
    if (content == json.end() || !content->is_object() || !content->contains("name") ||
        !content->at("name").is_string()) {
        return drop("call without a name");
    }
    IncomingCall call{readLittleEndian(data), QString::fromStdString(content->at("name").get<std::string>()),
                      nlohmann::ordered_json::array()};
    // Missing or non-array arguments leave the empty array.
    if (const auto arguments = content->find("arguments");
        arguments != content->end() && arguments->is_array()) {
        call.arguments = *arguments;
    }
    return call;
}

} // namespace bindings
