#pragma once

#include "devserver/chat/chat_model.h"

#include <string>

namespace devserver::chat {

// Fills the model from a seed document: {"users": [{"id", "token", "presence"}], "contacts":
// [{"userId", "otherId", "channelId"}], "channels": [Channel], "messages": [Message],
// "friendRequests": [FriendRequest], "blocked": [{"userId", "blockedId"}]}, the chat messages in
// protobuf's JSON form. Throws std::invalid_argument naming the entry that cannot be used.
void applySeed(ChatModel& model, const std::string& json);
void loadSeed(ChatModel& model, const std::string& path);

} // namespace devserver::chat
