/*
 * Keeps the chat state of the signed-in user in observable fields and runs the requests that
 * change it. Most actions wait for the chat service first, then write the box on disk, then the
 * observable field, so a failure on the way leaves the later steps undone. Sending is the
 * exception: the provisional message is shown before the post and swapped for the service's
 * message afterwards, the two being matched by nonce. Message lists have the latest added message
 * at the head, and an index of nonces per channel, tied to the write count of the messages, spares
 * a search for duplicates.
 */
#include "app/global/wemble/store/wemble_store.h"

#include "app/global/wemble/store/message_writes.h"
#include "app/persistence/channel_box.h"
#include "app/persistence/channel_member_box.h"
#include "app/persistence/contact_box.h"
#include "app/persistence/friend_request_box.h"
#include "app/persistence/record_time.h"
#include "app/utils/logger.h"
#include "app/utils/spawn.h"
#include "app/utils/wemble_client/one_shot.h"
#include "app/utils/wemble_client/wemble_client.h"
#include "app/wemble/map_entries.h"
#include "app/wemble/message_util.h"
#include "app/wemble/response_result.h"

#include <QDateTime>
#include <algorithm>
#include <stdexcept>

namespace {

// Shared by the whole process and read when a presence question is sent, so a change applies to
// later questions only.
std::chrono::milliseconds presenceWaitLimit{15000};

observable::AsyncAction asyncAction(const char* name) {
    return observable::AsyncAction(QStringLiteral("_WembleStore.") + QLatin1String(name));
}

QString qs(const std::string& text) { return QString::fromStdString(text); }

void putMember(Wemble::Channel& channel, const QString& memberId, const Wemble::ChannelMember& member) {
    wemble::putEntry(*channel.mutable_members(), memberId.toStdString(), member);
}

QString joined(const QList<QString>& values) {
    return values.isEmpty() ? QStringLiteral("[]") : "[" + values.join(QStringLiteral(", ")) + "]";
}

// Works for maps that iterate as key and value pairs; the callback decides how much of an entry is
// shown, as in "{a: 3, b: 1}".
template <typename Map, typename Describe>
QString describeMap(const Map& map, Describe describe) {
    QStringList entries;
    for (const auto& [key, value] : map) {
        entries.append(describe(key, value));
    }
    return "{" + entries.join(QStringLiteral(", ")) + "}";
}

} // namespace

// Builds a new map and leaves the given one alone. A type whose last user is taken out stays in
// the result with an empty set.
WembleStore::PresenceMap withoutUser(const WembleStore::PresenceMap& presence, const QString& userId) {
    WembleStore::PresenceMap result;
    for (const auto& [type, ids] : presence) {
        observable::OrderedSet<QString> kept = ids;
        kept.remove(userId);
        result.insert(type, std::move(kept));
    }
    return result;
}

// Works on a private copy of the presence, so that several changes reach the observable field as
// one set() of what take() returns.
PresenceBuilder::PresenceBuilder(const WembleStore::PresenceMap& start) {
    for (const auto& [type, ids] : start) {
        sets_.emplace_back(type, ids);
    }
}

// Adds the user under this type only and leaves the other types as they are: a user held as online
// and then added as invisible is in both sets. To move a user, call remove() first.
void PresenceBuilder::add(Wemble::UserStateType type, const QString& userId) {
    auto found =
        std::find_if(sets_.begin(), sets_.end(), [type](const auto& entry) { return entry.first == type; });
    if (found == sets_.end()) {
        found = sets_.insert(sets_.end(), {type, {}});
    }
    found->second.insert(userId);
}

void PresenceBuilder::remove(const QString& userId) {
    for (auto& [type, ids] : sets_) {
        ids.remove(userId);
    }
}

// Moves the sets out, so the builder is empty afterwards and starts from nothing if it is used
// again.
WembleStore::PresenceMap PresenceBuilder::take() {
    WembleStore::PresenceMap presence;
    for (auto& [type, ids] : sets_) {
        presence.insert(type, std::move(ids));
    }
    sets_.clear();
    return presence;
}

WembleStore::WembleStore()
    : userStateType(QStringLiteral("_WembleStore.userStateType"), Wemble::UserStateTypeOffLine),
      contactStates(QStringLiteral("_WembleStore.contactStates")),
      contacts(QStringLiteral("_WembleStore.contacts")), channels(QStringLiteral("_WembleStore.channels")),
      members(QStringLiteral("_WembleStore.members")),
      lastTimeShown(QStringLiteral("_WembleStore.lastTimeShown")),
      friendRequests(QStringLiteral("_WembleStore.friendRequests")),
      blocked(QStringLiteral("_WembleStore.blocked")), messages(QStringLiteral("_WembleStore.messages")) {}

void WembleStore::setPresenceWaitLimit(std::chrono::milliseconds limit) { presenceWaitLimit = limit; }

// Answers offline whenever no state can be had: on a closed connection, a timeout, an error reply
// or a reply without states. A caller cannot tell these from a user who really is offline.
QCoro::Task<Wemble::UserStateType> WembleStore::getOtherUserState(QString userId) {
    return asyncAction("getOtherUserState").run([userId]() -> observable::ActionTask<Wemble::UserStateType> {
        Wemble::Request request;
        request.mutable_getuserstate()->add_userids(userId.toStdString());
        std::optional<Wemble::Response> reply;
        try {
            reply = co_await wemble_client::send(request, presenceWaitLimit);
        } catch (const wemble_client::ConnectionClosedError&) {
        } catch (const wemble_client::WaitTimeoutError&) {
        }
        // The order of the tests matters: the reply is empty after a caught exception, and the
        // first state may be read only once the list is known to have one.
        if (!reply || wemble::hasError(*reply) || reply->userstates().userstates().empty()) {
            co_return Wemble::UserStateTypeOffLine;
        }
        co_return reply->userstates().userstates(0).type();
    });
}

// The own presence changes here only after the service has accepted it; on an error reply the old
// value stays and the caller is not told.
QCoro::Task<> WembleStore::updateUserState(Wemble::UserStateType type) {
    return asyncAction("updateUserState").run([this, type]() -> observable::ActionTask<> {
        Wemble::UserStateAction action;
        if (type == Wemble::UserStateTypeOnline) {
            // Being online is not requested as such: the service is asked to end the invisible
            // state.
            action = Wemble::UserStateActionCancelInvisible;
        } else if (type == Wemble::UserStateTypeInvisible) {
            action = Wemble::UserStateActionInvisible;
        } else {
            // Thrown before a request is built, so an unsupported type never reaches the service.
            throw std::invalid_argument("only the online and invisible presence can be set");
        }
        Wemble::Request request;
        request.mutable_postuserstate()->set_action(action);
        const Wemble::Response reply = co_await wemble_client::send(request);
        if (!wemble::hasError(reply)) {
            userStateType.set(type);
        }
    });
}

// Finds the channel and its members, shows the provisional message, posts, and puts the created
// message in its place. The result is the created message's id, or an empty string when the
// channel is unknown to the service, the post is refused or the connection is closed. Other
// exceptions, such as a timeout, go on to the caller.
QCoro::Task<QString> WembleStore::onSendMessage(MessageUnion messageUnion) {
    return asyncAction("onSendMessage").run([this, messageUnion]() -> observable::ActionTask<QString> {
        try {
            const QString channelId = qs(messageUnion.postMessage.channelid());
            Wemble::Channel channel;
            // The channel is looked for in memory, then in the box, and only then at the service,
            // so a known channel needs no round trip. Members are held apart from the channel in
            // memory and have to be merged into the copy.
            if (const auto known = channels.value(channelId)) {
                channel = *known;
                if (const auto knownMembers = members.value(channelId)) {
                    for (const auto& [memberId, member] : *knownMembers) {
                        putMember(channel, memberId, member);
                    }
                }
            } else if (const auto cached = ChannelBox::get(channelId)) {
                channel = *cached;
            } else {
                Wemble::Request request;
                request.mutable_getchannel()->set_channelid(channelId.toStdString());
                const Wemble::Response reply = co_await wemble_client::send(request);
                if (wemble::hasError(reply)) {
                    logger::log(QStringLiteral("a post to channel %1 was not sent: the chat service does not "
                                               "know the channel (error %2)")
                                    .arg(logger::outside(channelId))
                                    .arg(reply.error().code()),
                                LogLevel::error);
                    co_return QString();
                }
                channel = reply.channel();
            }
            auto cachedMembers = ChannelMemberBox::getMembers(channelId);
            // A channel that cannot be stored now is kept with the post's message.
            std::optional<QString> notStored;
            // With no members in the box they are fetched, the user included and those who left
            // excluded, and used at once for this post whether or not they can be stored.
            if (cachedMembers.empty()) {
                Wemble::Request request;
                auto* get = request.mutable_getchannelmembers();
                get->set_channelid(channelId.toStdString());
                get->set_includingself(true);
                get->set_includingexit(false);
                const Wemble::Response reply = co_await wemble_client::send(request);
                std::vector<Wemble::ChannelMember> fetched;
                for (const auto& entry : reply.channelmembers().members()) {
                    fetched.push_back(entry.value());
                    cachedMembers.insertOrAssign(qs(entry.key()), entry.value());
                }
                QCoro::Task<> caching = ChannelMemberBox::bulkUpsert(std::move(fetched));
                try {
                    co_await std::move(caching);
                } catch (...) {
                    // Failing to store the members must not stop the post, so only the reason is
                    // kept until the channel itself has been tried.
                    notStored = errorText(std::current_exception());
                }
            }
            for (const auto& [memberId, member] : cachedMembers) {
                putMember(channel, memberId, member);
            }
            // This must come before the post is answered: replaceTmpMessage() finds the
            // provisional message by its nonce and does nothing when it is not in the list.
            actions_.run(u"appendHeadMessages", [&] { appendHeadMessages({messageUnion.message}, channel); });
            try {
                ChannelBox::activeIfAbsentUpsert(channel);
            } catch (...) {
                // If both the members and the channel fail to be stored, this later reason
                // replaces the earlier one.
                notStored = errorText(std::current_exception());
            }
            if (notStored) {
                std::vector<Wemble::ChannelMember> storedMembers;
                for (const auto& [memberId, member] : cachedMembers) {
                    storedMembers.push_back(member);
                }
                // The post is made after this moment.
                message_writes::keepChannel(channel, std::move(storedMembers), *notStored,
                                            QDateTime::currentMSecsSinceEpoch() - 1);
            }
            Wemble::Request post;
            *post.mutable_postmessage() = messageUnion.postMessage;
            const Wemble::Response reply = co_await wemble_client::send(post);
            // After a refusal the provisional message stays in the list as well, since nothing
            // here takes it out.
            if (wemble::hasError(reply)) {
                logger::log(QStringLiteral("the chat service refused a post to channel %1: error %2 %3")
                                .arg(logger::outside(channelId))
                                .arg(reply.error().code())
                                .arg(logger::outside(qs(reply.error().reason()))),
                            LogLevel::error);
                co_return QString();
            }
            const Wemble::Message& created = reply.messagecreated().message();
            // The storing is not awaited, so the id is returned whether or not the message has
            // reached the box yet.
            spawn(message_writes::store(created), QStringLiteral("onSendMessage"));
            actions_.run(u"replaceTmpMessage", [&] { replaceTmpMessage(created); });
            co_return qs(created.id());
        } catch (const wemble_client::ConnectionClosedError&) {
            // The provisional message stays shown; the caller learns that nothing was sent.
            logger::log("a post to channel " + logger::outside(qs(messageUnion.postMessage.channelid())) +
                            " was not sent: the chat connection is closed",
                        LogLevel::error);
            co_return QString();
        }
    });
}

// The presence is asked for before anything is changed, so an exception from the request leaves
// the box and the contacts as they were. A reply without states still adds the contact, just
// without a presence entry.
QCoro::Task<> WembleStore::onContactsAdd(Wemble::Contact contact) {
    return asyncAction("onContactsAdd").run([this, contact]() -> observable::ActionTask<> {
        Wemble::Request request;
        request.mutable_getuserstate()->add_userids(contact.userid());
        const Wemble::Response reply = co_await wemble_client::send(request);
        ContactBox::upsert(contact);
        contacts.insert(qs(contact.userid()), contact);
        // Copied after the wait and not before it, so presence changes that arrived during the
        // request are not overwritten.
        PresenceBuilder presence(contactStates.get());
        for (const Wemble::UserState& state : reply.userstates().userstates()) {
            presence.add(state.type(), qs(state.userid()));
        }
        contactStates.set(presence.take());
    });
}

// An error reply leaves the contact in place without telling the caller. On success the box entry
// is made inactive, while the fields in memory drop the user altogether.
QCoro::Task<> WembleStore::removeContact(QString userId) {
    return asyncAction("removeContact").run([this, userId]() -> observable::ActionTask<> {
        Wemble::Request request;
        request.mutable_removefriend()->set_userid(userId.toStdString());
        const Wemble::Response reply = co_await wemble_client::send(request);
        if (wemble::hasError(reply)) {
            co_return;
        }
        ContactBox::inactivate(userId);
        contacts.remove(userId);
        contactStates.set(withoutUser(contactStates.get(), userId));
    });
}

QCoro::Task<bool> WembleStore::onSendFriendRequest(QString userId, QString sourceId) {
    return asyncAction("onSendFriendRequest").run([this, userId, sourceId]() -> observable::ActionTask<bool> {
        Wemble::Request request;
        auto* requestFriend = request.mutable_requestfriend();
        requestFriend->set_userid(userId.toStdString());
        requestFriend->set_message("");
        requestFriend->set_sourcetype(Wemble::CONTACT_CARD);
        requestFriend->set_sourceid(sourceId.toStdString());
        const Wemble::Response reply = co_await wemble_client::send(request);
        const Wemble::FriendRequest& created = reply.friendrequest();
        // Success is judged by the id alone: a reply that carries no friend request, as an error
        // does, yields a default one with an empty id.
        if (created.id().empty()) {
            co_return false;
        }
        FriendRequestBox::upsert(created, record_time::millisecondsOf(reply.timestamp()));
        friendRequests.insert(qs(created.id()), created);
        co_return true;
    });
}

// Empties the fields in memory only; the boxes are not touched. The nonce index needs no clearing
// here, because noncesOf() sees that the messages were written and drops it.
void WembleStore::clearWembleStore() {
    actions_.run(u"clearWembleStore", [this] {
        channels.clear();
        contacts.clear();
        contactStates.clear();
        friendRequests.clear();
        members.clear();
        messages.clear();
        lastTimeShown.clear();
        // The next user must not see the previous user's blocked list or presence.
        blocked.clear();
        userStateType.set(Wemble::UserStateTypeOffLine);
    });
}

// Marks a message that should show a time header by setting the lowest bit of its nanoseconds: 500
// becomes 501, and 501 stays. The gap is measured from the last marked message, not the last
// message: with messages 0.6 gaps apart, the first is marked, the second is not, and the third,
// 1.2 gaps after the first, is. A message older than the last marked one gets no mark.
void WembleStore::markTimeHeader(Wemble::Message& message) {
    const QString channelId = qs(message.channelid());
    const std::int64_t last = lastTimeShown.value(channelId).value_or(0);
    const std::int64_t seconds = message.createdtime().seconds();
    if (seconds - last > kTimeHeaderGapSeconds) {
        message.mutable_createdtime()->set_nanos(message.createdtime().nanos() | 1);
        lastTimeShown.insert(channelId, seconds);
    }
}

// Gives the nonces of the channel's listed messages, building the set on first use. The index
// counts as current while nonceIndexWrites_ equals the messages' write count, so a method that
// writes messages and keeps the index right must copy the count afterwards. The returned reference
// ends with the next clearing of the index, so don't hold it across other writes.
const std::unordered_set<std::string>& WembleStore::noncesOf(const QString& channelId) {
    if (nonceIndexWrites_ != messages.writeCount()) {
        // Written by someone else (a load, a setter, a clear): rebuilt per channel when asked.
        nonceIndex_.clear();
        nonceIndexWrites_ = messages.writeCount();
    }
    auto found = nonceIndex_.find(channelId);
    // A channel without a list gets an empty set, which is kept like the others.
    if (found == nonceIndex_.end()) {
        std::unordered_set<std::string> nonces;
        if (const QList<Wemble::Message>* list = messages.get().find(channelId)) {
            for (const Wemble::Message& held : *list) {
                nonces.insert(held.nonce());
            }
        }
        found = nonceIndex_.emplace(channelId, std::move(nonces)).first;
    }
    return found->second;
}

// Call noncesOf() for the channel first. Otherwise the lookup below could create an empty set or
// extend a stale one, and the count copied at the end would declare it current; messages already
// listed would then no longer be recognised as duplicates.
void WembleStore::prependInPlace(const QString& channelId, Wemble::Message message) {
    std::unordered_set<std::string>& nonces = nonceIndex_[channelId];
    nonces.insert(message.nonce());
    // In place: the list is not copied, so adding stays constant time however long it is.
    messages.update([&](auto& map) {
        QList<Wemble::Message>* list = map.find(channelId);
        if (list == nullptr) {
            map.insert(channelId, {});
            // Looked up again because the first search found nothing to point to; the new list
            // exists only from the insert on.
            list = map.find(channelId);
        }
        list->prepend(std::move(message));
    });
    nonceIndexWrites_ = messages.writeCount();
}

// Adds a message at the head unless its nonce is already listed, which also covers the user's own
// post arriving while its provisional message is shown. Messages stand in order of arrival and are
// not sorted by time.
void WembleStore::appendReceivedMessage(Wemble::Message message) {
    actions_.run(u"appendReceivedMessage", [&] {
        const QString channelId = qs(message.channelid());
        const bool known = noncesOf(channelId).contains(message.nonce());
        if (!messages.contains(channelId)) {
            messages.insert(channelId, {});
            nonceIndexWrites_ = messages.writeCount();
        }
        if (known) {
            return;
        }
        // Only after the test for duplicates: a repeated message would otherwise move
        // lastTimeShown and could take the header from the next one.
        markTimeHeader(message);
        prependInPlace(channelId, std::move(message));
    });
}

void WembleStore::replaceTmpMessage(Wemble::Message message) {
    actions_.run(u"replaceTmpMessage", [&] {
        const QString channelId = qs(message.channelid());
        // The list may have been cleared while the post was under way, and then there is nothing
        // to replace. Past this test both the list and a message with the nonce exist, so the
        // lookups below need no check of their own.
        if (!noncesOf(channelId).contains(message.nonce())) {
            return;
        }
        // The provisional message is among the newest, so the search ends near the head.
        const QList<Wemble::Message>& list = *messages.get().find(channelId);
        const auto found = std::find_if(list.begin(), list.end(), [&](const Wemble::Message& held) {
            return held.nonce() == message.nonce();
        });
        // A position is kept instead of the iterator, since changing a shared QList copies it and
        // leaves iterators pointing into the old data.
        const qsizetype index = found - list.begin();
        // The provisional message was added without a time mark, so the header is decided here,
        // from the creation time the service gave.
        markTimeHeader(message);
        // The nonce is the replaced message's, so the index stays as it is.
        messages.update([&](auto& map) { (*map.find(channelId))[index] = std::move(message); });
        nonceIndexWrites_ = messages.writeCount();
    });
}

// Puts each message at the head in turn, so {a, b} ends up as b, a and then the older ones.
// Duplicates are not looked for; the caller must pass messages that are not listed yet.
void WembleStore::appendHeadMessages(const std::vector<Wemble::Message>& list,
                                     const Wemble::Channel& channel) {
    actions_.run(u"appendHeadMessages", [&] {
        for (const Wemble::Message& message : list) {
            const QString channelId = qs(message.channelid());
            // The result is not needed: the call brings the index up to date, as prependInPlace()
            // requires.
            noncesOf(channelId);
            prependInPlace(channelId, message);
        }
        const QString channelId = qs(channel.id());
        channels.insert(channelId, channel);
        members.update([&](auto& map) {
            MemberMap* channelMembers = map.find(channelId);
            if (channelMembers == nullptr) {
                map.insert(channelId, {});
                channelMembers = map.find(channelId);
            }
            // Members are merged: those named in the channel are set, and others already held for
            // it stay.
            for (const auto& entry : channel.members()) {
                channelMembers->insert(qs(entry.key()), entry.value());
            }
        });
    });
}

void WembleStore::removePersistFriendRequest(const std::vector<QString>& requestIds) {
    actions_.run(u"removePersistFriendRequest", [&] {
        // The box goes first, so if it throws, the requests stay visible and memory does not run
        // ahead of the disk.
        FriendRequestBox::bulkRemove(requestIds);
        friendRequests.update([&](auto& map) {
            for (const QString& id : requestIds) {
                map.remove(id);
            }
        });
    });
}

// Read untracked, so that an observer printing the store does not come to depend on every field.
// Members and messages appear as counts per channel, as in "{c1: 3}", and contacts, channels and
// friend requests by key only.
QString WembleStore::toString() const {
    return observable::untracked([this] {
        const auto presence =
            describeMap(contactStates.get(), [](Wemble::UserStateType type, const auto& ids) {
                return qs(Wemble::UserStateType_Name(type)) + ": " + joined(ids.values());
            });
        const auto ids = [](const QString& key, const auto&) {
            return key;
        };
        const auto times = [](const QString& key, std::int64_t seconds) {
            return key + ": " + QString::number(seconds);
        };
        const auto counts = [](const QString& key, const auto& value) {
            return key + ": " + QString::number(value.size());
        };
        return "userStateType: " + qs(Wemble::UserStateType_Name(userStateType.get())) +
               ",\ncontactStates: " + presence + ",\ncontacts: " + describeMap(contacts.get(), ids) +
               ",\nchannels: " + describeMap(channels.get(), ids) +
               ",\nmembers: " + describeMap(members.get(), counts) +
               ",\nlastTimeShown: " + describeMap(lastTimeShown.get(), times) +
               ",\nfriendRequests: " + describeMap(friendRequests.get(), ids) +
               ",\nblocked: " + joined(blocked.get()) +
               ",\nmessages: " + describeMap(messages.get(), counts) + "\n    ";
    });
}

namespace app {

// Created on the first call and shared by the whole process, so its contents outlast a session
// until clearWembleStore() is called.
WembleStore& wembleStore() {
    static WembleStore store;
    return store;
}

} // namespace app
