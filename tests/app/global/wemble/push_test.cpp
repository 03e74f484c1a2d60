/*
 * Pushes server events to a signed-in client and checks what each leaves behind in the in-memory
 * store, the on-disk boxes and the calls recorded by gamePlayer. The free functions build the push
 * responses, and the fixture signs in against a server model that holds group-z, then empties the
 * recorded calls and requests so that tests count from zero. A push is handled asynchronously, so
 * a test first waits for a visible effect and only then compares the rest. Two tests also change
 * users halfway, because the boxes belong to whichever individual database is open at the time.
 */
#include "app/global/store/global_store.h"
#include "app/global/wemble/store/wemble_store.h"
#include "app/global/wemble/wemble_session.h"
#include "app/persistence/box_database.h"
#include "app/persistence/channel_box.h"
#include "app/persistence/channel_member_box.h"
#include "app/persistence/contact_box.h"
#include "app/persistence/friend_request_box.h"
#include "app/persistence/message_box.h"
#include "app/utils/path.h"
#include "tests/app/global/wemble/chat_fixture.h"
#include "tests/support/small_disk.h"
#include "tests/support/wait_until.h"

#include <QDir>
#include <QTest>
#include <algorithm>

using namespace chat_test;

namespace {

// The id is what the client tells requests apart by: pushing the same id twice must announce it
// once, and a withdrawal names nothing but this id. The timestamp sits on the push itself, not on
// the request.
Wemble::Response friendRequestPush(const std::string& id, const std::string& from, const std::string& to) {
    Wemble::Response push;
    push.mutable_friendrequest()->set_id(id);
    push.mutable_friendrequest()->set_from(from);
    push.mutable_friendrequest()->set_to(to);
    push.mutable_timestamp()->set_seconds(1700000000);
    return push;
}

// The time is fixed, so the expected gamePlayer strings can spell it out. A memberId is a channel
// member's id such as "member-friend-a", not a user id; the client has to look it up in the
// channel's members to name the sender.
Wemble::Response messagePush(const std::string& channelId, const std::string& id,
                             const std::string& memberId) {
    Wemble::Response push;
    *push.mutable_messagecreated()->mutable_message() = plainMessage(channelId, id, memberId, 1700000000);
    return push;
}

// Id and channel are fixed, which is why a test can look in the box of "direct-a" to see that a
// notice was not cached. The order of targets matters to the accepted-request test: the user comes
// first and the request id second.
Wemble::Response noticePush(Wemble::NoticeType type, const std::string& source,
                            std::vector<std::string> targets) {
    Wemble::Response push;
    Wemble::Message* message = push.mutable_messagecreated()->mutable_message();
    message->set_id("notice");
    message->set_type(Wemble::NOTICE);
    message->set_channelid("direct-a");
    message->mutable_notice()->set_type(type);
    message->mutable_notice()->set_source(source);
    for (const std::string& target : targets) {
        message->mutable_notice()->add_targets(target);
    }
    return push;
}

// All states travel in one push, so a test can mix a contact, the user and a stranger and see how
// each entry of the same push is treated.
Wemble::Response presencePush(std::vector<std::pair<std::string, Wemble::UserStateType>> states) {
    Wemble::Response push;
    for (const auto& [id, type] : states) {
        Wemble::UserState* state = push.mutable_userstates()->add_userstates();
        state->set_userid(id);
        state->set_type(type);
    }
    return push;
}

// Looks through the set of every state rather than one, so a false result means the id was dropped
// and not merely moved, say from online to offline. The map is read untracked, as no observer
// should come to depend on a test's look at it.
bool inAnyPresenceSet(const QString& id) {
    const auto presence = observable::untracked([] { return app::wembleStore().contactStates.get(); });
    return std::any_of(presence.begin(), presence.end(),
                       [&](const auto& entry) { return entry.second.contains(id); });
}

} // namespace

class ChatPushes : public ChatTest {
protected:
    void SetUp() override {
        ChatTest::SetUp();
        // The channel goes into the server's model only. Signing in does not bring it to the
        // client, so the first message of group-z meets an unknown channel. The member ids made
        // here, "member-" plus the user id, are the ones the tests pass to messagePush as senders.
        server->withModel([&](devserver::chat::ChatModel& model) {
            Wemble::Channel channel;
            channel.set_id("group-z");
            for (const std::string& user : {userId.toStdString(), std::string("friend-a")}) {
                auto* member = channel.add_members();
                member->set_key("member-" + user);
                member->mutable_value()->set_id("member-" + user);
                member->mutable_value()->set_userid(user);
                member->mutable_value()->set_channelid("group-z");
            }
            model.addChannel(channel);
        });
        signIn();
        ASSERT_TRUE(waitForRequests("getBlocked"));
        // Two entries mean that both the online and the offline set exist, so the server's
        // presence has been taken in. Clearing the records before that would let late sign-in
        // traffic slip into the counts of a test.
        ASSERT_TRUE(test_wait::until([] { return app::wembleStore().contactStates.size() == 2; }));
        gamePlayer->calls.clear();
        server->clearRecords();
    }

    // Addresses the push to the signed-in user. The call does not wait for the client, so each
    // test needs its own wait before it checks anything.
    void push(Wemble::Response response) { server->push(userId.toStdString(), std::move(response)); }
};

TEST_F(ChatPushes, AFriendRequestIsStoredAndOnlyANewOneIsAnnounced) {
    push(friendRequestPush("r1", "friend-x", userId.toStdString()));
    ASSERT_TRUE(
        test_wait::until([] { return app::wembleStore().friendRequests.contains(QStringLiteral("r1")); }));
    // The whole list is compared, so this also shows that the request was announced exactly once.
    EXPECT_EQ(gamePlayer->calls, std::vector<std::string>{"friendRequest 1 \"friend-x\" \"" +
                                                          userId.toStdString() + "\" \"r1\""});
    EXPECT_EQ(FriendRequestBox::all().size(), 1u);

    push(friendRequestPush("r1", "friend-x", userId.toStdString()));
    // Both pushes carry r1, and each one is acknowledged although the second changes nothing. The
    // second ack is the only sign that the repeat arrived, since neither the store nor the calls
    // may change.
    ASSERT_TRUE(test_wait::until([&] { return requestsOf("ack").size() == 2; }));
    // A moment in which a second announcement, which must not come, would be made.
    QTest::qWait(50);
    EXPECT_EQ(gamePlayer->calls.size(), 1u);

    // An id the client does not hold must do no harm. It is sent ahead of r1, so the list becomes
    // empty only if the withdrawal that follows it still works.
    Wemble::Response withdraw;
    withdraw.mutable_friendrequestswithdraw()->set_value("unknown");
    push(withdraw);
    withdraw.mutable_friendrequestswithdraw()->set_value("r1");
    push(withdraw);
    ASSERT_TRUE(test_wait::until([] { return app::wembleStore().friendRequests.size() == 0; }));
    EXPECT_TRUE(FriendRequestBox::all().empty());
}

TEST_F(ChatPushes, AMessageOfAnUnknownChannelFetchesTheChannelThenStoresAndForwardsIt) {
    push(messagePush("group-z", "m1", "member-friend-a"));
    ASSERT_TRUE(
        test_wait::until([] { return app::wembleStore().messages.contains(QStringLiteral("group-z")); }));
    // The order is part of the check: the channel is fetched first and its members second. Both
    // are needed before the message goes on, as the forwarded call lists the members' user ids and
    // names the sender.
    EXPECT_EQ(requestKinds(), (std::vector<std::string>{"getChannel", "getChannelMembers"}));
    EXPECT_TRUE(requestsOf("getChannel")[0].getchannel().withmembers().includingself());
    EXPECT_TRUE(ChannelBox::getActive().contains(QStringLiteral("group-z")));
    EXPECT_EQ(ChannelMemberBox::getMembers(QStringLiteral("group-z")).size(), 2u);
    EXPECT_EQ(gamePlayer->calls,
              std::vector<std::string>{"message group-z [" + userId.toStdString() +
                                       ",friend-a] \"friend-a\" 0 1700000000 m1 nonce-m1"});
    EXPECT_EQ(await(MessageBox::get(QStringLiteral("group-z"))).size(), 1u);

    // Known now; a copy that is cached already is neither forwarded nor added again, and a
    // sender who is not a member goes as null.
    push(messagePush("group-z", "m1", "member-friend-a"));
    push(messagePush("group-z", "m2", "member-gone"));
    // The list started with m1. Had the repeated m1 been added again, two entries would be reached
    // without m2, and the check of the last call, which expects m2's null sender, guards against
    // that.
    ASSERT_TRUE(test_wait::until(
        [] { return app::wembleStore().messages.value(QStringLiteral("group-z"))->size() == 2; }));
    // One call for the first m1 and one for m2, with none for the repeated m1.
    EXPECT_EQ(gamePlayer->calls.size(), 2u);
    EXPECT_NE(gamePlayer->calls.back().find(",friend-a] null 0"), std::string::npos)
        << gamePlayer->calls.back();
    // Still the one request from the first message: the two later ones found the channel in the
    // store, and even an unknown sender does not cause another fetch.
    EXPECT_EQ(requestsOf("getChannel").size(), 1u);
}

TEST_F(ChatPushes, ASignOutWhileAPushFetchesItsChannelLeavesNothingOfThePush) {
    // Holding back the members' reply stops the push halfway: getChannel has been answered, but
    // the message has not yet been stored or forwarded. Waiting for the getChannelMembers request
    // makes sure the sign-out falls into that gap.
    server->setFault("getChannelMembers", devserver::chat::Fault::delayed(std::chrono::seconds(30)));
    push(messagePush("group-z", "m1", "member-friend-a"));
    ASSERT_TRUE(waitForRequests("getChannelMembers"));
    // The sign-out, in the account store's order.
    app::globalStore().accessToken.set(std::nullopt);
    app::globalStore().currentUser.set(std::make_shared<User>());
    wemble_client::closeStream();
    box_database::closeIndividualDatabase();
    app::wembleStore().clearWembleStore();
    // The next user signs in on this machine.
    QDir(path::applicationSupportDirectory() + "/vesprin_next-" + userId).removeRecursively();
    // The boxes now read and write the next user's database. A continuation of the old push would
    // therefore file group-z under the wrong user, which the box checks below would show. The
    // folder is removed first, so records of an earlier run cannot be mistaken for such a leak.
    await_task::finish(box_database::initializeIndividualDatabase(QStringLiteral("next-") + userId));
    // A moment in which the held fetch, were it still running, would leave something behind.
    QTest::qWait(200);

    WembleStore& store = app::wembleStore();
    EXPECT_FALSE(store.channels.contains(QStringLiteral("group-z")));
    EXPECT_FALSE(store.members.contains(QStringLiteral("group-z")));
    EXPECT_FALSE(store.messages.contains(QStringLiteral("group-z")));
    EXPECT_FALSE(ChannelBox::get(QStringLiteral("group-z")).has_value())
        << "nothing in the next user's cache";
    EXPECT_TRUE(ChannelMemberBox::getMembers(QStringLiteral("group-z")).empty());
    EXPECT_TRUE(await(MessageBox::get(QStringLiteral("group-z"))).empty());
    EXPECT_TRUE(gamePlayer->calls.empty());
}

TEST_F(ChatPushes, AMessageWhoseChannelCannotBeFoundIsStillKeptAndForwarded) {
    // With getChannel failing there are no members to look the sender up in. The message is still
    // passed on, with an empty member list and a null sender, and kept in both store and box,
    // while the channel itself stays out of the store.
    server->setFault("getChannel", devserver::chat::Fault::errorReply(8192));
    push(messagePush("group-z", "m1", "member-friend-a"));
    ASSERT_TRUE(
        test_wait::until([] { return app::wembleStore().messages.contains(QStringLiteral("group-z")); }));
    EXPECT_EQ(gamePlayer->calls,
              std::vector<std::string>{"message group-z [] null 0 1700000000 m1 nonce-m1"});
    EXPECT_EQ(await(MessageBox::get(QStringLiteral("group-z"))).size(), 1u);
    EXPECT_FALSE(app::wembleStore().channels.contains(QStringLiteral("group-z")));
}

TEST_F(ChatPushes, APresenceChangeReportsEveryContactAndIgnoresStrangers) {
    push(presencePush({{"friend-b", Wemble::UserStateTypeOnline},
                       {userId.toStdString(), Wemble::UserStateTypeInvisible},
                       {"stranger", Wemble::UserStateTypeOnline}}));
    // The user's own state goes to userStateType and not to the contact sets. It changes in the
    // same push, which makes it a usable signal that the push has been handled.
    ASSERT_TRUE(test_wait::until(
        [] { return app::wembleStore().userStateType.get() == Wemble::UserStateTypeInvisible; }));
    const auto online = app::wembleStore().contactStates.value(Wemble::UserStateTypeOnline);
    ASSERT_TRUE(online.has_value());
    // friend-a is not in the push and was online before it; friend-b joins it, which leaves the
    // offline set empty but still present.
    EXPECT_EQ(online->values(), (QList<QString>{"friend-a", "friend-b"}));
    EXPECT_TRUE(app::wembleStore().contactStates.value(Wemble::UserStateTypeOffLine)->isEmpty());
    EXPECT_FALSE(inAnyPresenceSet(QStringLiteral("stranger")));
    // Every contact is reported after a change, so friend-a appears although its state stayed the
    // same. Neither the user nor the stranger gets a call.
    EXPECT_EQ(gamePlayer->calls,
              (std::vector<std::string>{"friend 3 \"friend-a\" 0 null", "friend 3 \"friend-b\" 0 null"}));
}

TEST_F(ChatPushes, OnlyNonNoticeSubZoneMessagesAreForwarded) {
    // One response is reused, and only its type differs between the two pushes. The notice goes
    // first: were it forwarded, it would head the list of calls, which must hold the official
    // message alone.
    Wemble::Response zoneMessage;
    zoneMessage.mutable_subzonemessagecreated()->set_subzoneid("zone-1");
    zoneMessage.mutable_subzonemessagecreated()->set_subzonememberid("zm-1");
    zoneMessage.mutable_subzonemessagecreated()->set_nonce("n1");
    zoneMessage.mutable_subzonemessagecreated()->set_type(Wemble::Notice);
    push(zoneMessage);
    zoneMessage.mutable_subzonemessagecreated()->set_type(Wemble::Official);
    push(zoneMessage);
    ASSERT_TRUE(test_wait::until([&] { return !gamePlayer->calls.empty(); }));
    EXPECT_EQ(gamePlayer->calls, std::vector<std::string>{"subZone zone-1 zm-1 n1 Official"});
}

TEST_F(ChatPushes, ARemovedFriendLeavesEveryPresenceSetAndTheCache) {
    // Makes sure the later check means something: without this, an id that had never been in a set
    // would pass as removed.
    ASSERT_TRUE(inAnyPresenceSet(QStringLiteral("friend-a")));
    push(noticePush(Wemble::kFriendRelationRemoved, "friend-a", {userId.toStdString()}));
    ASSERT_TRUE(
        test_wait::until([] { return !app::wembleStore().contacts.contains(QStringLiteral("friend-a")); }));
    EXPECT_FALSE(inAnyPresenceSet(QStringLiteral("friend-a")));
    // The contact must leave the active ones on disk as well, or the next local load would bring
    // it back. friend-b shows that only the friend named in the notice goes.
    EXPECT_FALSE(ContactBox::getActive().contains(QStringLiteral("friend-a")));
    EXPECT_TRUE(app::wembleStore().contacts.contains(QStringLiteral("friend-b")));
    // Notices are never cached as messages.
    EXPECT_TRUE(await(MessageBox::get(QStringLiteral("direct-a"))).empty());
}

TEST_F(ChatPushes, AnAcceptedRequestDropsTheRequestAndAddsTheNewFriend) {
    // The server has to know the friendship before the notice is sent, because the notice carries
    // only ids; the client still needs the contact and its state, and friend-n has to end up in
    // the online set.
    server->withModel([&](devserver::chat::ChatModel& model) {
        model.addUser("friend-n", "token-n");
        model.addContacts(userId.toStdString(), "friend-n", "direct-n");
    });
    WembleStore& store = app::wembleStore();
    Wemble::FriendRequest mine;
    mine.set_id("r-mine");
    mine.set_from(userId.toStdString());
    mine.set_to("friend-n");
    // A copy that differs in its id alone, so both requests run from the user to friend-n. The
    // notice names just r-mine, yet both must be gone afterwards: accepting settles every request
    // between the two and not only the one named.
    Wemble::FriendRequest theirs = mine;
    theirs.set_id("r-theirs");
    // Requests are put into box and store alike, since the test checks that both are emptied; a
    // request left in the box would return at the next local load.
    FriendRequestBox::bulkUpsert({mine, theirs}, 1);
    store.friendRequests.insert(QStringLiteral("r-mine"), mine);
    store.friendRequests.insert(QStringLiteral("r-theirs"), theirs);

    push(noticePush(Wemble::kAcceptFriendRequest, "friend-n", {userId.toStdString(), "r-mine"}));
    ASSERT_TRUE(test_wait::until([&] { return store.contacts.contains(QStringLiteral("friend-n")); }));
    EXPECT_EQ(store.friendRequests.size(), 0);
    EXPECT_TRUE(FriendRequestBox::all().empty());
    EXPECT_TRUE(store.contactStates.value(Wemble::UserStateTypeOnline)->contains(QStringLiteral("friend-n")));
}

// A message that waits for room while its user signs out and another signs in is never filed
// under the other user, and is stored once its own user signs in again with room.
TEST_F(ChatPushes, AMessageKeptForOneUserIsNeverFiledUnderTheNextAndIsStoredAtTheirNextSignIn) {
    // The stream is closed before the store and the database, so that no further push comes in
    // while they are being taken down.
    const auto signOut = [] {
        wemble_client::closeStream();
        app::wembleStore().clearWembleStore();
        box_database::closeIndividualDatabase();
        app::globalStore().currentUser.set(std::make_shared<User>());
    };
    // The order matters: the user's database is open before the session starts, as the session
    // loads from the boxes and stores pushes in them.
    const auto signInAs = [](const QString& id, const std::string& userToken) {
        auto user = std::make_shared<User>();
        user->set_id(id.toStdString());
        app::globalStore().currentUser.set(user);
        await_task::finish(box_database::initializeIndividualDatabase(id));
        await(wemble_client::initializeWemble(id, QString::fromStdString(userToken)));
    };
    const auto folderOf = [](const QString& id) {
        return path::applicationSupportDirectory() + "/vesprin_" + id;
    };
    const QString folder = folderOf(userId);
    // The fixture has already signed in, so the database must be closed before its folder is
    // removed and a disk of limited size takes its place. Where such a disk cannot be set up, the
    // test is skipped.
    signOut();
    QDir(folder).removeRecursively();
    SmallDisk disk(folder, 1 << 20);
    if (!disk.failure().isEmpty()) {
        GTEST_SKIP() << disk.failure().toStdString();
    }
    signInAs(userId, token);
    ASSERT_TRUE(test_wait::until([] { return app::wembleStore().contactStates.size() == 2; }));
    gamePlayer->calls.clear();

    // With the disk full, the message can be forwarded but not written. The earlier calls were
    // cleared above, so the first call seen below belongs to this message.
    ASSERT_TRUE(disk.fill());
    Wemble::Response pushed = messagePush("group-z", "m-kept", "member-" + userId.toStdString());
    pushed.mutable_messagecreated()->mutable_message()->mutable_createdtime()->set_seconds(1800000000);
    server->withModel(
        [&](devserver::chat::ChatModel& model) { model.addMessage(pushed.messagecreated().message()); });
    push(pushed);
    // Passed on at once, though it cannot be stored.
    ASSERT_TRUE(test_wait::until([&] { return !gamePlayer->calls.empty(); }));

    const QString next = userId + "-next";
    server->withModel(
        [&](devserver::chat::ChatModel& model) { model.addUser(next.toStdString(), "token-next"); });
    // An empty folder for the next user, so that anything found in group-z later must have come
    // from this run.
    QDir(folderOf(next)).removeRecursively();
    signOut();
    signInAs(next, "token-next");
    // Room returns while the next user is signed in. From here a retry could succeed, which is the
    // moment when a kept message might land in the wrong database.
    disk.release();
    // What is kept is tried every 200 ms: a second is several tries.
    QTest::qWait(1000);
    EXPECT_TRUE(await(MessageBox::get(QStringLiteral("group-z"))).empty());

    signOut();
    signInAs(userId, token);
    std::vector<Wemble::Message> stored;
    // Storing happens some time after the sign-in, so the box is read again until it holds
    // something. The last read stays in stored for the checks below, which want exactly one copy.
    ASSERT_TRUE(test_wait::until([&] {
        stored = await(MessageBox::get(QStringLiteral("group-z")));
        return !stored.empty();
    }));
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].id(), "m-kept");
}
