#pragma once

#include "app/utils/uvk/bridge_method.h"

#include <chrono>

namespace uvk {

// The chat methods served to the game player, each with its table position's name. They read
// the chat store and the chat cache, ask the chat service and the gateway, and stream lists
// back as calls before their answer. A method that fails answers its failure value; the lists
// with an end still send it.
namespace chat_bridge {

QCoro::Task<Json> textChatPostSubZoneMessage(Json arguments);
QCoro::Task<Json> relationRequestFriend(Json arguments);
QCoro::Task<Json> relationGetFriends(Json arguments);
QCoro::Task<Json> relationGetBlocked(Json arguments);
QCoro::Task<Json> textChatSendInvitation(Json arguments);
QCoro::Task<Json> textChatPostMessage(Json arguments);
QCoro::Task<Json> textChatGetRecentChannels(Json arguments);
QCoro::Task<Json> textChatGetHistoryRecord(Json arguments);
QCoro::Task<Json> relationGetFriendRequest(Json arguments);
QCoro::Task<Json> relationRemoveFriend(Json arguments);
QCoro::Task<Json> relationAcceptFriendRequest(Json arguments);
QCoro::Task<Json> relationRejectFriendRequest(Json arguments);
QCoro::Task<Json> textChatRequestStranger(Json arguments);

// How long the invitation waits for the gateway's space lookup; 10 seconds unless a test
// shortens it.
void setInvitationLookupLimit(std::chrono::milliseconds limit);

// History asks for 1 to this many messages.
inline constexpr int kMaxHistoryLimit = 200;

} // namespace chat_bridge

} // namespace uvk
