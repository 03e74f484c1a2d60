#pragma once

#include "app/uvk_zorvan/release_pool.h"

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>

// One message on the game player's pipe: id and kind (little-endian, 4 bytes each), then the
// payload, a JSON text in UTF-8 closed by a 0 byte.
struct Packet {
    int32_t id = 0;
    int32_t kind = 1;
    QByteArray payload;

    // Bytes on the wire: the payload's and the 8 of the header.
    qsizetype size() const { return payload.size() + 8; }
    // The wire form in one native buffer, released when the buffer goes.
    NativeBuffer staple() const;

    // Compact JSON text in UTF-8 with its closing 0 byte.
    static QByteArray payloadOf(const nlohmann::ordered_json& json);
};

// A call of the game player read from its pipe.
struct IncomingCall {
    int32_t id = 0;
    QString name;
    nlohmann::ordered_json arguments = nlohmann::ordered_json::array();
    // The serial of the peer connection that sent it; its answer goes to that peer only.
    int64_t peer = 0;
};

namespace bindings {

// Applies the rules for packets arriving on the game player's pipe: kind 1, a JSON payload
// closed by a 0 byte within the message, of "type" 1 whose "content" names the call. Nothing
// past the message's length is read. Answers, other kinds and anything malformed give nothing,
// and `whyDropped` (when given) receives a short reason that quotes nothing of the message.
std::optional<IncomingCall> acceptCall(const uint8_t* data, uint32_t length, QString* whyDropped = nullptr);

} // namespace bindings
