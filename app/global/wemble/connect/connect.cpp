/*
 * Asks the chat service for its lists and writes the usable replies to the cache boxes and the
 * store. Two static chains hold the steps, one run at each connect and one for the first sync;
 * flatten starts the steps of a chain one after another and waitAll collects their ends. A step
 * that waits remembers the session number beforehand and compares it after each reply, so a late
 * reply writes nothing once the user has gone. On an unusable reply the steps of the connect chain
 * end quietly, while those of the first sync throw.
 */
#include "app/global/wemble/connect/connect.h"

#include "app/global/wemble/chain.h"
#include "app/global/wemble/store/wemble_store.h"
#include "app/global/wemble/wemble_session.h"
#include "app/persistence/channel_box.h"
#include "app/persistence/contact_box.h"
#include "app/persistence/friend_request_box.h"
#include "app/persistence/last_update_box.h"
#include "app/persistence/record_time.h"
#include "app/utils/wemble_client/wemble_client.h"
#include "app/wemble/response_result.h"

#include <QCryptographicHash>
#include <algorithm>
#include <stdexcept>

namespace wemble_connect {

namespace {

using StartUpChain = wemble_chain::Chain<WembleStore&, QString>;
using EverBeginChain = wemble_chain::Chain<WembleStore&>;

QString qs(const std::string& text) { return QString::fromStdString(text); }

// A reply of another kind than the step asked for is treated like an error reply.
bool isUsable(const Wemble::Response& reply, wemble::Response_Result expected) {
    return !wemble::hasError(reply) && wemble::whichResult(reply) == expected;
}

// The first sync is tried again at the next connect when any of its steps got no usable reply.
void requireUsable(const Wemble::Response& reply, wemble::Response_Result expected, const char* step) {
    if (!isUsable(reply, expected)) {
        throw std::runtime_error(std::string("the first chat sync got no usable reply to ") + step);
    }
}

QCoro::Task<> loadChannels(WembleStore&, QString) { co_return; }

// Every step checks after each wait that its session is still the current one (as the push
// handlers do): after a sign-out, a kick-out or another sign-in it writes neither the cache nor
// the store.
QCoro::Task<> loadContacts(WembleStore& store, QString userId) {
    const quint64 session = wemble_session::currentSession();
    // Read untracked, so that nothing comes to depend on the contacts by this look. The rest of
    // the step works on this snapshot: its ids make the checksum and the presence request, and it
    // is set back into the store at the end.
    observable::OrderedMap<QString, Wemble::Contact> snapshot =
        observable::untracked([&] { return store.contacts.get(); });
    Wemble::Request request;
    request.mutable_getcontacts()->set_checksumonly(true);
    QCoro::Task<Wemble::Response> askingChecksum = wemble_client::send(request);
    const Wemble::Response checksumReply = co_await askingChecksum;
    if (!wemble_session::isCurrent(session) || !isUsable(checksumReply, wemble::Response_Result::contacts)) {
        co_return;
    }
    // Equal checksums are taken to mean that the service lists the same ids; the snapshot then
    // stands and the full list is not asked for.
    if (qs(checksumReply.contacts().checksum()) != contactsChecksum(snapshot.keys())) {
        request.mutable_getcontacts()->set_checksumonly(false);
        QCoro::Task<Wemble::Response> askingList = wemble_client::send(request);
        const Wemble::Response fullReply = co_await askingList;
        if (!wemble_session::isCurrent(session) || !isUsable(fullReply, wemble::Response_Result::contacts)) {
            co_return;
        }
        // Emptied first, so that a contact the service no longer lists disappears from the store
        // as well.
        snapshot.clear();
        const auto& listed = fullReply.contacts().contacts();
        for (const Wemble::Contact& contact : listed) {
            snapshot.insert(qs(contact.userid()), contact);
        }
        // Written before the wait for presence: if the session ends during that wait, the cache
        // has the new list while this step leaves the store alone.
        ContactBox::fullUpdate(std::vector<Wemble::Contact>(listed.begin(), listed.end()));
    }
    Wemble::Request presence;
    for (const QString& id : snapshot.keys()) {
        presence.mutable_getuserstate()->add_userids(id.toStdString());
    }
    // The user's own state is asked for in the same request; the loop below puts it in
    // userStateType and keeps it out of contactStates.
    presence.mutable_getuserstate()->add_userids(userId.toStdString());
    QCoro::Task<Wemble::Response> askingStates = wemble_client::send(presence);
    const Wemble::Response states = co_await askingStates;
    if (!wemble_session::isCurrent(session)) {
        co_return;
    }
    // Set before the presence reply is judged: an unusable one leaves contactStates and
    // userStateType as they were but does not hold back the contacts.
    store.contacts.set(std::move(snapshot));
    if (!isUsable(states, wemble::Response_Result::userStates)) {
        co_return;
    }
    PresenceBuilder presenceMap;
    for (const Wemble::UserState& state : states.userstates().userstates()) {
        const QString id = qs(state.userid());
        if (id == userId) {
            store.userStateType.set(state.type());
        } else {
            presenceMap.add(state.type(), id);
        }
    }
    store.contactStates.set(presenceMap.take());
}

QCoro::Task<> loadFriendRequests(WembleStore& store, QString) {
    const quint64 session = wemble_session::currentSession();
    Wemble::Request request;
    *request.mutable_getupdatedfriendrequests()->mutable_since() = LastUpdateBox::value();
    QCoro::Task<Wemble::Response> asking = wemble_client::send(request);
    const Wemble::Response reply = co_await asking;
    // A reply without changed requests ends the step here, so neither the box nor the store's map
    // is updated for nothing.
    if (!wemble_session::isCurrent(session) || !isUsable(reply, wemble::Response_Result::friendRequests) ||
        reply.friendrequests().requests().empty()) {
        co_return;
    }
    const auto& listed = reply.friendrequests().requests();
    FriendRequestBox::bulkUpsert(std::vector<Wemble::FriendRequest>(listed.begin(), listed.end()),
                                 record_time::millisecondsOf(reply.timestamp()));
    // The reply holds only what changed since the time asked for, so it is merged into the map;
    // setting it would drop the requests that did not change.
    store.friendRequests.update([&](auto& map) {
        for (const Wemble::FriendRequest& friendRequest : listed) {
            map.insert(qs(friendRequest.id()), friendRequest);
        }
    });
}

QCoro::Task<> loadBlockedList(WembleStore& store, QString) {
    const quint64 session = wemble_session::currentSession();
    Wemble::Request request;
    request.mutable_getblocked();
    QCoro::Task<Wemble::Response> asking = wemble_client::send(request);
    const Wemble::Response reply = co_await asking;
    if (!wemble_session::isCurrent(session) || !isUsable(reply, wemble::Response_Result::blocked)) {
        co_return;
    }
    QList<QString> ids;
    for (const std::string& id : reply.blocked().userids()) {
        ids.append(qs(id));
    }
    // Replaces the whole list: a usable reply without ids leaves nobody blocked, unlike an
    // unusable one, which keeps the former list.
    store.blocked.set(std::move(ids));
}

// Fills the cache only; the store's channels are not touched by this step.
QCoro::Task<> recoverChannel(WembleStore&) {
    const quint64 session = wemble_session::currentSession();
    Wemble::Request request;
    request.mutable_getchannels();
    QCoro::Task<Wemble::Response> asking = wemble_client::send(request);
    const Wemble::Response reply = co_await asking;
    if (!wemble_session::isCurrent(session)) {
        co_return;
    }
    // Comes after the session check on purpose: a sign-out during the wait ends the step quietly
    // instead of failing the sync.
    requireUsable(reply, wemble::Response_Result::channels, "getChannels");
    std::vector<Wemble::Channel> listed;
    for (const auto& entry : reply.channels().channels()) {
        listed.push_back(entry.value());
    }
    ChannelBox::bulkUpsert(listed);
}

QCoro::Task<> recoverContact(WembleStore& store) {
    const quint64 session = wemble_session::currentSession();
    Wemble::Request request;
    request.mutable_getcontacts();
    QCoro::Task<Wemble::Response> asking = wemble_client::send(request);
    const Wemble::Response reply = co_await asking;
    if (!wemble_session::isCurrent(session)) {
        co_return;
    }
    requireUsable(reply, wemble::Response_Result::contacts, "getContacts");
    const auto& listed = reply.contacts().contacts();
    // The cache goes first, so if this write throws, the store keeps its former contacts and the
    // sync fails.
    ContactBox::fullUpdate(std::vector<Wemble::Contact>(listed.begin(), listed.end()));
    observable::OrderedMap<QString, Wemble::Contact> contacts;
    for (const Wemble::Contact& contact : listed) {
        contacts.insert(qs(contact.userid()), contact);
    }
    store.contacts.set(std::move(contacts));
}

// Like the channels, the full list of requests goes to the cache only, stamped with the reply's
// time in milliseconds.
QCoro::Task<> recoverFriendRequest(WembleStore&) {
    const quint64 session = wemble_session::currentSession();
    Wemble::Request request;
    request.mutable_getfriendrequests();
    QCoro::Task<Wemble::Response> asking = wemble_client::send(request);
    const Wemble::Response reply = co_await asking;
    if (!wemble_session::isCurrent(session)) {
        co_return;
    }
    requireUsable(reply, wemble::Response_Result::friendRequests, "getFriendRequests");
    const auto& listed = reply.friendrequests().requests();
    FriendRequestBox::bulkUpsert(std::vector<Wemble::FriendRequest>(listed.begin(), listed.end()),
                                 record_time::millisecondsOf(reply.timestamp()));
}

// The steps do not depend on each other: each runs up to its first wait before the next is
// started. An empty child chain, as the first entry has, is valid: flatten makes no tasks of it
// and waitAll ends at once.
const StartUpChain& startUpActionChain() {
    static const StartUpChain chain{{
        {loadChannels, std::make_shared<const StartUpChain>()},
        {loadContacts, nullptr},
        {loadFriendRequests, nullptr},
        {loadBlockedList, nullptr},
    }};
    return chain;
}

const EverBeginChain& everBeginActionChain() {
    static const EverBeginChain chain{{
        {recoverChannel, nullptr},
        {recoverContact, nullptr},
        {recoverFriendRequest, nullptr},
    }};
    return chain;
}

} // namespace

// The list is taken by value, so sorting it leaves the caller's order alone, and the same ids in
// another order give the same checksum: "b", "a" and "a", "b" both hash the two bytes of "ab". The
// result is lower-case hex, compared as text in loadContacts.
QString contactsChecksum(QStringList userIds) {
    std::sort(userIds.begin(), userIds.end());
    const QString joined = userIds.join(QString());
    QByteArray bytes;
    bytes.reserve(joined.size());
    for (const QChar unit : joined) {
        // Only the low byte of each unit is kept: U+0141 becomes 0x41, the same byte as "A".
        // Encoding the text as UTF-8 instead would give another checksum for ids beyond ASCII.
        bytes.append(static_cast<char>(unit.unicode() & 0xff));
    }
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex());
}

// The error raised is the first in chain order, not in time: if contacts and friend requests both
// throw, the one of contacts is raised even when it came later. The store is held by reference and
// must outlive the task.
QCoro::Task<> onStartUpToServer(WembleStore& store, QString userId) {
    co_await wemble_chain::waitAll(
        wemble_chain::flatten<WembleStore&, QString>(startUpActionChain(), store, userId));
}

// A failed step does not undo the others: what they wrote stays. Normal completion does not prove
// a full sync, since steps whose session has ended return without an error.
QCoro::Task<> onEverBeginToServer(WembleStore& store) {
    co_await wemble_chain::waitAll(wemble_chain::flatten<WembleStore&>(everBeginActionChain(), store));
}

} // namespace wemble_connect
