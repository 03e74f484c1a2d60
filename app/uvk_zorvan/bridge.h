#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>

// A call by name with its arguments in order.
struct FunctionCall {
    QString name;
    nlohmann::ordered_json arguments = nlohmann::ordered_json::array();

    // {"name":..., "arguments":[...]}
    nlohmann::ordered_json toJson() const;
};

// The envelope of calls and answers on the game player's pipe.
struct JsonData {
    static constexpr int kAnswer = 0;
    static constexpr int kCall = 1;

    int type = kCall;
    nlohmann::ordered_json content; // a call's toJson(), or the answered value

    // {"type":..., "content":...}
    nlohmann::ordered_json toJson() const;
};

// Calls sent to the game player and answers to its calls, on pipe 1 from the main thread. Each
// call carries a fresh id from the library; nothing is awaited and a failure is not reported.
// Optional texts are sent as null when absent. A call given a peer (the serial of a peer
// connection, see peerSerial) goes to that connection only and is dropped once it has gone, so
// the lists a call of the game player asked for never reach a later peer; without one it goes
// to whichever peer is connected.
namespace bindings {

constexpr int32_t kGamePlayerPipe = 1;

void sendCall(const FunctionCall& call, std::optional<int64_t> peer = std::nullopt);
// Answers the call with that id, to the peer connection that sent it (its serial, see
// peerSerial); dropped once that peer has gone, so a later peer never gets it.
void sendAnswer(int64_t peer, int32_t id, const nlohmann::ordered_json& value);

void textChatRecentChannel(const QString& channelId, const QStringList& memberUserIds,
                           std::optional<int64_t> peer = std::nullopt);
void textChatMessageCreated(const QString& channelId, const QStringList& memberUserIds,
                            const std::optional<QString>& senderUserId, int messageType,
                            const QString& content, const QString& createdSeconds, const QString& messageId,
                            const QString& nonce);
void accountSingleSignOn();
// mode 0 clears the list (the three texts absent), 1 adds one request.
void relationFriendRequestChanged(int mode, const std::optional<QString>& senderUserId,
                                  const std::optional<QString>& receiverUserId,
                                  const std::optional<QString>& requestId,
                                  std::optional<int64_t> peer = std::nullopt);
// mode 0 is one message, 1 the end of the list (channel id, then absent texts and type 0).
void textChatHistoryRecord(int mode, const QString& channelId, const std::optional<QString>& senderUserId,
                           const std::optional<QString>& createdSeconds,
                           const std::optional<QString>& content, int messageType,
                           const std::optional<QString>& messageId, const std::optional<QString>& nonce,
                           std::optional<int64_t> peer = std::nullopt);
// mode 0 clears the list, 1 adds one blocked user.
void relationOnBlockChanged(int mode, const std::optional<QString>& userId,
                            std::optional<int64_t> peer = std::nullopt);
void textChatSubZoneMessageCreated(const QString& subZoneId, const QString& subZoneMemberId,
                                   const QString& content, const QString& pushSeconds, const QString& nonce,
                                   const QString& typeName);
// mode 0 clears the list, 1 adds one friend, 3 changes a presence.
void relationOnFriendChanged(int mode, const std::optional<QString>& userId, int presence,
                             const std::optional<QString>& directChannelId,
                             std::optional<int64_t> peer = std::nullopt);

} // namespace bindings
