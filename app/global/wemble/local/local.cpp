/*
 * Reads the cache boxes and replaces the store's channels, members, contacts and friend requests
 * with what they hold, then adds the messages. Only the messages are waited for; the other steps
 * run through without a pause. The message step is a child of the channel step because it takes
 * its channel ids from the store. While it prepares the lists it also marks which messages show a
 * time header.
 */
#include "app/global/wemble/local/local.h"

#include "app/global/wemble/chain.h"
#include "app/global/wemble/store/wemble_store.h"
#include "app/global/wemble/wemble_session.h"
#include "app/persistence/channel_box.h"
#include "app/persistence/channel_member_box.h"
#include "app/persistence/contact_box.h"
#include "app/persistence/friend_request_box.h"
#include "app/persistence/message_box.h"

namespace wemble_local {

namespace {

using LocalChain = wemble_chain::Chain<WembleStore&, QString>;

// Both maps are built in full before either is set, and nothing is awaited here, so no session
// check is needed.
QCoro::Task<> loadChannels(WembleStore& store, QString) {
    observable::OrderedMap<QString, Wemble::Channel> channels;
    observable::OrderedMap<QString, WembleStore::MemberMap> members;
    for (const auto& [id, channel] : ChannelBox::getActive()) {
        channels.insert(id, channel);
        WembleStore::MemberMap channelMembers;
        // A channel without cached members still gets an entry, an empty map.
        for (const auto& [memberId, member] : ChannelMemberBox::getMembers(id)) {
            channelMembers.insert(memberId, member);
        }
        members.insert(id, std::move(channelMembers));
    }
    store.channels.set(std::move(channels));
    store.members.set(std::move(members));
    co_return;
}

// Marks from the oldest message to the newest; the last marked time, 0 when none was marked.
std::int64_t markTimeHeaders(QList<Wemble::Message>& newestFirst) {
    // Each message is compared with the last marked one, not with its neighbour. Were the gap 300
    // seconds, times 1000, 1200 and 1301 would mark 1000 and 1301: 1200 is only 200 after the
    // mark, 1301 is 301 after it.
    std::int64_t last = 0;
    // The index is signed, so the loop ends below zero and an empty list is skipped.
    for (qsizetype i = newestFirst.size() - 1; i >= 0; --i) {
        Wemble::Message& message = newestFirst[i];
        if (message.createdtime().seconds() - last > WembleStore::kTimeHeaderGapSeconds) {
            // The mark is the lowest bit of the nanoseconds: 500000000 becomes 500000001. The
            // seconds stay as they are, and the largest valid value, 999999999, is already odd, so
            // nothing overflows.
            message.mutable_createdtime()->set_nanos(message.createdtime().nanos() | 1);
            last = message.createdtime().seconds();
        }
    }
    return last;
}

QCoro::Task<QList<Wemble::Message>> readMessages(QString channelId) {
    // The store's channels are in use: their boxes stay open for the messages still to come.
    QCoro::Task<std::vector<Wemble::Message>> reading =
        MessageBox::get(channelId, std::nullopt, MessageBox::kDefaultLimit, MessageBox::ChannelUse::inUse);
    std::vector<Wemble::Message> read = co_await reading;
    QList<Wemble::Message> list;
    list.reserve(static_cast<qsizetype>(read.size()));
    for (Wemble::Message& message : read) {
        list.append(std::move(message));
    }
    co_return list;
}

// The reads wait for the cache's workers: once they are done the session must still be the
// current one, or nothing of them reaches the store (a sign-out or another sign-in came
// meanwhile).
QCoro::Task<> loadMessages(WembleStore& store, QString) {
    const quint64 session = wemble_session::currentSession();
    const QList<QString> ids = observable::untracked([&] { return store.channels.get().keys(); });
    // The reads are all started before the first is awaited, so they wait side by side.
    std::vector<QCoro::Task<QList<Wemble::Message>>> reads;
    for (const QString& id : ids) {
        reads.push_back(readMessages(id));
    }
    observable::OrderedMap<QString, QList<Wemble::Message>> lists;
    std::vector<std::pair<QString, std::int64_t>> lastMarked;
    for (qsizetype i = 0; i < ids.size(); ++i) {
        // Awaited in the order of the ids, which keeps each list paired with its channel. A read
        // that throws ends the step before anything reaches the store.
        QList<Wemble::Message> list = co_await reads[static_cast<std::size_t>(i)];
        lastMarked.emplace_back(ids[i], markTimeHeaders(list));
        lists.insert(ids[i], std::move(list));
    }
    if (!wemble_session::isCurrent(session)) {
        co_return;
    }
    for (const auto& [id, last] : lastMarked) {
        store.lastTimeShown.insert(id, last);
    }
    // The channels may have changed during the reads, so the keys are taken again: a channel that
    // has gone gets no list, and a new one goes in with an empty list.
    const QList<QString> now = observable::untracked([&] { return store.channels.get().keys(); });
    store.messages.update([&](auto& map) {
        for (const QString& id : now) {
            map.insert(id, lists.value(id).value_or(QList<Wemble::Message>()));
        }
    });
}

QCoro::Task<> loadContacts(WembleStore& store, QString) {
    observable::OrderedMap<QString, Wemble::Contact> contacts;
    observable::OrderedSet<QString> offline;
    for (const auto& [id, contact] : ContactBox::getActive()) {
        contacts.insert(id, contact);
        offline.insert(id);
    }
    store.contacts.set(std::move(contacts));
    // Replaces the whole presence map with one group. Without contacts the offline group is still
    // there, but empty.
    store.contactStates.set(WembleStore::PresenceMap{{Wemble::UserStateTypeOffLine, std::move(offline)}});
    co_return;
}

QCoro::Task<> loadFriendRequests(WembleStore& store, QString) {
    observable::OrderedMap<QString, Wemble::FriendRequest> requests;
    for (const Wemble::FriendRequest& request : FriendRequestBox::all()) {
        requests.insert(QString::fromStdString(request.id()), request);
    }
    store.friendRequests.set(std::move(requests));
    co_return;
}

// The messages hang below the channels: started beside them, they could find no ids in the store,
// and when the channel step throws they are not read at all.
const LocalChain& startUpActionChain() {
    static const LocalChain chain{{
        {loadChannels, std::make_shared<const LocalChain>(LocalChain{{{loadMessages, nullptr}}})},
        {loadContacts, nullptr},
        {loadFriendRequests, nullptr},
    }};
    return chain;
}

} // namespace

// The user id is passed on only because the steps share one signature; none of them reads it. The
// store is held by reference until the messages are in, so it must outlive the task.
QCoro::Task<> onStartUpInLocal(WembleStore& store, QString userId) {
    co_await wemble_chain::waitAll(
        wemble_chain::flatten<WembleStore&, QString>(startUpActionChain(), store, userId));
}

} // namespace wemble_local
