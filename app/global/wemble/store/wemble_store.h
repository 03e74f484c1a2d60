#pragma once

#include "app/wemble/proto/channel.pb.h"
#include "app/wemble/proto/message.pb.h"
#include "app/wemble/proto/relationship.pb.h"
#include "platform/observable/observable.h"

#include <QCoroTask>
#include <QList>
#include <QString>
#include <chrono>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

struct MessageUnion;

// The signed-in user's chat state: own presence, contacts and their presence, known channels
// with members and messages (newest first), friend requests and blocked users. Filled from
// the local cache, the resync and the pushes; changed through its named actions.
class WembleStore {
public:
    using MemberMap = observable::OrderedMap<QString, Wemble::ChannelMember>;
    using PresenceMap = observable::OrderedMap<Wemble::UserStateType, observable::OrderedSet<QString>>;

    // Seconds by which a message must be newer than the channel's last marked one to get a
    // time header.
    static constexpr std::int64_t kTimeHeaderGapSeconds = 300;

    WembleStore();

    observable::Cell<Wemble::UserStateType> userStateType;
    observable::ObservableMap<Wemble::UserStateType, observable::OrderedSet<QString>> contactStates;
    observable::ObservableMap<QString, Wemble::Contact> contacts;
    observable::ObservableMap<QString, Wemble::Channel> channels;
    observable::ObservableMap<QString, MemberMap> members;
    observable::ObservableMap<QString, std::int64_t> lastTimeShown;
    observable::ObservableMap<QString, Wemble::FriendRequest> friendRequests;
    observable::ObservableList<QString> blocked;
    observable::ObservableMap<QString, QList<Wemble::Message>> messages;

    // The presence of another user. A reply without any state, an error reply, a closed
    // connection or no reply within the presence limit all read as offline.
    QCoro::Task<Wemble::UserStateType> getOtherUserState(QString userId);
    // Only UserStateTypeOnline and UserStateTypeInvisible can be set (std::invalid_argument
    // otherwise, before sending). The own presence changes only when the service accepts it.
    QCoro::Task<> updateUserState(Wemble::UserStateType type);
    // Shows the provisional message at once and posts it; the service's message id, or "" when
    // the channel lookup or the post fails or the connection is closed.
    QCoro::Task<QString> onSendMessage(MessageUnion messageUnion);
    QCoro::Task<> onContactsAdd(Wemble::Contact contact);
    // Removes the friend locally only when the service confirms the removal.
    QCoro::Task<> removeContact(QString userId);
    QCoro::Task<bool> onSendFriendRequest(QString userId, QString sourceId);

    // Empties every collection and resets the own presence to offline.
    void clearWembleStore();
    void appendReceivedMessage(Wemble::Message message);
    void replaceTmpMessage(Wemble::Message message);
    void appendHeadMessages(const std::vector<Wemble::Message>& list, const Wemble::Channel& channel);
    void removePersistFriendRequest(const std::vector<QString>& requestIds);

    QString toString() const;

    // How long a presence question waits for its reply.
    static void setPresenceWaitLimit(std::chrono::milliseconds limit);

private:
    // Sets the time-header mark on the message when it is due, and records it for the channel.
    void markTimeHeader(Wemble::Message& message);
    // The nonces held in the channel's list, kept beside `messages` while only this store's own
    // actions write it.
    const std::unordered_set<std::string>& noncesOf(const QString& channelId);
    // Puts the message at the head of its channel's list (made when absent); the index must be
    // current (noncesOf) before.
    void prependInPlace(const QString& channelId, Wemble::Message message);

    std::unordered_map<QString, std::unordered_set<std::string>> nonceIndex_;
    quint64 nonceIndexWrites_ = 0;

    observable::ActionController actions_{QStringLiteral("_WembleStore")};
};

// Removes the user from every presence set, keeping the order of the rest.
WembleStore::PresenceMap withoutUser(const WembleStore::PresenceMap& presence, const QString& userId);

// Builds a presence map one id at a time without copying its sets; a type's set is made at
// its first id, and the types keep that order.
class PresenceBuilder {
public:
    explicit PresenceBuilder(const WembleStore::PresenceMap& start = {});
    void add(Wemble::UserStateType type, const QString& userId);
    void remove(const QString& userId);
    WembleStore::PresenceMap take();

private:
    std::vector<std::pair<Wemble::UserStateType, observable::OrderedSet<QString>>> sets_;
};

namespace app {

// The one chat store of the process, made on first use and never replaced.
WembleStore& wembleStore();

} // namespace app
