/*
 * Keeps the state of a development chat service in memory (users, contacts, channels, messages,
 * friend requests) and answers protobuf requests against it. Setup methods fill the maps; answer()
 * then takes a request from one user, changes the state, returns the reply and collects pushes,
 * each addressed to a user, in a list handed back to the caller. Checks come before the changes
 * they guard, because error() builds a new reply but undoes nothing. Ids of messages, pushes,
 * friend requests and new direct channels come from one shared counter.
 */
#include "devserver/chat/chat_model.h"

#include <QCryptographicHash>
#include <QString>
#include <QStringList>
#include <algorithm>
#include <chrono>

namespace devserver::chat {

namespace {

// Whole milliseconds split into seconds and nanoseconds: 1234567 ms becomes 1234 s and 567000000
// ns. Two calls within one millisecond can give equal times.
google::protobuf::Timestamp now() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
    google::protobuf::Timestamp timestamp;
    timestamp.set_seconds(ms / 1000);
    timestamp.set_nanos(static_cast<int>(ms % 1000) * 1000000);
    return timestamp;
}

bool after(const google::protobuf::Timestamp& a, const google::protobuf::Timestamp& b) {
    return a.seconds() > b.seconds() || (a.seconds() == b.seconds() && a.nanos() > b.nanos());
}

} // namespace

// The result does not depend on the order of the ids: they are sorted, joined without a separator
// and hashed with MD5, so {"b", "a"} and {"a", "b"} both hash "ab". No ids give the MD5 of empty
// input.
std::string contactsChecksum(std::vector<std::string> userIds) {
    QStringList ids;
    for (const std::string& id : userIds) {
        ids.append(QString::fromStdString(id));
    }
    std::sort(ids.begin(), ids.end());
    QByteArray bytes;
    for (const QChar unit : ids.join(QString())) {
        // Keeps the low byte of each UTF-16 unit; ASCII ids pass unchanged, while U+0141 would
        // become 0x41.
        bytes.append(static_cast<char>(unit.unicode() & 0xff));
    }
    return QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex().toStdString();
}

// Adding a known id replaces token and presence and keeps the contacts and blocked list.
void ChatModel::addUser(const std::string& userId, const std::string& token, Wemble::UserStateType presence) {
    User& user = users_[userId];
    user.token = token;
    user.presence = presence;
}

// Scans the users in turn. An empty token matches nobody, even a user whose stored token is empty.
std::optional<std::string> ChatModel::userOfToken(const std::string& token) const {
    for (const auto& [id, user] : users_) {
        if (!token.empty() && user.token == token) {
            return id;
        }
    }
    return std::nullopt;
}

// Stores the friendship in both directions with one shared channel id. operator[] creates a user
// that is not there yet, and the channel itself is not created.
void ChatModel::addContacts(const std::string& userId, const std::string& otherId,
                            const std::string& channelId) {
    Wemble::Contact contact;
    contact.set_userid(otherId);
    contact.set_channelid(channelId);
    contact.set_sourcetype(Wemble::CONTACT_CARD);
    users_[userId].contacts[otherId] = contact;
    contact.set_userid(userId);
    users_[otherId].contacts[userId] = contact;
}

void ChatModel::addChannel(const Wemble::Channel& channel) { channels_[channel.id()] = channel; }

void ChatModel::addMessage(const Wemble::Message& message) {
    messages_[message.channelid()].push_back(message);
}

void ChatModel::addFriendRequest(const Wemble::FriendRequest& request) { requests_[request.id()] = request; }

void ChatModel::block(const std::string& userId, const std::string& blockedId) {
    users_[userId].blocked.push_back(blockedId);
}

void ChatModel::setPresence(const std::string& userId, Wemble::UserStateType presence) {
    users_[userId].presence = presence;
}

// An unknown user has no contacts; find is used so that asking does not create an entry.
std::vector<std::string> ChatModel::contactsOf(const std::string& userId) const {
    std::vector<std::string> ids;
    if (const auto found = users_.find(userId); found != users_.end()) {
        for (const auto& [id, contact] : found->second.contacts) {
            ids.push_back(id);
        }
    }
    return ids;
}

std::size_t ChatModel::messageCount(const std::string& channelId) const {
    const auto found = messages_.find(channelId);
    return found == messages_.end() ? 0 : found->second.size();
}

// The prefixes share one counter, so numbers are unique across kinds: after "m-5" the next push is
// "push-6".
std::string ChatModel::nextId(const char* prefix) { return prefix + std::to_string(++counter_); }

// Returns the channel id stored with the contact, or a new id for someone who is not a contact,
// and creates the channel if it does not exist. For friends made by an accepted request this is
// where the channel comes into being, since accepting stores just the id.
std::string ChatModel::directChannelOf(const std::string& userId, const std::string& otherId) {
    const auto& contacts = users_[userId].contacts;
    const auto contact = contacts.find(otherId);
    const std::string channelId = contact != contacts.end() ? contact->second.channelid() : nextId("direct-");
    if (!channels_.contains(channelId)) {
        Wemble::Channel channel;
        channel.set_id(channelId);
        channel.set_type(Wemble::DIRECT);
        for (const std::string& party : {userId, otherId}) {
            auto* entry = channel.add_members();
            // The map key doubles as the member id: user "u1" in "direct-4" becomes "direct-4-u1".
            entry->set_key(channelId + "-" + party);
            entry->mutable_value()->set_id(entry->key());
            entry->mutable_value()->set_userid(party);
            entry->mutable_value()->set_channelid(channelId);
        }
        channels_[channelId] = channel;
    }
    return channelId;
}

// A push answers no request, so it gets an id of its own, where reply() repeats the request's id.
Wemble::Response ChatModel::newPush() {
    Wemble::Response push;
    push.set_id(nextId("push-"));
    *push.mutable_timestamp() = now();
    return push;
}

Wemble::Response ChatModel::reply(const Wemble::Request& request) {
    Wemble::Response response;
    response.set_id(request.id());
    *response.mutable_timestamp() = now();
    return response;
}

// Starts from a new reply, so whatever the caller had already put into its response is dropped.
Wemble::Response ChatModel::error(const Wemble::Request& request, Wemble::WembleError code,
                                  const std::string& reason) {
    Wemble::Response response = reply(request);
    response.mutable_error()->set_code(code);
    response.mutable_error()->set_reason(reason);
    return response;
}

// Invisible users look offline to others but see their own true state. Unknown users count as
// offline.
Wemble::UserStateType ChatModel::visiblePresence(const std::string& userId,
                                                 const std::string& askedBy) const {
    const auto found = users_.find(userId);
    if (found == users_.end()) {
        return Wemble::UserStateTypeOffLine;
    }
    const Wemble::UserStateType presence = found->second.presence;
    return presence == Wemble::UserStateTypeInvisible && userId != askedBy ? Wemble::UserStateTypeOffLine
                                                                           : presence;
}

// The pointer leads into the stored channel and holds until that channel is replaced or changed;
// null means no such channel or no such member.
const Wemble::ChannelMember* ChatModel::memberOf(const std::string& channelId,
                                                 const std::string& userId) const {
    const auto channel = channels_.find(channelId);
    if (channel == channels_.end()) {
        return nullptr;
    }
    for (const auto& entry : channel->second.members()) {
        if (entry.value().userid() == userId) {
            return &entry.value();
        }
    }
    return nullptr;
}

std::vector<std::string> ChatModel::memberUsers(const std::string& channelId) const {
    std::vector<std::string> ids;
    if (const auto channel = channels_.find(channelId); channel != channels_.end()) {
        for (const auto& entry : channel->second.members()) {
            ids.push_back(entry.value().userid());
        }
    }
    return ids;
}

// Builds a message without storing it, so notices reach users as pushes and are not found by
// kFetchUpdatedMessages.
Wemble::Message ChatModel::notice(const std::string& channelId, Wemble::NoticeType type,
                                  const std::string& source, const std::vector<std::string>& targets) {
    Wemble::Message message;
    message.set_id(nextId("m-"));
    message.set_type(Wemble::NOTICE);
    message.set_channelid(channelId);
    *message.mutable_createdtime() = now();
    message.mutable_notice()->set_type(type);
    message.mutable_notice()->set_source(source);
    for (const std::string& target : targets) {
        message.mutable_notice()->add_targets(target);
    }
    return message;
}

// Reads the stored presence, so the new state must be set first. Going invisible reaches the
// contacts as offline.
void ChatModel::pushPresence(const std::string& userId, std::vector<Push>& pushes) {
    for (const std::string& contact : contactsOf(userId)) {
        Wemble::Response push = newPush();
        Wemble::UserState* state = push.mutable_userstates()->add_userstates();
        state->set_userid(userId);
        state->set_type(visiblePresence(userId, contact));
        pushes.push_back({contact, std::move(push)});
    }
}

// Dispatches on the kind of request. The reply is meant for userId, and whatever users must learn
// besides is appended to pushes, whose existing entries stay. An unknown userId gets an entry
// through operator[].
Wemble::Response ChatModel::answer(const std::string& userId, const Wemble::Request& request,
                                   std::vector<Push>& pushes) {
    User& user = users_[userId];
    Wemble::Response response = reply(request);
    switch (request.kind_case()) {
    // Calling the mutable accessor selects the kind of reply even when nothing is filled in, so
    // the client gets an empty answer rather than an unset one.
    case Wemble::Request::kPing: response.mutable_pong(); break;
    case Wemble::Request::kAck: response.mutable_empty(); break;
    case Wemble::Request::kGetContacts: {
        std::vector<std::string> ids;
        for (const auto& [id, contact] : user.contacts) {
            ids.push_back(id);
            // The ids are collected either way, so the checksum covers the full list when the
            // contacts themselves are left out.
            if (!request.getcontacts().checksumonly()) {
                *response.mutable_contacts()->add_contacts() = contact;
            }
        }
        response.mutable_contacts()->set_checksum(contactsChecksum(ids));
        break;
    }
    case Wemble::Request::kGetUserState:
        response.mutable_userstates();
        for (const std::string& id : request.getuserstate().userids()) {
            Wemble::UserState* state = response.mutable_userstates()->add_userstates();
            state->set_userid(id);
            state->set_type(visiblePresence(id, userId));
        }
        break;
    case Wemble::Request::kPostUserState:
        // Any action other than invisible means online.
        user.presence = request.postuserstate().action() == Wemble::UserStateActionInvisible
                            ? Wemble::UserStateTypeInvisible
                            : Wemble::UserStateTypeOnline;
        response.mutable_empty();
        pushPresence(userId, pushes);
        break;
    case Wemble::Request::kGetFriendRequests:
    case Wemble::Request::kGetUpdatedFriendRequests: {
        const bool sinceOnly = request.has_getupdatedfriendrequests();
        response.mutable_friendrequests();
        for (const auto& [id, friendRequest] : requests_) {
            const bool involved = friendRequest.from() == userId || friendRequest.to() == userId;
            // The plain request lists both sent and received ones; the updated kind keeps those
            // changed strictly after the given time, so passing the last seen time does not repeat
            // that request.
            if (involved && (!sinceOnly || after(friendRequest.updatedtime(),
                                                 request.getupdatedfriendrequests().since()))) {
                *response.mutable_friendrequests()->add_requests() = friendRequest;
            }
        }
        break;
    }
    case Wemble::Request::kGetBlocked:
        response.mutable_blocked();
        for (const std::string& id : user.blocked) {
            response.mutable_blocked()->add_userids(id);
        }
        break;
    case Wemble::Request::kGetChannels:
        response.mutable_channels();
        for (const auto& [id, channel] : channels_) {
            if (memberOf(id, userId) != nullptr) {
                auto* entry = response.mutable_channels()->add_channels();
                entry->set_key(id);
                *entry->mutable_value() = channel;
            }
        }
        break;
    case Wemble::Request::kGetChannel: {
        const auto channel = channels_.find(request.getchannel().channelid());
        if (channel == channels_.end()) {
            return error(request, Wemble::ChannelNotFound, "no such channel");
        }
        *response.mutable_channel() = channel->second;
        // Clears the members in the reply's copy; the stored channel keeps them.
        if (!request.getchannel().has_withmembers()) {
            response.mutable_channel()->clear_members();
        }
        break;
    }
    case Wemble::Request::kGetChannelMembers: {
        const auto channel = channels_.find(request.getchannelmembers().channelid());
        if (channel == channels_.end()) {
            return error(request, Wemble::ChannelNotFound, "no such channel");
        }
        for (const auto& entry : channel->second.members()) {
            auto* member = response.mutable_channelmembers()->add_members();
            member->set_key(entry.key());
            *member->mutable_value() = entry.value();
        }
        break;
    }
    case Wemble::Request::kPostMessage: {
        const Wemble::PostMessage& post = request.postmessage();
        // Supplies both the membership check and the member id, which is what the message carries
        // in place of the user id.
        const Wemble::ChannelMember* sender = memberOf(post.channelid(), userId);
        if (sender == nullptr) {
            return error(request, Wemble::NotChannelMember, "not a member of the channel");
        }
        Wemble::Message message;
        message.set_id(nextId("m-"));
        message.set_type(post.type());
        message.set_channelid(post.channelid());
        message.set_memberid(sender->id());
        message.set_nonce(post.nonce());
        *message.mutable_createdtime() = now();
        message.set_content(post.text());
        *message.mutable_richspans() = post.richspans();
        if (post.has_meta()) {
            *message.mutable_meta() = post.meta();
        }
        // The stored message, the reply and the pushes carry the same id, time and nonce.
        addMessage(message);
        *response.mutable_messagecreated()->mutable_message() = message;
        for (const std::string& member : memberUsers(post.channelid())) {
            // The sender already has the message in the reply.
            if (member != userId) {
                Wemble::Response push = newPush();
                *push.mutable_messagecreated()->mutable_message() = message;
                pushes.push_back({member, std::move(push)});
            }
        }
        break;
    }
    case Wemble::Request::kRequestFriend: {
        const std::string target = request.requestfriend().userid();
        if (target == userId) {
            return error(request, Wemble::CannotAddYourself, "cannot add yourself");
        }
        if (user.contacts.contains(target)) {
            return error(request, Wemble::FriendshipExists, "already friends");
        }
        Wemble::FriendRequest created;
        created.set_id(nextId("fr-"));
        created.set_from(userId);
        created.set_to(target);
        created.set_state(Wemble::PENDING);
        *created.mutable_updatedtime() = now();
        addFriendRequest(created);
        *response.mutable_friendrequest() = created;
        Wemble::Response push = newPush();
        *push.mutable_friendrequest() = created;
        pushes.push_back({target, std::move(push)});
        break;
    }
    case Wemble::Request::kAcceptFriendRequest:
    case Wemble::Request::kRejectFriendRequest: {
        const bool accept = request.has_acceptfriendrequest();
        const std::string id =
            accept ? request.acceptfriendrequest().requestid() : request.rejectfriendrequest().requestid();
        const auto found = requests_.find(id);
        // Only the addressee may decide. A request addressed to someone else gives the same error
        // as an unknown id.
        if (found == requests_.end() || found->second.to() != userId) {
            return error(request, Wemble::RequestNotFound, "no such request");
        }
        // The request stays in the map with its new state and time, which is how
        // kGetUpdatedFriendRequests reports the decision to both sides; a rejection sends no push.
        found->second.set_state(accept ? Wemble::ACCEPTED : Wemble::DENIED);
        *found->second.mutable_updatedtime() = now();
        response.mutable_empty();
        if (accept) {
            const std::string requester = found->second.from();
            const std::string channelId = nextId("direct-");
            addContacts(userId, requester, channelId);
            // Both sides get a notice, the accepting user too. notice() runs for each, so the two
            // messages have different ids.
            for (const std::string& party : {userId, requester}) {
                Wemble::Response push = newPush();
                *push.mutable_messagecreated()->mutable_message() =
                    notice(channelId, Wemble::kAcceptFriendRequest, userId, {requester, id});
                pushes.push_back({party, std::move(push)});
            }
        }
        break;
    }
    case Wemble::Request::kRemoveFriend: {
        const std::string other = request.removefriend().userid();
        if (!user.contacts.contains(other)) {
            return error(request, Wemble::FriendshipNotFound, "not friends");
        }
        // Copied before the erase below removes the entry it comes from; the notices still need
        // it.
        const std::string channelId = user.contacts[other].channelid();
        user.contacts.erase(other);
        // Both directions go; the channel and its messages stay.
        users_[other].contacts.erase(userId);
        response.mutable_empty();
        for (const std::string& party : {userId, other}) {
            Wemble::Response push = newPush();
            *push.mutable_messagecreated()->mutable_message() =
                notice(channelId, Wemble::kFriendRelationRemoved, userId, {other});
            pushes.push_back({party, std::move(push)});
        }
        break;
    }
    case Wemble::Request::kRequestStranger: {
        const std::string other = request.requeststranger().userid();
        if (!users_.contains(other)) {
            return error(request, Wemble::UserNotFound, "no such user");
        }
        response.mutable_strangerrequest()->set_channelid(directChannelOf(userId, other));
        break;
    }
    // Accepted with an empty reply; nothing is stored or pushed.
    case Wemble::Request::kPostSubZoneMessage: response.mutable_empty(); break;
    case Wemble::Request::kFetchUpdatedMessages: {
        // The channel's messages created after the time, oldest first, at most `amount` of them.
        const Wemble::FetchUpdatedMessages& fetch = request.fetchupdatedmessages();
        if (memberOf(fetch.channelid(), userId) == nullptr) {
            return error(request, Wemble::NotChannelMember, "not a member of the channel");
        }
        std::vector<Wemble::Message> found;
        for (const Wemble::Message& message : messages_[fetch.channelid()]) {
            if (after(message.createdtime(), fetch.lastupdatedtime())) {
                found.push_back(message);
            }
        }
        // The swapped arguments sort the oldest first, and the stable sort keeps messages of the
        // same millisecond in stored order.
        std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
            return after(b.createdtime(), a.createdtime());
        });
        response.mutable_updatedmessages();
        // A negative amount counts as 0. As the oldest come first, an amount of 2 out of messages
        // at 5, 6 and 7 s returns those at 5 and 6.
        const auto amount = static_cast<std::size_t>(std::max(fetch.amount(), 0));
        for (std::size_t i = 0; i < found.size() && i < amount; ++i) {
            *response.mutable_updatedmessages()->add_messages() = found[i];
        }
        break;
    }
    case Wemble::Request::kWithdrawFriendRequests: {
        const auto found = requests_.find(request.withdrawfriendrequests().value());
        // Just the sender can withdraw; unlike a decided request, a withdrawn one is erased.
        if (found == requests_.end() || found->second.from() != userId) {
            return error(request, Wemble::RequestNotFound, "no such request");
        }
        // Saved first, because erase invalidates found and the push still needs the addressee.
        const std::string target = found->second.to();
        requests_.erase(found);
        response.mutable_empty();
        Wemble::Response push = newPush();
        push.mutable_friendrequestswithdraw()->set_value(request.withdrawfriendrequests().value());
        pushes.push_back({target, std::move(push)});
        break;
    }
    // Also reached when the request has no kind set.
    default:
        return error(request, Wemble::UnImplement,
                     "the development chat service does not serve this request");
    }
    return response;
}

} // namespace devserver::chat
