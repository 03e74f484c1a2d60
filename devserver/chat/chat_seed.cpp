/*
 * Turns a JSON seed text into calls on a ChatModel. loadSeed reads a file and hands its text to
 * applySeed, which parses it and walks the sections in a fixed order, users first and blocked
 * pairs last. Plain entries are read field by field, while channels, messages and friend requests
 * go through protobuf's JSON parser. Entries are added one at a time, so those before a failing
 * entry are already in the model when the exception leaves.
 */
#include "devserver/chat/chat_seed.h"

#include <fstream>
#include <google/protobuf/util/json_util.h>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>

namespace devserver::chat {

namespace {

using nlohmann::json;

// The entry is dumped back to text because protobuf's parser takes a string. A field the message
// type does not know makes the parse fail, too.
template <typename Message>
Message parsed(const json& entry, const std::string& where) {
    Message message;
    const auto status = google::protobuf::util::JsonStringToMessage(entry.dump(), &message);
    if (!status.ok()) {
        throw std::invalid_argument("chat seed " + where + ": " + status.ToString());
    }
    return message;
}

// contains is false for an entry that is not an object, so a stray number in a section is reported
// like a missing field.
std::string text(const json& entry, const char* key, const std::string& where) {
    if (!entry.contains(key) || !entry.at(key).is_string()) {
        throw std::invalid_argument("chat seed " + where + ": \"" + key + "\" must be a text");
    }
    return entry.at(key).get<std::string>();
}

// A missing section counts as an empty one. The result refers into the document or to the static
// array, so the document must outlive the loop over it.
const json& list(const json& document, const char* key) {
    static const json empty = json::array();
    if (!document.contains(key)) {
        return empty;
    }
    if (!document.at(key).is_array()) {
        throw std::invalid_argument(std::string("chat seed: \"") + key + "\" must be a list");
    }
    return document.at(key);
}

} // namespace

void applySeed(ChatModel& model, const std::string& source) {
    json document;
    try {
        document = json::parse(source);
    } catch (const json::exception& error) {
        throw std::invalid_argument(std::string("chat seed: ") + error.what());
    }
    for (const json& user : list(document, "users")) {
        Wemble::UserStateType presence = Wemble::UserStateTypeOnline;
        if (user.contains("presence") &&
            !Wemble::UserStateType_Parse(user.at("presence").get<std::string>(), &presence)) {
            throw std::invalid_argument("chat seed user: unknown presence");
        }
        model.addUser(text(user, "id", "user"), text(user, "token", "user"), presence);
    }
    for (const json& contact : list(document, "contacts")) {
        model.addContacts(text(contact, "userId", "contact"), text(contact, "otherId", "contact"),
                          text(contact, "channelId", "contact"));
    }
    for (const json& channel : list(document, "channels")) {
        model.addChannel(parsed<Wemble::Channel>(channel, "channel"));
    }
    for (const json& message : list(document, "messages")) {
        model.addMessage(parsed<Wemble::Message>(message, "message"));
    }
    for (const json& request : list(document, "friendRequests")) {
        model.addFriendRequest(parsed<Wemble::FriendRequest>(request, "friend request"));
    }
    for (const json& entry : list(document, "blocked")) {
        model.block(text(entry, "userId", "blocked"), text(entry, "blockedId", "blocked"));
    }
}

void loadSeed(ChatModel& model, const std::string& path) {
    std::ifstream file(path);
    if (!file) {
        throw std::invalid_argument("cannot read the chat seed " + path);
    }
    std::stringstream content;
    content << file.rdbuf();
    applySeed(model, content.str());
}

} // namespace devserver::chat
