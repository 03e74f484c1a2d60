/*
 * Checks how the chat store is filled at start-up: first from the boxes on disk, then by a sync
 * with the server that runs again on each reconnect. The local tests write records into the boxes,
 * run the load and look at the store. The sync tests sign in, change the server's model or set a
 * faulty reply, then end the call so that the client reconnects and asks again. What the client
 * asked for is read from the server's records, and the outcome from store and boxes. Changes to
 * the server have to be made before the reconnect, or the sync would not see them.
 */
#include "app/global/wemble/connect/connect.h"
#include "app/global/wemble/local/local.h"
#include "app/global/wemble/store/wemble_store.h"
#include "app/global/wemble/wemble_session.h"
#include "app/persistence/box_database.h"
#include "app/persistence/channel_box.h"
#include "app/persistence/contact_box.h"
#include "app/persistence/friend_request_box.h"
#include "app/persistence/last_update_box.h"
#include "app/persistence/message_box.h"
#include "app/persistence/record_time.h"
#include "app/platform_dependent/meta.h"
#include "app/utils/logger.h"
#include "app/utils/path.h"
#include "tests/app/global/wemble/chat_fixture.h"
#include "tests/support/wait_until.h"

#include <QFile>

using namespace chat_test;

namespace {

// The index makes id and nonce unique, for example "m7" and "n7". Only whole seconds are set, so
// nanos start at zero and a low bit found there later was put there by the load.
Wemble::Message message(const std::string& channelId, int index, std::int64_t seconds) {
    Wemble::Message stored;
    stored.set_id("m" + std::to_string(index));
    stored.set_channelid(channelId);
    stored.set_nonce("n" + std::to_string(index));
    stored.mutable_createdtime()->set_seconds(seconds);
    return stored;
}

Wemble::Channel channel(const std::string& id) {
    Wemble::Channel made;
    made.set_id(id);
    return made;
}

QList<QString> contactIds() {
    return observable::untracked([] { return app::wembleStore().contacts.get().keys(); });
}

} // namespace

// The ids are sorted and joined without a separator, so the order in which contacts are held does
// not affect the result: {"b", "a"} gives the digest of "ab". The sync depends on this, as a
// matching checksum spares it the full list.
TEST(ContactsChecksum, IsTheMd5OfTheSortedIdsJoined) {
    EXPECT_EQ(wemble_connect::contactsChecksum({}), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(wemble_connect::contactsChecksum({"b", "a"}), "187ef4436122d1cc2f40dc2b92f0eba0"); // "ab"
    // One byte per UTF-16 unit: U+0161 contributes its low byte 0x61, as "a" does.
    EXPECT_EQ(wemble_connect::contactsChecksum({QString(QChar(0x0161))}),
              wemble_connect::contactsChecksum({"a"}));
}

class LocalLoad : public ChatTest {
protected:
    // Runs only the local half of start-up and waits for it to end. No sign-in takes place in
    // these tests, so what the store holds afterwards came from the boxes.
    void load() { await(wemble_local::onStartUpInLocal(app::wembleStore(), userId)); }
};

TEST_F(LocalLoad, OnlyActiveChannelsAreLoadedWithTheirNewestFiftyMessages) {
    ChannelBox::upsert(channel("busy"));
    ChannelBox::upsert(channel("quiet"));
    // Unlike upsert, bulkUpsert leaves the channel inactive here, and that is all that sets
    // "hidden" apart. It is given a message too, so its absence from the store cannot be put down
    // to an empty box.
    ChannelBox::bulkUpsert({channel("hidden")});
    for (int i = 0; i < 60; ++i) {
        // Times rise with the index, from m0 at 10000 to m59 at 10590. The newest fifty are thus
        // m59 down to m10 at 10100, and m0 to m9 stay on disk.
        ASSERT_TRUE(await(MessageBox::insert(message("busy", i, 10000 + i * 10))));
    }
    ASSERT_TRUE(await(MessageBox::insert(message("hidden", 1, 5000))));
    load();

    WembleStore& store = app::wembleStore();
    EXPECT_EQ(store.channels.get().keys(), (QList<QString>{"busy", "quiet"}));
    EXPECT_TRUE(store.members.contains(QStringLiteral("quiet")));
    const auto busy = *store.messages.value(QStringLiteral("busy"));
    ASSERT_EQ(busy.size(), 50);
    EXPECT_EQ(busy.front().id(), "m59");
    EXPECT_EQ(busy.back().id(), "m10");
    // A channel without messages still gets its entries, an empty list and a last shown time of 0,
    // so readers find a value for each loaded channel.
    EXPECT_TRUE(store.messages.value(QStringLiteral("quiet"))->isEmpty());
    EXPECT_EQ(store.lastTimeShown.value(QStringLiteral("quiet")), 0);
    EXPECT_FALSE(store.messages.contains(QStringLiteral("hidden")));
}

// The lowest bit of nanos marks a message that shows a time header. The oldest, 1000, is marked;
// 1200 is only 200 seconds later and is not; 1400 is 400 seconds after the last header and is. The
// gap is counted from the last header: from 1200 to 1400 it would be 200 again, with no mark. The
// list itself is held newest first, so held[2] is the oldest.
TEST_F(LocalLoad, TimeHeadersAreMarkedFromTheOldestMessage) {
    ChannelBox::upsert(channel("c"));
    for (const auto& [index, seconds] : std::vector<std::pair<int, int>>{{1, 1000}, {2, 1200}, {3, 1400}}) {
        ASSERT_TRUE(await(MessageBox::insert(message("c", index, seconds))));
    }
    load();
    const auto held = *app::wembleStore().messages.value(QStringLiteral("c"));
    ASSERT_EQ(held.size(), 3);
    EXPECT_EQ(held[0].createdtime().nanos() & 1, 1); // 1400
    EXPECT_EQ(held[1].createdtime().nanos() & 1, 0); // 1200
    EXPECT_EQ(held[2].createdtime().nanos() & 1, 1); // 1000
    // The time of the newest header is kept, which gives the next message something to measure its
    // gap from.
    EXPECT_EQ(app::wembleStore().lastTimeShown.value(QStringLiteral("c")), 1400);
}

TEST_F(LocalLoad, CachedContactsStartOfflineAndEveryFriendRequestIsLoaded) {
    Wemble::Contact contact;
    contact.set_userid("friend-a");
    ContactBox::upsert(contact);
    contact.set_userid("gone");
    ContactBox::upsert(contact);
    ContactBox::inactivate(QStringLiteral("gone"));
    Wemble::FriendRequest request;
    request.set_id("r1");
    FriendRequestBox::bulkUpsert({request}, 1);
    load();
    WembleStore& store = app::wembleStore();
    EXPECT_EQ(contactIds(), (QList<QString>{"friend-a"}));
    // Before the server has answered there is only the offline set. That is why tests with a
    // sign-in wait for two sets: the second one shows that the server's states have arrived.
    EXPECT_EQ(store.contactStates.get().keys(), (QList<Wemble::UserStateType>{Wemble::UserStateTypeOffLine}));
    EXPECT_TRUE(
        store.contactStates.value(Wemble::UserStateTypeOffLine)->contains(QStringLiteral("friend-a")));
    EXPECT_TRUE(store.friendRequests.contains(QStringLiteral("r1")));
}

TEST_F(LocalLoad, AnUnreadableMessageIsSkippedAndTheRestLoads) {
    ChannelBox::upsert(channel("c"));
    ASSERT_TRUE(await(MessageBox::insert(message("c", 1, 1000))));
    // Put into the box directly, with its meta replaced after conversion, because insert takes a
    // message and would write readable data.
    auto damaged = std::make_shared<MessageBox>(MessageBox::fromMessage(message("c", 2, 2000)));
    damaged->meta = QStringLiteral("not json");
    const auto box = await(box_database::getMessageBox(QStringLiteral("c")));
    box->put(damaged->id, damaged);
    load();
    const auto held = *app::wembleStore().messages.value(QStringLiteral("c"));
    ASSERT_EQ(held.size(), 1);
    EXPECT_EQ(held[0].id(), "m1");
    // The log is read back from its file, so lines still waiting to be written have to be flushed
    // first.
    logger::flush();
    QFile log(path::applicationSupportDirectory() + "/log.txt");
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    EXPECT_TRUE(log.readAll().contains("Skipped an unreadable record of the box \"message-c\""));
}

class Resync : public ChatTest {
protected:
    void SetUp() override {
        ChatTest::SetUp();
        signIn();
        // Lets the first sync finish before the records are cleared, so that the requests counted
        // in a test belong to the reconnect.
        ASSERT_TRUE(waitForRequests("getUserState"));
        ASSERT_TRUE(test_wait::until([] { return app::wembleStore().contactStates.size() == 2; }));
        server->clearRecords();
    }

    // Ends the call; the reconnected one runs the start-up chain again.
    void reconnect() {
        // The waits only show that the requests were sent, not that the replies were handled, so a
        // test still has to wait for its own effect. They also go by the server's records: before
        // a second reconnect in one test these must be cleared, or the old requests would satisfy
        // the waits at once.
        server->endCalls(grpc::StatusCode::UNAVAILABLE, "reset");
        ASSERT_TRUE(waitForRequests("getBlocked"));
        ASSERT_TRUE(waitForRequests("getUpdatedFriendRequests"));
    }
};

TEST_F(Resync, AMatchingChecksumAsksForNoFullList) {
    reconnect();
    ASSERT_TRUE(waitForRequests("getUserState"));
    // The single request asks for the checksum alone. Since the contacts have not changed, it
    // matches and no second request for the list follows.
    EXPECT_EQ(requestsOf("getContacts").size(), 1u);
    EXPECT_TRUE(requestsOf("getContacts")[0].getcontacts().checksumonly());
    EXPECT_TRUE(requestsOf("getChannels").empty());
}

TEST_F(Resync, AFullListWithoutACachedContactLeavesItInactiveAndOutOfTheStore) {
    // The friend is removed by asking the model directly, and the pushes this yields are collected
    // but not sent. The client can therefore learn of the removal only from the checksum at the
    // next sync.
    server->withModel([&](devserver::chat::ChatModel& model) {
        Wemble::Request remove;
        remove.mutable_removefriend()->set_userid(userId.toStdString());
        std::vector<devserver::chat::Push> pushes;
        model.answer("friend-b", remove, pushes);
    });
    reconnect();
    ASSERT_TRUE(
        test_wait::until([] { return !app::wembleStore().contacts.contains(QStringLiteral("friend-b")); }));
    // One request for the checksum, which no longer matches, and one for the full list.
    EXPECT_EQ(requestsOf("getContacts").size(), 2u);
    EXPECT_EQ(contactIds(), (QList<QString>{"friend-a"}));
    EXPECT_FALSE(ContactBox::getActive().contains(QStringLiteral("friend-b")));
}

struct BadReply {
    std::string kind;
    devserver::chat::Fault fault;
};

// Each case pairs a request kind with the reply that spoils it; the fault is set after sign-in,
// when both contacts are already in place.
class BadContactReplies : public Resync, public ::testing::WithParamInterface<BadReply> {};

TEST_P(BadContactReplies, NeverWipeTheContacts) {
    server->setFault(GetParam().kind, GetParam().fault);
    reconnect();
    // A moment for the bad reply to be handled, which must change nothing.
    QTest::qWait(100);
    // A reply that failed or is of the wrong kind must not be read as an empty list, which would
    // drop every contact. Store, box and the user's own state all keep what the first sync gave
    // them.
    EXPECT_EQ(contactIds(), (QList<QString>{"friend-a", "friend-b"}));
    EXPECT_EQ(ContactBox::getActive().size(), 2u);
    EXPECT_EQ(app::wembleStore().userStateType.get(), Wemble::UserStateTypeOnline);
}

INSTANTIATE_TEST_SUITE_P(Kinds, BadContactReplies,
                         ::testing::Values(BadReply{"getContacts", devserver::chat::Fault::wrongKind()},
                                           BadReply{"getContacts", devserver::chat::Fault::errorReply(1)},
                                           BadReply{"getUserState", devserver::chat::Fault::errorReply(1)},
                                           BadReply{"getUserState", devserver::chat::Fault::wrongKind()}));

TEST_F(Resync, FriendRequestsChangedSinceTheLastSyncAreAddedAndRecorded) {
    // Read before the reconnect, because the sync moves the value on. It must be sent unchanged as
    // the start of the period asked about, and a later value must have replaced it in the end.
    const auto firstSince = record_time::millisecondsOf(LastUpdateBox::value());
    server->withModel([&](devserver::chat::ChatModel& model) {
        Wemble::FriendRequest request;
        request.set_id("r-new");
        request.set_from("friend-x");
        request.set_to(userId.toStdString());
        // Far enough ahead to lie after any last sync, so the server counts the request as changed
        // whenever the test runs.
        request.mutable_updatedtime()->set_seconds(4102444800); // 2100
        model.addFriendRequest(request);
    });
    reconnect();
    const auto asked = requestsOf("getUpdatedFriendRequests");
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(record_time::millisecondsOf(asked[0].getupdatedfriendrequests().since()), firstSince);
    ASSERT_TRUE(
        test_wait::until([] { return app::wembleStore().friendRequests.contains(QStringLiteral("r-new")); }));
    EXPECT_GT(record_time::millisecondsOf(LastUpdateBox::value()), firstSince);
}

TEST_F(Resync, ABlockedListReplacesTheStoresAndAnErrorKeepsIt) {
    server->withModel([&](devserver::chat::ChatModel& model) { model.block(userId.toStdString(), "pest"); });
    reconnect();
    ASSERT_TRUE(test_wait::until([] { return app::wembleStore().blocked.size() == 1; }));
    // Clears the first reconnect's requests, so that the waits of the second one see new ones. The
    // list loaded before then has to outlast the failed reply: "pest" stays blocked instead of the
    // list becoming empty.
    server->clearRecords();
    server->setFault("getBlocked", devserver::chat::Fault::errorReply(1));
    reconnect();
    // A moment for the bad reply to be handled, which must change nothing.
    QTest::qWait(100);
    EXPECT_EQ(app::wembleStore().blocked.get(), QList<QString>{"pest"});
}
