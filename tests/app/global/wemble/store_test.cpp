/*
 * Exercises the chat store on two levels. The plain tests build a bare WembleStore and check its
 * list rules: newest message first, one entry per nonce, and a time header kept in the lowest bit
 * of the creation nanoseconds. The fixture tests sign in against the chat server and call the
 * store's asynchronous actions, then compare three places: the requests the service recorded, the
 * shared app::wembleStore(), and the persistent boxes. Sign-in must have settled before such a
 * test begins, because its own requests and presence updates would otherwise mix with those under
 * test.
 */
#include "app/global/wemble/store/wemble_store.h"
#include "app/global/wemble/wemble_session.h"
#include "app/persistence/channel_box.h"
#include "app/persistence/contact_box.h"
#include "app/persistence/friend_request_box.h"
#include "app/persistence/message_box.h"
#include "app/wemble/message_util.h"
#include "tests/app/global/wemble/chat_fixture.h"
#include "tests/support/wait_until.h"

using namespace chat_test;

namespace {

// The nanoseconds are 4, an even number, so the header bit starts clear and a set bit in a held
// message can only come from the store. The id derives from the nonce, which lets a test give the
// service's copy another id under the same nonce.
Wemble::Message message(const std::string& channelId, const std::string& nonce, std::int64_t seconds) {
    Wemble::Message made;
    made.set_id("id-" + nonce);
    made.set_channelid(channelId);
    made.set_nonce(nonce);
    made.mutable_createdtime()->set_seconds(seconds);
    made.mutable_createdtime()->set_nanos(4);
    return made;
}

// Reads outside observer tracking. A channel without an entry yields an empty list, so a test that
// must tell "no entry" from "no messages" has to ask store.messages.contains instead.
QList<Wemble::Message> messagesOf(const WembleStore& store, const QString& channelId) {
    return observable::untracked(
        [&] { return store.messages.value(channelId).value_or(QList<Wemble::Message>()); });
}

// Bit 0 of the nanoseconds says that a time header is shown above the message: 4 reads as
// unmarked, 5 as marked.
bool marked(const Wemble::Message& held) { return (held.createdtime().nanos() & 1) != 0; }

} // namespace

// Sizes cannot be negative, so a sum of 0 proves that each container is empty.
TEST(WembleStoreState, AFreshStoreIsOfflineAndEmpty) {
    const WembleStore store;
    EXPECT_EQ(store.userStateType.get(), Wemble::UserStateTypeOffLine);
    EXPECT_EQ(store.contacts.size() + store.contactStates.size() + store.channels.size() +
                  store.members.size() + store.lastTimeShown.size() + store.friendRequests.size() +
                  store.blocked.size() + store.messages.size(),
              0);
}

// Fills the containers before clearing, since a container that was empty anyway would prove
// nothing. A new container in the store needs an entry here and a term in both sums.
TEST(WembleStoreState, ClearingEmptiesEverythingAndResetsThePresence) {
    WembleStore store;
    store.userStateType.set(Wemble::UserStateTypeOnline);
    store.blocked.set({QStringLiteral("someone")});
    store.contacts.insert(QStringLiteral("a"), Wemble::Contact());
    store.contactStates.insert(Wemble::UserStateTypeOnline, {QStringLiteral("a")});
    Wemble::Channel channel;
    channel.set_id("c");
    // One call fills both the message list and the channel map, so neither needs an insert of its
    // own.
    store.appendHeadMessages({message("c", "n", 1000)}, channel);
    store.friendRequests.insert(QStringLiteral("r"), Wemble::FriendRequest());
    store.lastTimeShown.insert(QStringLiteral("c"), 1000);

    store.clearWembleStore();
    EXPECT_EQ(store.userStateType.get(), Wemble::UserStateTypeOffLine);
    EXPECT_EQ(store.contacts.size() + store.contactStates.size() + store.channels.size() +
                  store.members.size() + store.lastTimeShown.size() + store.friendRequests.size() +
                  store.blocked.size() + store.messages.size(),
              0);
}

// One gap between the last shown header and a new message. An empty lastShown means that the
// channel has no header entry yet, which differs from an entry of 0.
struct TimeHeaderCase {
    std::optional<std::int64_t> lastShown;
    std::int64_t seconds;
    bool marked;
};

class TimeHeaders : public ::testing::TestWithParam<TimeHeaderCase> {};

// The header time moves only together with a mark. An unmarked message leaves the old time in
// place, so the gap is measured from the last header and not from the last message.
TEST_P(TimeHeaders, AReceivedMessageIsMarkedOnlyWhenMoreThanFiveMinutesNewer) {
    const TimeHeaderCase& given = GetParam();
    WembleStore store;
    if (given.lastShown) {
        store.lastTimeShown.insert(QStringLiteral("c"), *given.lastShown);
    }
    store.appendReceivedMessage(message("c", "n", given.seconds));
    const auto held = messagesOf(store, QStringLiteral("c"));
    ASSERT_EQ(held.size(), 1);
    EXPECT_EQ(marked(held[0]), given.marked);
    // The other bits of the nanoseconds stay.
    EXPECT_EQ(held[0].createdtime().nanos() & ~1, 4);
    // For an unmarked message without an earlier header the expected value is nullopt: the store
    // must not create an entry in passing.
    EXPECT_EQ(store.lastTimeShown.value(QStringLiteral("c")),
              given.marked ? std::optional<std::int64_t>(given.seconds) : given.lastShown);
}

// The limit is 300 seconds and exclusive: 1300 - 1000 = 300 stays unmarked, 1301 - 1000 = 301 is
// marked. Without an earlier header the gap counts from 0, so 1000 is marked while 300 is not.
INSTANTIATE_TEST_SUITE_P(Gaps, TimeHeaders,
                         ::testing::Values(TimeHeaderCase{1000, 1300, false},
                                           TimeHeaderCase{1000, 1301, true},
                                           TimeHeaderCase{std::nullopt, 1000, true},
                                           TimeHeaderCase{std::nullopt, 300, false}));

// The first copy wins, even when the later one has a newer time: the messages at 2000 and 4000 are
// dropped, which leaves 3000 in front of 1000.
TEST(WembleStoreMessages, AMessageWhoseNonceIsHeldAlreadyIsNotAdded) {
    WembleStore store;
    store.appendReceivedMessage(message("c", "", 1000));
    store.appendReceivedMessage(message("c", "", 2000));
    store.appendReceivedMessage(message("c", "x", 3000));
    store.appendReceivedMessage(message("c", "x", 4000));
    const auto held = messagesOf(store, QStringLiteral("c"));
    ASSERT_EQ(held.size(), 2);
    EXPECT_EQ(held[0].createdtime().seconds(), 3000);
    EXPECT_EQ(held[1].createdtime().seconds(), 1000);
}

// Head messages are given oldest first and each goes to the front, so "second" ends at index 0.
// Unlike received messages they set no header: at 1000 seconds with no earlier header, a received
// message would be marked.
TEST(WembleStoreMessages, HeadMessagesEndNewestFirstAndTheServicesCopyReplacesTheProvisionalOne) {
    WembleStore store;
    Wemble::Channel channel;
    channel.set_id("c");
    auto* member = channel.add_members();
    member->set_key("m1");
    member->mutable_value()->set_userid("u1");
    store.appendHeadMessages({message("c", "first", 1000), message("c", "second", 1000)}, channel);
    auto held = messagesOf(store, QStringLiteral("c"));
    ASSERT_EQ(held.size(), 2);
    EXPECT_EQ(held[0].nonce(), "second");
    EXPECT_FALSE(marked(held[0]));
    EXPECT_TRUE(store.channels.contains(QStringLiteral("c")));
    EXPECT_TRUE(store.members.value(QStringLiteral("c"))->contains(QStringLiteral("m1")));

    // An unknown nonce must change nothing. At 5000 seconds the message would earn a header if it
    // were handled, so the missing lastTimeShown entry shows that it was ignored altogether.
    store.replaceTmpMessage(message("c", "unknown", 5000));
    EXPECT_EQ(messagesOf(store, QStringLiteral("c"))[0].nonce(), "second");
    EXPECT_FALSE(store.lastTimeShown.contains(QStringLiteral("c")));

    // The nonce, not the id, finds the provisional message. The service's copy takes over its
    // place at index 1 although its time is newer, and the header rule runs on the new time: 5000
    // - 0 is more than 300, so it is marked.
    Wemble::Message created = message("c", "first", 5000);
    created.set_id("service-id");
    store.replaceTmpMessage(created);
    held = messagesOf(store, QStringLiteral("c"));
    ASSERT_EQ(held.size(), 2);
    EXPECT_EQ(held[1].id(), "service-id");
    EXPECT_TRUE(marked(held[1]));
    EXPECT_EQ(store.lastTimeShown.value(QStringLiteral("c")), 5000);
}

// Guards the cost of receiving: each message must notify observers without the whole list being
// copied.
TEST(WembleStoreMessages, ReceivedMessagesGrowTheListInPlaceWhileObserversSeeEachOne) {
    WembleStore store;
    const QString channelId = QStringLiteral("busy");
    QObject owner;
    qsizetype seen = -1;
    // Reads the size without keeping a copy of the list, as a view would.
    observable::observe(&owner, [&] {
        // QList is implicitly shared. A copy held here would make the next insertion detach and
        // copy all the messages, so the observer looks through a pointer and keeps only the size.
        const QList<Wemble::Message>* list = store.messages.get().find(channelId);
        seen = list == nullptr ? 0 : list->size();
    });
    constexpr int kMessages = 3000;
    int moves = 0;
    const void* buffer = nullptr;
    for (int i = 0; i < kMessages; ++i) {
        store.appendReceivedMessage(message("busy", "n" + std::to_string(i), 1000 + i));
        ASSERT_EQ(seen, i + 1);
        // Where the oldest message lives: it moves only when the list is copied or reallocated.
        const void* now = observable::untracked(
            [&] { return static_cast<const void*>(&store.messages.get().find(channelId)->constLast()); });
        // The first pass counts as a move because buffer starts as null. With a capacity that
        // doubles, 3000 messages need about a dozen moves, whereas a copy per message would give
        // about 3000, so the limit of 100 separates the two clearly.
        moves += now != buffer ? 1 : 0;
        buffer = now;
    }
    // Copying the list for each message would move it every time; growing it moves it rarely.
    EXPECT_LT(moves, 100);
    const auto held = messagesOf(store, channelId);
    EXPECT_EQ(held.first().nonce(), "n2999");
    EXPECT_EQ(held.last().nonce(), "n0");
}

// Whatever the store uses to recognise nonces has to follow the list as it is now, even when other
// code sets store.messages directly.
TEST(WembleStoreMessages, ANonceIsRecognisedAfterTheListWasReplacedFromOutside) {
    WembleStore store;
    store.appendReceivedMessage(message("c", "first", 1000));
    // A load replaces the list, as the local cache load does.
    store.messages.insert(QStringLiteral("c"), {message("c", "loaded", 900)});
    // "loaded" is in the new list and is dropped, while "first" went away with the old list and
    // must be accepted again, at the front.
    store.appendReceivedMessage(message("c", "loaded", 2000));
    store.appendReceivedMessage(message("c", "first", 2000));
    auto held = messagesOf(store, QStringLiteral("c"));
    ASSERT_EQ(held.size(), 2);
    EXPECT_EQ(held[0].nonce(), "first");
    EXPECT_EQ(held[1].nonce(), "loaded");

    // Clearing must forget the nonces too, or "first" would be refused as a duplicate in an empty
    // store.
    store.clearWembleStore();
    store.appendReceivedMessage(message("c", "first", 3000));
    EXPECT_EQ(messagesOf(store, QStringLiteral("c")).size(), 1);

    Wemble::Message created = message("c", "first", 4000);
    created.set_id("service-id");
    store.replaceTmpMessage(created);
    store.messages.set({});
    // The same replacement succeeded just before, so a remembered position would now point into a
    // list that is gone. It must neither be used nor bring the message back.
    store.replaceTmpMessage(created);
    held = messagesOf(store, QStringLiteral("c"));
    EXPECT_TRUE(held.isEmpty());
}

// Waits until sign-in has sent its last start-up request and both friends have their presence:
// contactStates is keyed by presence type, and one friend is online, the other offline. A failed
// ASSERT here keeps the test body from running.
class WembleStoreActions : public ChatTest {
protected:
    void SetUp() override {
        ChatTest::SetUp();
        signIn();
        ASSERT_TRUE(waitForRequests("getBlocked"));
        ASSERT_TRUE(test_wait::until([] { return app::wembleStore().contactStates.size() == 2; }));
    }
};

// Away is refused with an exception before a request is sent. An error reply, in contrast, does
// not throw: the call completes and the old presence stays, so callers must read userStateType to
// learn the result.
TEST_F(WembleStoreActions, ThePresenceChangesOnlyWhenTheServiceAcceptsIt) {
    WembleStore& store = app::wembleStore();
    EXPECT_THROW(await(store.updateUserState(Wemble::UserStateTypeAway)), std::invalid_argument);
    EXPECT_TRUE(requestsOf("postUserState").empty());

    await(store.updateUserState(Wemble::UserStateTypeInvisible));
    ASSERT_EQ(requestsOf("postUserState").size(), 1u);
    EXPECT_EQ(requestsOf("postUserState")[0].postuserstate().action(), Wemble::UserStateActionInvisible);
    EXPECT_FALSE(requestsOf("postUserState")[0].postuserstate().has_payload());
    EXPECT_EQ(store.userStateType.get(), Wemble::UserStateTypeInvisible);

    // Leaving invisibility has its own action, so asking for Online while invisible sends
    // CancelInvisible.
    server->setFault("postUserState", devserver::chat::Fault::errorReply(4));
    await(store.updateUserState(Wemble::UserStateTypeOnline));
    EXPECT_EQ(requestsOf("postUserState")[1].postuserstate().action(),
              Wemble::UserStateActionCancelInvisible);
    EXPECT_EQ(store.userStateType.get(), Wemble::UserStateTypeInvisible);
}

// Goes through an answer, an error reply, a reply later than the wait limit and a closed stream.
// The three failures all come back as offline, without an exception.
TEST_F(WembleStoreActions, AnotherUsersPresenceReadsAsOfflineWhenItCannotBeHad) {
    WembleStore& store = app::wembleStore();
    EXPECT_EQ(await(store.getOtherUserState(QStringLiteral("friend-a"))), Wemble::UserStateTypeOnline);
    server->setFault("getUserState", devserver::chat::Fault::errorReply(4096));
    EXPECT_EQ(await(store.getOtherUserState(QStringLiteral("friend-a"))), Wemble::UserStateTypeOffLine);
    WembleStore::setPresenceWaitLimit(std::chrono::milliseconds(100));
    server->setFault("getUserState", devserver::chat::Fault::delayed(std::chrono::seconds(5)));
    EXPECT_EQ(await(store.getOtherUserState(QStringLiteral("friend-a"))), Wemble::UserStateTypeOffLine);
    // The limit is static and outlives this test's store use, so it is set back for the tests that
    // run later in the same process.
    WembleStore::setPresenceWaitLimit(std::chrono::seconds(15));
    wemble_client::closeStream();
    EXPECT_EQ(await(store.getOtherUserState(QStringLiteral("friend-a"))), Wemble::UserStateTypeOffLine);
}

TEST_F(WembleStoreActions, AFriendIsRemovedLocallyOnlyWhenTheServiceRemovedThem) {
    WembleStore& store = app::wembleStore();
    // The fault answers one request only, which is why the second removal below succeeds without
    // resetting it.
    server->setFault("removeFriend", devserver::chat::Fault::errorReply(12299));
    await(store.removeContact(QStringLiteral("friend-a")));
    EXPECT_TRUE(store.contacts.contains(QStringLiteral("friend-a")));
    EXPECT_TRUE(ContactBox::getActive().contains(QStringLiteral("friend-a")));

    await(store.removeContact(QStringLiteral("friend-a")));
    EXPECT_FALSE(store.contacts.contains(QStringLiteral("friend-a")));
    // Looks through every presence group, since an id left behind in one of them would still list
    // the removed friend under that presence.
    for (const auto& [type, ids] : store.contactStates.get()) {
        EXPECT_FALSE(ids.contains(QStringLiteral("friend-a")));
    }
    EXPECT_FALSE(ContactBox::getActive().contains(QStringLiteral("friend-a")));
    EXPECT_TRUE(ContactBox::getActive().contains(QStringLiteral("friend-b")));
}

TEST_F(WembleStoreActions, AFriendRequestIsKeptOnlyWhenTheServiceGaveItAnId) {
    WembleStore& store = app::wembleStore();
    server->withModel([](devserver::chat::ChatModel& model) { model.addUser("stranger", "token-s"); });
    EXPECT_TRUE(await(store.onSendFriendRequest(QStringLiteral("stranger"), QStringLiteral("card-1"))));
    const auto sent = requestsOf("requestFriend");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].requestfriend().sourcetype(), Wemble::CONTACT_CARD);
    EXPECT_EQ(sent[0].requestfriend().sourceid(), "card-1");
    EXPECT_TRUE(sent[0].requestfriend().has_message());
    EXPECT_EQ(store.friendRequests.size(), 1);
    EXPECT_EQ(FriendRequestBox::all().size(), 1u);

    // A request to oneself gets no id from the service: the result is false, and the count stays
    // at the 1 left by the accepted request.
    EXPECT_FALSE(await(store.onSendFriendRequest(userId, QStringLiteral("card-2"))));
    EXPECT_EQ(store.friendRequests.size(), 1);
}

TEST_F(WembleStoreActions, AnAddedContactGetsItsPresence) {
    WembleStore& store = app::wembleStore();
    server->withModel([](devserver::chat::ChatModel& model) { model.addUser("friend-c", "token-c"); });
    Wemble::Contact contact;
    contact.set_userid("friend-c");
    await(store.onContactsAdd(contact));
    // There is no polling here: onContactsAdd has to finish the presence request before it
    // completes, not merely start it.
    EXPECT_TRUE(store.contacts.contains(QStringLiteral("friend-c")));
    EXPECT_TRUE(store.contactStates.value(Wemble::UserStateTypeOnline)->contains(QStringLiteral("friend-c")));
    EXPECT_TRUE(ContactBox::getActive().contains(QStringLiteral("friend-c")));
}

namespace {

// Adds a group channel with the user as its one member. The member's key and id are the same
// "member-" string, which the tests also use as the sender and to look the member up in
// store.members.
void addChannelOfUser(devserver::chat::ChatServer& server, const std::string& channelId,
                      const std::string& userId) {
    server.withModel([&](devserver::chat::ChatModel& model) {
        Wemble::Channel channel;
        channel.set_id(channelId);
        channel.set_type(Wemble::GROUP);
        auto* member = channel.add_members();
        member->set_key("member-" + userId);
        member->mutable_value()->set_id("member-" + userId);
        member->mutable_value()->set_userid(userId);
        member->mutable_value()->set_channelid(channelId);
        model.addChannel(channel);
    });
}

} // namespace

TEST_F(WembleStoreActions, AMessageToAnUnknownChannelFetchesItThenItsMembersThenPosts) {
    addChannelOfUser(*server, "group-x", userId.toStdString());
    WembleStore& store = app::wembleStore();
    const MessageUnion outgoing = MessageUtil::createPlainMessage(
        "group-x", "member-" + userId, QStringLiteral("nonce-1"), QStringLiteral("hi"));
    // Drops the requests recorded during sign-in, so that the exact comparison of requestKinds
    // below covers this message alone.
    server->clearRecords();

    const QString id = await(store.onSendMessage(outgoing));
    EXPECT_FALSE(id.isEmpty());
    EXPECT_EQ(requestKinds(), (std::vector<std::string>{"getChannel", "getChannelMembers", "postMessage"}));
    const auto held = messagesOf(store, QStringLiteral("group-x"));
    // One entry bearing the returned id means that the provisional message and the service's copy
    // did not both stay in the list.
    ASSERT_EQ(held.size(), 1);
    EXPECT_EQ(QString::fromStdString(held[0].id()), id);
    EXPECT_TRUE(store.members.value(QStringLiteral("group-x"))->contains("member-" + userId));
    EXPECT_TRUE(ChannelBox::getActive().contains(QStringLiteral("group-x")));
    // Polled because the message may reach its box only after onSendMessage has returned.
    EXPECT_TRUE(test_wait::until([&] { return !await(MessageBox::get(QStringLiteral("group-x"))).empty(); }));

    // Known now: the second message asks for nothing but the post.
    server->clearRecords();
    await(store.onSendMessage(MessageUtil::createPlainMessage(
        "group-x", "member-" + userId, QStringLiteral("nonce-2"), QStringLiteral("again"))));
    EXPECT_EQ(requestKinds(), (std::vector<std::string>{"postMessage"}));
}

// The failed channel lookup stops the whole send: neither members nor post are requested, and the
// store gets no entry for the channel, not even an empty list.
TEST_F(WembleStoreActions, AMessageWhoseChannelCannotBeFoundIsNeitherShownNorSent) {
    WembleStore& store = app::wembleStore();
    server->clearRecords();
    const QString id = await(store.onSendMessage(
        MessageUtil::createPlainMessage("missing", "m", QStringLiteral("nonce-1"), QStringLiteral("hi"))));
    EXPECT_TRUE(id.isEmpty());
    EXPECT_EQ(requestKinds(), (std::vector<std::string>{"getChannel"}));
    EXPECT_FALSE(store.messages.contains(QStringLiteral("missing")));
}

// The channel exists at the service, so the empty id here stems from the closed connection and not
// from a failed lookup as in the test above. The caller sees no exception.
TEST_F(WembleStoreActions, SendingOnAClosedConnectionYieldsAnEmptyId) {
    addChannelOfUser(*server, "group-y", userId.toStdString());
    wemble_client::closeStream();
    const QString id = await(app::wembleStore().onSendMessage(
        MessageUtil::createPlainMessage("group-y", "m", QStringLiteral("nonce-1"), QStringLiteral("hi"))));
    EXPECT_TRUE(id.isEmpty());
}
