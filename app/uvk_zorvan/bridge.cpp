/*
 * Turns each notification for the game player into a named call with positional arguments, wraps
 * it in the call envelope and sends it as a packet on the game player's pipe. The functions below
 * differ only in name, argument list and whether they can address one peer; they all go through
 * sendCall, while answers take the same path through sendAnswer with the id of the call they
 * answer. Nothing is stored between calls.
 */
#include "app/uvk_zorvan/bridge.h"

#include "app/uvk_zorvan/bindings.h"
#include "app/uvk_zorvan/packet.h"

namespace {

using Json = nlohmann::ordered_json;

// JSON strings must be UTF-8, which toStdString produces. A null QString becomes "" here, not a
// JSON null.
Json text(const QString& value) { return value.toStdString(); }

// Keeps absent and empty apart: nullopt becomes null, while a present empty text stays "".
Json optionalText(const std::optional<QString>& value) { return value ? text(*value) : Json(nullptr); }

Json texts(const QStringList& values) {
    // Starting from an explicit array makes an empty list [] ; a default Json would be sent as
    // null.
    Json list = Json::array();
    for (const QString& value : values) {
        list.push_back(text(value));
    }
    return list;
}

void sendPacket(const Packet& packet, std::optional<int64_t> peer) {
    // The buffer is held in a local so that it stays alive until the send has returned.
    const NativeBuffer buffer = packet.staple();
    const auto length = static_cast<int32_t>(packet.size());
    // Tests whether a peer was given, not its value, so a serial of 0 still takes the addressed
    // path.
    if (peer) {
        bindings::exhaleTo(bindings::kGamePlayerPipe, *peer, buffer.get(), length);
    } else {
        bindings::exhale(bindings::kGamePlayerPipe, buffer.get(), length);
    }
}

} // namespace

// A braced list whose elements are all pairs starting with a string becomes a JSON object, and
// ordered_json keeps the keys in the order written. The argument lists below use Json::array so
// that they are arrays whatever they hold.
Json FunctionCall::toJson() const { return Json{{"name", text(name)}, {"arguments", arguments}}; }

Json JsonData::toJson() const { return Json{{"type", type}, {"content", content}}; }

namespace bindings {

void sendCall(const FunctionCall& call, std::optional<int64_t> peer) {
    const JsonData data{JsonData::kCall, call.toJson()};
    // A call without arguments has the payload
    // {"type":1,"content":{"name":"uvk_account_single_sign_on","arguments":[]}}.
    sendPacket(Packet{nextId(), 1, Packet::payloadOf(data.toJson())}, peer);
}

void sendAnswer(int64_t peer, int32_t id, const nlohmann::ordered_json& value) {
    const JsonData data{JsonData::kAnswer, value};
    // Reuses the caller's id instead of drawing a new one, since the id is what ties the answer to
    // its call; the value 5 travels as {"type":0,"content":5}.
    sendPacket(Packet{id, 1, Packet::payloadOf(data.toJson())}, peer);
}

void textChatRecentChannel(const QString& channelId, const QStringList& memberUserIds,
                           std::optional<int64_t> peer) {
    sendCall({"uvk_text_chat_recent_channel", Json::array({text(channelId), texts(memberUserIds)})}, peer);
}

void textChatMessageCreated(const QString& channelId, const QStringList& memberUserIds,
                            const std::optional<QString>& senderUserId, int messageType,
                            const QString& content, const QString& createdSeconds, const QString& messageId,
                            const QString& nonce) {
    // Arguments are matched by position, so their order is part of the protocol. The seconds go as
    // text, and only the sender can be null.
    sendCall({"uvk_text_chat_message_created",
              Json::array({text(channelId), texts(memberUserIds), optionalText(senderUserId), messageType,
                           text(content), text(createdSeconds), text(messageId), text(nonce)})});
}

void accountSingleSignOn() { sendCall({"uvk_account_single_sign_on", Json::array()}); }

void relationFriendRequestChanged(int mode, const std::optional<QString>& senderUserId,
                                  const std::optional<QString>& receiverUserId,
                                  const std::optional<QString>& requestId, std::optional<int64_t> peer) {
    // Absent texts keep their places as null, so clearing the list sends [0,null,null,null] and
    // the count stays at four.
    sendCall({"uvk_relation_friend_request_changed",
              Json::array(
                  {mode, optionalText(senderUserId), optionalText(receiverUserId), optionalText(requestId)})},
             peer);
}

void textChatHistoryRecord(int mode, const QString& channelId, const std::optional<QString>& senderUserId,
                           const std::optional<QString>& createdSeconds,
                           const std::optional<QString>& content, int messageType,
                           const std::optional<QString>& messageId, const std::optional<QString>& nonce,
                           std::optional<int64_t> peer) {
    // Here mode 0 carries an entry and clears nothing, unlike in the list calls. The end of the
    // list for channel "c1" is [1,"c1",null,null,null,0,null,null].
    sendCall(
        {"uvk_text_chat_history_record",
         Json::array({mode, text(channelId), optionalText(senderUserId), optionalText(createdSeconds),
                      optionalText(content), messageType, optionalText(messageId), optionalText(nonce)})},
        peer);
}

void relationOnBlockChanged(int mode, const std::optional<QString>& userId, std::optional<int64_t> peer) {
    sendCall({"uvk_relation_on_block_changed", Json::array({mode, optionalText(userId)})}, peer);
}

void textChatSubZoneMessageCreated(const QString& subZoneId, const QString& subZoneMemberId,
                                   const QString& content, const QString& pushSeconds, const QString& nonce,
                                   const QString& typeName) {
    // All six values are required texts, so an empty one arrives as "" and never as null.
    sendCall({"uvk_text_chat_sub_zone_message_created",
              Json::array({text(subZoneId), text(subZoneMemberId), text(content), text(pushSeconds),
                           text(nonce), text(typeName)})});
}

void relationOnFriendChanged(int mode, const std::optional<QString>& userId, int presence,
                             const std::optional<QString>& directChannelId, std::optional<int64_t> peer) {
    // The presence is a plain number and is sent in every mode, even when the user and channel are
    // null.
    sendCall({"uvk_relation_on_friend_changed",
              Json::array({mode, optionalText(userId), presence, optionalText(directChannelId)})},
             peer);
}

} // namespace bindings
