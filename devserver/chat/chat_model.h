#pragma once

#include "app/wemble/proto/wemble.pb.h"

#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace devserver::chat {

// A push for the sessions of one user.
struct Push {
    std::string userId;
    Wemble::Response response;
};

// The development chat service's data: users with their tokens and presence, contacts, blocked
// users, channels with members and messages, and friend requests. Not thread-safe: the server
// guards it.
class ChatModel {
public:
    void addUser(const std::string& userId, const std::string& token,
                 Wemble::UserStateType presence = Wemble::UserStateTypeOnline);
    std::optional<std::string> userOfToken(const std::string& token) const;

    // Makes both users each other's contact, over the given direct channel.
    void addContacts(const std::string& userId, const std::string& otherId, const std::string& channelId);
    void addChannel(const Wemble::Channel& channel);
    void addMessage(const Wemble::Message& message);
    void addFriendRequest(const Wemble::FriendRequest& request);
    void block(const std::string& userId, const std::string& blockedId);
    void setPresence(const std::string& userId, Wemble::UserStateType presence);

    // The reply to the user's request (its id copied), and what the others are pushed.
    Wemble::Response answer(const std::string& userId, const Wemble::Request& request,
                            std::vector<Push>& pushes);

    // A push response with a fresh push id and the present time.
    Wemble::Response newPush();

    std::vector<std::string> contactsOf(const std::string& userId) const;
    std::size_t messageCount(const std::string& channelId) const;

private:
    struct User {
        std::string token;
        Wemble::UserStateType presence = Wemble::UserStateTypeOnline;
        std::map<std::string, Wemble::Contact> contacts; // by user id, sorted
        std::vector<std::string> blocked;
    };

    Wemble::Response reply(const Wemble::Request& request);
    Wemble::Response error(const Wemble::Request& request, Wemble::WembleError code,
                           const std::string& reason);
    Wemble::UserStateType visiblePresence(const std::string& userId, const std::string& askedBy) const;
    const Wemble::ChannelMember* memberOf(const std::string& channelId, const std::string& userId) const;
    std::vector<std::string> memberUsers(const std::string& channelId) const;
    std::string nextId(const char* prefix);
    Wemble::Message notice(const std::string& channelId, Wemble::NoticeType type, const std::string& source,
                           const std::vector<std::string>& targets);
    void pushPresence(const std::string& userId, std::vector<Push>& pushes);
    // The direct channel of the two users: their contact channel, else a new one; made with
    // both as members when the model has no such channel yet.
    std::string directChannelOf(const std::string& userId, const std::string& otherId);

    std::map<std::string, User> users_;
    std::map<std::string, Wemble::Channel> channels_;
    std::map<std::string, std::vector<Wemble::Message>> messages_;
    std::map<std::string, Wemble::FriendRequest> requests_;
    unsigned long long counter_ = 0;
};

// The checksum of a contact list as the client computes it: MD5 of the sorted ids joined.
std::string contactsChecksum(std::vector<std::string> userIds);

} // namespace devserver::chat
