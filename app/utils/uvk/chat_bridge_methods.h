#pragma once

#include "app/utils/uvk/bridge_method.h"

#include <chrono>

namespace uvk {

// The chat methods served to the game player, each with its table position's name. They read
// the chat store and the chat cache, ask the chat service and the gateway, and stream lists
// back as calls before their answer, to the peer connection that asked (peer) only. A method
// that fails answers its failure value; the lists with an end still send it.
namespace chat_bridge {

QCoro::Task<Json> textChatPostSubZoneMessage(Json arguments, int64_t peer);
QCoro::Task<Json> relationRequestFriend(Json arguments, int64_t peer);
QCoro::Task<Json> relationGetFriends(Json arguments, int64_t peer);
QCoro::Task<Json> relationGetBlocked(Json arguments, int64_t peer);
QCoro::Task<Json> textChatSendInvitation(Json arguments, int64_t peer);
QCoro::Task<Json> textChatPostMessage(Json arguments, int64_t peer);
QCoro::Task<Json> textChatGetRecentChannels(Json arguments, int64_t peer);
QCoro::Task<Json> textChatGetHistoryRecord(Json arguments, int64_t peer);
QCoro::Task<Json> relationGetFriendRequest(Json arguments, int64_t peer);
QCoro::Task<Json> relationRemoveFriend(Json arguments, int64_t peer);
QCoro::Task<Json> relationAcceptFriendRequest(Json arguments, int64_t peer);
QCoro::Task<Json> relationRejectFriendRequest(Json arguments, int64_t peer);
QCoro::Task<Json> textChatRequestStranger(Json arguments, int64_t peer);

// How long the invitation waits for the gateway's space lookup; 10 seconds unless a test
// shortens it.
void setInvitationLookupLimit(std::chrono::milliseconds limit);

// History asks for 1 to this many messages.
inline constexpr int kMaxHistoryLimit = 200;

} // namespace chat_bridge

} // namespace uvk
