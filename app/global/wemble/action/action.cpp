/*
 * Applies what the server pushes to the boxes, to the observable WembleStore and to the running
 * game player. Each handler takes its push by value, so the coroutine keeps the data across its
 * waits. Handlers that wait for the server or for storage remember the session and stop if another
 * one has begun meanwhile. Game player notices go through a replaceable set of functions, by
 * default the bridge's, whose failures are logged and do not stop the handler.
 */
#include "app/global/wemble/action/action.h"

#include "app/global/store/global_store.h"
#include "app/global/wemble/store/message_writes.h"
#include "app/global/wemble/store/wemble_store.h"
#include "app/global/wemble/wemble_session.h"
#include "app/persistence/channel_box.h"
#include "app/persistence/channel_member_box.h"
#include "app/persistence/contact_box.h"
#include "app/persistence/friend_request_box.h"
#include "app/persistence/record_time.h"
#include "app/utils/logger.h"
#include "app/utils/spawn.h"
#include "app/utils/wemble_client/wemble_client.h"
#include "app/uvk_zorvan/bridge.h"
#include "app/wemble/response_result.h"

namespace wemble_action {

namespace {

QString qs(const std::string& text) { return QString::fromStdString(text); }

// A game player that is not running, or a bridge that cannot be loaded, loses the notice.
template <typename Call>
void deliver(const char* name, Call&& call) {
    try {
        call();
    } catch (const std::exception& error) {
        logger::log(QStringLiteral("Cannot tell the game player %1: %2")
                        .arg(QLatin1String(name), QString::fromUtf8(error.what())),
                    LogLevel::warning);
    }
}

// Starts with the bridge on first use; setGamePlayerCalls replaces the content of this same
// object, so references handed out by gamePlayerCalls see the replacement.
GamePlayerCalls& calls() {
    static GamePlayerCalls current = bridgeCalls();
    return current;
}

// Takes a contact out of the box, the contact map and the presence lists, which have to agree. The
// box comes first: if it throws, the lists in memory are unchanged.
void forgetContact(WembleStore& store, const QString& userId) {
    ContactBox::inactivate(userId);
    store.contacts.remove(userId);
    store.contactStates.set(withoutUser(store.contactStates.get(), userId));
}

QCoro::Task<> onAcceptFriendRequest(Wemble::NoticeData notice) {
    const quint64 session = wemble_session::currentSession();
    WembleStore& store = app::wembleStore();
    const QString source = qs(notice.source());
    if (source == app::globalStore().signedInUserId()) {
        // When the source is the signed-in user, the second target is the request's id: targets
        // [a, r9] remove r9. A notice with fewer targets cannot name one.
        if (notice.targets_size() < 2) {
            co_return;
        }
        const QString requestId = qs(notice.targets(1));
        if (store.friendRequests.contains(requestId)) {
            store.removePersistFriendRequest({requestId});
        }
    } else {
        // When somebody else is the source, every request to or from that user goes. The ids are
        // collected first, so the map is not changed while it is walked.
        std::vector<QString> ids;
        for (const auto& [id, request] : observable::untracked([&] { return store.friendRequests.get(); })) {
            if (qs(request.to()) == source || qs(request.from()) == source) {
                ids.push_back(id);
            }
        }
        store.removePersistFriendRequest(ids);
    }
    Wemble::Request request;
    request.mutable_getcontacts()->set_checksumonly(false);
    QCoro::Task<Wemble::Response> sending = wemble_client::send(request);
    const Wemble::Response reply = co_await std::move(sending);
    if (!wemble_session::isCurrent(session)) {
        co_return;
    }
    // The notice carries only ids, so the contact itself comes from this reply. An error reply
    // holds no contacts and the loop then adds nothing.
    for (const Wemble::Contact& contact : reply.contacts().contacts()) {
        if (qs(contact.userid()) == source) {
            spawn(store.onContactsAdd(contact), QStringLiteral("onContactsAdd"));
            break;
        }
    }
}

// The source is whoever ended the relation. If that is the signed-in user, the targets are the
// lost contacts; otherwise it is the source. Users who are not in the contact map are left alone.
void onFriendRelationRemoved(const Wemble::NoticeData& notice) {
    WembleStore& store = app::wembleStore();
    const QString source = qs(notice.source());
    if (source == app::globalStore().signedInUserId()) {
        for (const std::string& target : notice.targets()) {
            if (store.contacts.contains(qs(target))) {
                forgetContact(store, qs(target));
            }
        }
    }
    if (store.contacts.contains(source)) {
        forgetContact(store, source);
    }
}

} // namespace

// Wraps each bridge function in deliver. The inner lambdas may capture by reference because
// deliver calls them before it returns.
GamePlayerCalls bridgeCalls() {
    GamePlayerCalls bridge;
    bridge.relationFriendRequestChanged = [](int mode, std::optional<QString> from, std::optional<QString> to,
                                             std::optional<QString> requestId) {
        deliver("of a friend request",
                [&] { bindings::relationFriendRequestChanged(mode, from, to, requestId); });
    };
    bridge.textChatMessageCreated = [](QString channelId, QStringList memberIds,
                                       std::optional<QString> sender, int type, QString content,
                                       QString seconds, QString id, QString nonce) {
        deliver("of a message", [&] {
            bindings::textChatMessageCreated(channelId, memberIds, sender, type, content, seconds, id, nonce);
        });
    };
    bridge.textChatSubZoneMessageCreated = [](QString subZoneId, QString memberId, QString content,
                                              QString seconds, QString nonce, QString typeName) {
        deliver("of a sub-zone message", [&] {
            bindings::textChatSubZoneMessageCreated(subZoneId, memberId, content, seconds, nonce, typeName);
        });
    };
    bridge.relationOnFriendChanged = [](int mode, std::optional<QString> userId, int presence,
                                        std::optional<QString> channelId) {
        deliver("of a presence",
                [&] { bindings::relationOnFriendChanged(mode, userId, presence, channelId); });
    };
    bridge.accountSingleSignOn = [] {
        deliver("of the sign-in elsewhere", [] { bindings::accountSingleSignOn(); });
    };
    return bridge;
}

void setGamePlayerCalls(GamePlayerCalls replacement) { calls() = std::move(replacement); }

const GamePlayerCalls& gamePlayerCalls() { return calls(); }

QCoro::Task<> onFriendRequestReceived(Wemble::Response push) {
    WembleStore& store = app::wembleStore();
    const Wemble::FriendRequest& request = push.friendrequest();
    const QString id = qs(request.id());
    FriendRequestBox::upsert(request, record_time::millisecondsOf(push.timestamp()));
    // Checked before the insert below. A request pushed again updates the box and the store, but
    // the game player hears of it only once.
    if (!store.friendRequests.contains(id)) {
        calls().relationFriendRequestChanged(1, qs(request.from()), qs(request.to()), id);
    }
    store.friendRequests.insert(id, request);
    co_return;
}

QCoro::Task<> onFriendRequestsWithdrawReceived(Wemble::Response push) {
    // The pushed value is the id of the withdrawn request.
    app::wembleStore().removePersistFriendRequest({qs(push.friendrequestswithdraw().value())});
    co_return;
}

// Finds the message's channel and members, fetching and storing them if the channel is unknown,
// and then treats the message by type. An ordinary one is stored, told to the game player and
// appended to the store; a notice is never stored as a message but acted on.
QCoro::Task<> onMessageCreated(Wemble::Response push) {
    // Every wait may outlast the session: after one, nothing of another session's is touched.
    const quint64 session = wemble_session::currentSession();
    WembleStore& store = app::wembleStore();
    const Wemble::Message message = push.messagecreated().message();
    const QString channelId = qs(message.channelid());
    Wemble::Channel channel;
    WembleStore::MemberMap members;
    // A channel the store knows needs no request. Its members may be missing from the store; the
    // map is then empty and the sender stays unknown.
    if (const auto known = store.channels.value(channelId)) {
        channel = *known;
        members = store.members.value(channelId).value_or(WembleStore::MemberMap());
    } else {
        Wemble::GetChannelMembers getMembers;
        getMembers.set_channelid(channelId.toStdString());
        getMembers.set_includingself(true);
        getMembers.set_includingexit(false);
        Wemble::Request request;
        request.mutable_getchannel()->set_channelid(channelId.toStdString());
        *request.mutable_getchannel()->mutable_withmembers() = getMembers;
        QCoro::Task<Wemble::Response> fetchingChannel = wemble_client::send(request);
        const Wemble::Response channelReply = co_await std::move(fetchingChannel);
        if (!wemble_session::isCurrent(session)) {
            co_return;
        }
        // Without its channel the message is still kept and passed on, with no members.
        if (!wemble::hasError(channelReply)) {
            channel = channelReply.channel();
            // A channel that cannot be stored now is kept with its messages, and known meanwhile.
            std::optional<QString> notStored;
            // A failed write must not lose the message, so only its text is kept and the work goes
            // on. If storing the members fails as well, that later text replaces this one.
            try {
                ChannelBox::upsert(channel);
            } catch (...) {
                notStored = errorText(std::current_exception());
            }
            Wemble::Request membersRequest;
            *membersRequest.mutable_getchannelmembers() = getMembers;
            QCoro::Task<Wemble::Response> fetchingMembers = wemble_client::send(membersRequest);
            const Wemble::Response membersReply = co_await std::move(fetchingMembers);
            if (!wemble_session::isCurrent(session)) {
                co_return;
            }
            std::vector<Wemble::ChannelMember> fetched;
            // The same entries are needed twice: as a list for the box and as a map by member id
            // for the store and the sender lookup.
            for (const auto& entry : membersReply.channelmembers().members()) {
                fetched.push_back(entry.value());
                members.insert(qs(entry.key()), entry.value());
            }
            QCoro::Task<> storingMembers = ChannelMemberBox::bulkUpsert(fetched);
            try {
                co_await std::move(storingMembers);
            } catch (...) {
                notStored = errorText(std::current_exception());
            }
            if (!wemble_session::isCurrent(session)) {
                co_return;
            }
            if (notStored) {
                // The time given is one millisecond before the message's own: a message created at
                // 5000 ms keeps its channel at 4999.
                message_writes::keepChannel(channel, std::move(fetched), *notStored,
                                            record_time::millisecondsOf(message.createdtime()) - 1);
            }
            // Members go in before the channel, so whoever reacts to the new channel finds them.
            // After this the channel's next message takes the short path above; a channel whose
            // fetch failed is not entered and is asked for again.
            store.members.insert(qs(channel.id()), members);
            store.channels.insert(qs(channel.id()), channel);
        }
    }
    if (message.type() != Wemble::NOTICE) {
        // One that cannot be written now is still new: it is passed on and written later.
        QCoro::Task<message_writes::Outcome> storing = message_writes::store(message);
        const message_writes::Outcome stored = co_await std::move(storing);
        // A message that is already known was passed on before; stopping here prevents a second
        // notice and a second entry in the store.
        if (stored == message_writes::Outcome::known || !wemble_session::isCurrent(session)) {
            co_return;
        }
        QStringList memberUserIds;
        std::optional<QString> sender;
        // Messages name a member, the game player wants users. With m1 as user u1 and m2 as user
        // u2, a message from m2 gives both users as members and u2 as sender. The sender stays
        // empty if the member is not in the map.
        for (const auto& [memberId, member] : members) {
            memberUserIds.append(qs(member.userid()));
            if (memberId == qs(message.memberid())) {
                sender = qs(member.userid());
            }
        }
        // Only whole seconds are passed, as text; the fraction is dropped.
        calls().textChatMessageCreated(
            channelId, memberUserIds, sender, message.type(), qs(message.content()),
            QString::number(message.createdtime().seconds()), qs(message.id()), qs(message.nonce()));
        store.appendReceivedMessage(message);
        co_return;
    }
    // Kinds of notice not listed here are ignored.
    switch (message.notice().type()) {
    case Wemble::kSystemSingleSignOn: {
        QCoro::Task<> kickingOut = wemble_client::processKickedOut();
        co_await std::move(kickingOut);
        break;
    }
    case Wemble::kAcceptFriendRequest: {
        QCoro::Task<> accepting = onAcceptFriendRequest(message.notice());
        co_await std::move(accepting);
        break;
    }
    case Wemble::kFriendRelationRemoved: onFriendRelationRemoved(message.notice()); break;
    default: break;
    }
}

QCoro::Task<> onZoneMessageReceived(Wemble::Response push) {
    const Wemble::SubZoneMessageCreated& created = push.subzonemessagecreated();
    // Notices are not passed on. The time comes from the push, and the type goes out as its name
    // in the protocol definition.
    if (created.type() != Wemble::Notice) {
        calls().textChatSubZoneMessageCreated(
            qs(created.subzoneid()), qs(created.subzonememberid()), qs(created.content()),
            QString::number(push.timestamp().seconds()), qs(created.nonce()),
            qs(Wemble::SubZoneMessageType_Name(created.type())));
    }
    co_return;
}

// Moves the users named in the push to their new presence and then tells the game player about
// every listed contact, changed or not. With a and b under 1 and a push putting a under 2, the
// result is b under 1 and a under 2, and both are told.
QCoro::Task<> onUserStatesChange(Wemble::Response push) {
    WembleStore& store = app::wembleStore();
    const QString own = app::globalStore().signedInUserId();
    const auto& states = push.userstates().userstates();
    PresenceBuilder builder(observable::untracked([&] { return store.contactStates.get(); }));
    // Everyone named leaves their old list first, or a contact would stand under two presences.
    // This also clears a user who is no longer a contact, as the loop below adds only contacts.
    for (const Wemble::UserState& state : states) {
        builder.remove(qs(state.userid()));
    }
    for (const Wemble::UserState& state : states) {
        const QString id = qs(state.userid());
        if (id == own) {
            // The user's own presence has its own cell and does not enter the contact lists.
            store.userStateType.set(state.type());
        } else if (store.contacts.contains(id)) {
            builder.add(state.type(), id);
        }
    }
    WembleStore::PresenceMap presence = builder.take();
    for (const auto& [type, ids] : presence) {
        for (const QString& id : ids) {
            calls().relationOnFriendChanged(3, id, type, std::nullopt);
        }
    }
    // Comes last because it moves the map away, which the loop above still reads.
    store.contactStates.set(std::move(presence));
    co_return;
}

} // namespace wemble_action
