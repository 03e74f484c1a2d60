/*
 * Serves the game player's chat and friend calls from the chat store, the message and channel
 * boxes and requests to the chat service. The listing methods return null and deliver their
 * content as separate bindings calls to the asking peer, all sent before the method finishes. The
 * others return a result, or null where there is nothing to tell. Work handed to spawn is not
 * awaited, so its outcome does not reach the answer. Arguments are taken by value, so that each
 * coroutine keeps its own copy across a co_await.
 */
#include "app/utils/uvk/chat_bridge_methods.h"

#include "app/global/store/global_store.h"
#include "app/global/wemble/store/wemble_store.h"
#include "app/kestrane/backend_client.h"
#include "app/kestrane/call_policy.h"
#include "app/kestrane/requests.h"
#include "app/persistence/channel_box.h"
#include "app/persistence/channel_member_box.h"
#include "app/persistence/message_box.h"
#include "app/utils/spawn.h"
#include "app/utils/wemble_client/wemble_client.h"
#include "app/uvk_zorvan/bridge.h"
#include "app/wemble/message_util.h"

#include <algorithm>

namespace uvk::chat_bridge {

namespace {

// Error codes of a friend request that no longer exists on the service.
constexpr int kRequestNotFound = 12295;
constexpr int kRequestClosed = 12297;

// Ten seconds unless setInvitationLookupLimit replaces it. It is read when a lookup starts, so a
// change applies to later invitations.
std::chrono::milliseconds invitationLookupLimit{10'000};

WembleStore& store() { return app::wembleStore(); }

template <typename Read>
auto untracked(Read read) {
    return observable::untracked(std::move(read));
}

QString text(const std::string& value) { return QString::fromStdString(value); }

// The user id of each member, in the member map's order.
QStringList memberUserIds(const WembleStore::MemberMap& members) {
    QStringList userIds;
    for (const auto& [memberId, member] : members) {
        userIds.append(text(member.userid()));
    }
    return userIds;
}

} // namespace

void setInvitationLookupLimit(std::chrono::milliseconds limit) { invitationLookupLimit = limit; }

QCoro::Task<Json> textChatPostSubZoneMessage(Json arguments, int64_t) {
    const int64_t type = integerArgument(arguments, 3);
    // The cast to int drops the high bits, so 4294967297 would arrive as 1 and could pass for a
    // valid type; comparing with the uncast value rejects it. The type is checked before the
    // request is built, so nothing is sent for a wrong one.
    if (!Wemble::SubZoneMessageType_IsValid(static_cast<int>(type)) || type != static_cast<int>(type)) {
        throw BridgeArgumentError(3, "a sub-zone message type");
    }
    Wemble::Request request;
    Wemble::PostSubZoneMessage& post = *request.mutable_postsubzonemessage();
    post.set_subzoneid(textArgument(arguments, 0).toStdString());
    post.set_text(textArgument(arguments, 1).toStdString());
    post.set_nonce(textArgument(arguments, 2).toStdString());
    post.set_type(static_cast<Wemble::SubZoneMessageType>(type));
    const Wemble::Response response = co_await wemble_client::send(std::move(request));
    // 0 is also this method's failure value in the table, so the caller sees a refusal by the
    // service and a thrown error alike.
    co_return response.has_error() ? 0 : 1;
}

QCoro::Task<Json> relationRequestFriend(Json arguments, int64_t) {
    // Positions 0 and 2 are used; position 1 is not read, so it may hold a value of any type.
    const QString userId = textArgument(arguments, 0);
    const QString sourceId = textArgument(arguments, 2);
    const bool sent = co_await store().onSendFriendRequest(userId, sourceId);
    co_return sent ? 1 : 0;
}

// A user whose contact record is gone is no friend any more and is left out.
QCoro::Task<Json> relationGetFriends(Json, int64_t peer) {
    // This opening call, with 0 and no user, goes out even when there are no friends. The calls
    // with 1 that follow carry one friend each, with the presence as a number and the channel id.
    bindings::relationOnFriendChanged(0, std::nullopt, 0, std::nullopt, peer);
    const auto states = untracked([] { return store().contactStates.get(); });
    const auto contacts = untracked([] { return store().contacts.get(); });
    for (const auto& [presence, userIds] : states) {
        for (const QString& userId : userIds) {
            if (const Wemble::Contact* contact = contacts.find(userId)) {
                bindings::relationOnFriendChanged(1, userId, static_cast<int>(presence),
                                                  text(contact->channelid()), peer);
            }
        }
    }
    co_return Json();
}

QCoro::Task<Json> relationGetBlocked(Json, int64_t peer) {
    // Same sequence as for friends: one call with 0 and no user, then one with 1 for each blocked
    // user. An empty list gives the opening call alone.
    bindings::relationOnBlockChanged(0, std::nullopt, peer);
    const auto blocked = untracked([] { return store().blocked.get(); });
    for (const QString& userId : blocked) {
        bindings::relationOnBlockChanged(1, userId, peer);
    }
    co_return Json();
}

QCoro::Task<Json> textChatSendInvitation(Json arguments, int64_t) {
    const QString userId = textArgument(arguments, 0);
    const QString gameId = textArgument(arguments, 1);
    const QString roomName = textArgument(arguments, 2);
    // Only a contact can be invited, because the message goes to the channel id in the contact
    // record. For anyone else the method ends here, before the game is looked up.
    const std::optional<Wemble::Contact> contact = untracked([&] { return store().contacts.value(userId); });
    if (!contact) {
        co_return Json();
    }
    // Taken before the lookup suspends; the shared pointer keeps this user object alive until the
    // nickname is read after it.
    const std::shared_ptr<User> self = untracked([] { return app::globalStore().currentUser.get(); });
    std::shared_ptr<GetGameByIdReply> reply;
    try {
        reply = co_await kestrane::withTimeout(
            backend_client::backendClient()->getGameById(kestrane::makeGetGameByIdArgs(gameId)),
            invitationLookupLimit);
    } catch (const kestrane::TimeoutError&) {
        // Only running out of time is turned into a quiet null. Other errors of the lookup leave
        // the method as exceptions.
        co_return Json();
    }
    if (!reply || reply->values_size() == 0) {
        co_return Json();
    }
    Wemble::MessageMeta meta;
    meta.set_mime("application/drom+ingame");
    meta.set_objectid(gameId.toStdString());
    for (const auto& [key, value] : {std::pair<std::string, std::string>{"hostUser", self->nickname()},
                                     {"gameName", reply->values(0).name()},
                                     {"roomName", roomName.toStdString()}}) {
        auto* property = meta.add_extendedproperties();
        property->set_key(key);
        property->set_value(value);
    }
    // Not awaited: the null answer means that the invitation was handed over, not that it arrived.
    // It is the same null as for an unknown contact or game, so the caller cannot tell these cases
    // apart.
    spawn(store().onSendMessage(MessageUtil::createMediaMessage(text(contact->channelid()),
                                                                app::globalStore().signedInUserId(), meta)),
          QStringLiteral("invitation message"));
    co_return Json();
}

QCoro::Task<Json> textChatPostMessage(Json arguments, int64_t) {
    // The last two arguments are swapped on the way: position 2 of the call is passed third and
    // position 1 fourth.
    MessageUnion message =
        MessageUtil::createPlainMessage(textArgument(arguments, 0), app::globalStore().signedInUserId(),
                                        textArgument(arguments, 2), textArgument(arguments, 1));
    const QString id = co_await store().onSendMessage(std::move(message));
    co_return id.toStdString();
}

// A channel whose members are unknown is listed with none.
QCoro::Task<Json> textChatGetRecentChannels(Json, int64_t peer) {
    const auto channels = untracked([] { return store().channels.get(); });
    const auto members = untracked([] { return store().members.get(); });
    for (const auto& [channelId, channel] : channels) {
        const WembleStore::MemberMap* channelMembers = members.find(channelId);
        // One call per channel, with no opening call and no end marker. The table gives this
        // method no answer, so these calls are all that the game player receives.
        bindings::textChatRecentChannel(
            channelId, channelMembers ? memberUserIds(*channelMembers) : QStringList(), peer);
    }
    co_return Json();
}

// Records go out newest first, then the end marker, also when reading the cache fails. A
// message whose member is not (or no longer) known goes out with a null sender.
QCoro::Task<Json> textChatGetHistoryRecord(Json arguments, int64_t peer) {
    // Read outside the try, because the end marker needs the channel id: when this argument is
    // wrong, the method throws without sending a marker.
    const QString channelId = textArgument(arguments, 0);
    std::exception_ptr failure;
    try {
        const QString before = textArgument(arguments, 1);
        // Clamped as 64 bits before the cast, so a huge number becomes kMaxHistoryLimit instead of
        // being cut to some other value. Zero and negative numbers become 1.
        const int limit =
            static_cast<int>(std::clamp<int64_t>(integerArgument(arguments, 2), 1, kMaxHistoryLimit));
        std::optional<int64_t> beforeMs;
        if (!before.isEmpty()) {
            bool isNumber = false;
            beforeMs = before.toLongLong(&isNumber);
            // An empty text means no time bound, but any other text must be a number as a whole:
            // "12a" is refused rather than read as no bound.
            if (!isNumber) {
                throw BridgeArgumentError(1, "a decimal time");
            }
        }
        // Any channel id may come: one the store does not hold is read (when it has a box at all)
        // and its box closed again, so the game player leaves no files and no descriptors behind.
        const MessageBox::ChannelUse use = untracked([&] { return store().channels.contains(channelId); })
                                               ? MessageBox::ChannelUse::inUse
                                               : MessageBox::ChannelUse::notInUse;
        QCoro::Task<std::vector<Wemble::Message>> reading = MessageBox::get(channelId, beforeMs, limit, use);
        const std::vector<Wemble::Message> messages = co_await reading;
        // Looked up after the read has finished, so senders are resolved with the members known at
        // that moment, not with those from when the call came in.
        const auto members = untracked([&] { return store().members.value(channelId); });
        for (const Wemble::Message& message : messages) {
            std::optional<QString> sender;
            if (members) {
                if (const Wemble::ChannelMember* member = members->find(text(message.memberid()))) {
                    sender = text(member->userid());
                }
            }
            bindings::textChatHistoryRecord(0, channelId, sender,
                                            QString::number(message.createdtime().seconds()),
                                            text(message.content()), static_cast<int>(message.type()),
                                            text(message.id()), text(message.nonce()), peer);
        }
    } catch (...) {
        // Held back instead of leaving at once, so that the end marker below goes out before the
        // failure is reported.
        failure = std::current_exception();
    }
    // Here 1 marks the end and 0 a record, unlike the relation calls, where 0 opens the list and 1
    // carries an entry.
    bindings::textChatHistoryRecord(1, channelId, std::nullopt, std::nullopt, std::nullopt, 0, std::nullopt,
                                    std::nullopt, peer);
    if (failure) {
        std::rethrow_exception(failure);
    }
    co_return Json();
}

QCoro::Task<Json> relationGetFriendRequest(Json, int64_t peer) {
    // Opening call with 0 and no request, then one call with 1 for each stored request, giving
    // sender, receiver and request id.
    bindings::relationFriendRequestChanged(0, std::nullopt, std::nullopt, std::nullopt, peer);
    const auto requests = untracked([] { return store().friendRequests.get(); });
    for (const auto& [requestId, request] : requests) {
        bindings::relationFriendRequestChanged(1, text(request.from()), text(request.to()), requestId, peer);
    }
    co_return Json();
}

QCoro::Task<Json> relationRemoveFriend(Json arguments, int64_t) {
    // The argument is read before the work is spawned, so a wrong one still fails this call. A
    // later failure of the removal does not.
    spawn(store().removeContact(textArgument(arguments, 0)), QStringLiteral("remove friend"));
    co_return Json();
}

// An accepted request leaves the store also when the new friend is missing from the contacts.
QCoro::Task<Json> relationAcceptFriendRequest(Json arguments, int64_t peer) {
    const QString requestId = textArgument(arguments, 0);
    // An id that the store does not hold ends the call before anything is sent. The request is
    // kept as a local value because its sender is needed after two waits, when the store may have
    // changed.
    const std::optional<Wemble::FriendRequest> request =
        untracked([&] { return store().friendRequests.value(requestId); });
    if (!request) {
        co_return Json();
    }
    Wemble::Request accept;
    accept.mutable_acceptfriendrequest()->set_requestid(requestId.toStdString());
    const Wemble::Response accepted = co_await wemble_client::send(std::move(accept));
    if (accepted.has_error()) {
        const int code = accepted.error().code();
        // These two codes mean that the request can no longer be accepted, so it is dropped from
        // the store as well. After any other error it stays, and accepting can be tried again.
        if (code == kRequestClosed || code == kRequestNotFound) {
            store().removePersistFriendRequest({requestId});
        }
        co_return Json();
    }
    Wemble::Request getContacts;
    getContacts.mutable_getcontacts()->set_checksumonly(false);
    const Wemble::Response contacts = co_await wemble_client::send(std::move(getContacts));
    // The accept reply is not used for the new friend's details; they are searched for in the full
    // contact list by the request's sender. A response without contacts reads as an empty list, so
    // nobody is found.
    const auto& list = contacts.contacts().contacts();
    const auto found = std::find_if(list.begin(), list.end(), [&](const Wemble::Contact& contact) {
        return contact.userid() == request->from();
    });
    if (found != list.end()) {
        // Sent directly to the asking peer with presence 0, before the store's own update is
        // started.
        bindings::relationOnFriendChanged(1, text(found->userid()), 0, text(found->channelid()), peer);
        spawn(store().onContactsAdd(*found), QStringLiteral("accepted friend"));
    }
    store().removePersistFriendRequest({requestId});
    co_return Json();
}

QCoro::Task<Json> relationRejectFriendRequest(Json arguments, int64_t) {
    const QString requestId = textArgument(arguments, 0);
    Wemble::Request reject;
    reject.mutable_rejectfriendrequest()->set_requestid(requestId.toStdString());
    // The service's reply is not awaited: the request leaves the store on the next line whether or
    // not the rejection gets through.
    spawn(wemble_client::send(std::move(reject)), QStringLiteral("reject friend request"));
    store().removePersistFriendRequest({requestId});
    co_return Json();
}

// The stranger's channel is cached in the boxes only; the chat store stays as it is.
QCoro::Task<Json> textChatRequestStranger(Json arguments, int64_t) {
    Wemble::Request ask;
    ask.mutable_requeststranger()->set_userid(textArgument(arguments, 0).toStdString());
    const Wemble::Response asked = co_await wemble_client::send(std::move(ask));
    if (asked.has_error()) {
        co_return "error";
    }
    const QString channelId = text(asked.strangerrequest().channelid());
    // A channel that the store holds needs no caching, so its id is returned without touching the
    // boxes.
    if (untracked([&] { return store().channels.contains(channelId); })) {
        co_return channelId.toStdString();
    }
    // Each box is checked on its own, so a call that got the channel but not its members is
    // completed by the next one, which goes straight on to the members.
    if (!ChannelBox::get(channelId)) {
        Wemble::Request getChannel;
        getChannel.mutable_getchannel()->set_channelid(channelId.toStdString());
        const Wemble::Response channel = co_await wemble_client::send(std::move(getChannel));
        if (channel.has_error()) {
            co_return "error";
        }
        ChannelBox::upsert(channel.channel(), false);
    }
    if (!ChannelMemberBox::getMembers(channelId).empty()) {
        co_return channelId.toStdString();
    }
    Wemble::Request getMembers;
    Wemble::GetChannelMembers& which = *getMembers.mutable_getchannelmembers();
    which.set_channelid(channelId.toStdString());
    which.set_includingself(true);
    which.set_includingexit(false);
    const Wemble::Response members = co_await wemble_client::send(std::move(getMembers));
    std::vector<Wemble::ChannelMember> stored;
    for (const auto& entry : members.channelmembers().members()) {
        stored.push_back(entry.value());
    }
    // Awaited, unlike the spawned work elsewhere, so the members have been handled by the box
    // before the game player learns the channel id.
    co_await ChannelMemberBox::bulkUpsert(std::move(stored));
    co_return channelId.toStdString();
}

} // namespace uvk::chat_bridge
