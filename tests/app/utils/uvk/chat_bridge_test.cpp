/*
 * Plays the game player against a running bridge and checks what comes back over the pipe, what
 * stays in the store and the local boxes, and which requests reach the chat service. A test signs
 * in, fills the store or boxes and hands its calls to exchange, which runs a peer process and
 * turns the recorded packets into plain lines. Lines are compared in order where the bridge fixes
 * the order, and sorted where answers leave as they get ready. Data put into the store by hand has
 * to wait for signInAndSettle, because the resync after sign-in writes to the same store.
 */
#include "app/global/store/global_store.h"
#include "app/global/wemble/store/wemble_store.h"
#include "app/kestrane/backend_client.h"
#include "app/persistence/box_database.h"
#include "app/persistence/channel_box.h"
#include "app/persistence/channel_member_box.h"
#include "app/persistence/message_box.h"
#include "app/utils/path.h"
#include "app/utils/uvk/bridge_methods.h"
#include "app/utils/uvk/chat_bridge_methods.h"
#include "app/utils/uvk/uvk.h"
#include "devserver/gateway/gateway_server.h"
#include "tests/app/global/wemble/chat_fixture.h"
#include "tests/app/utils/uvk/bridge_fixture.h"
#include "tests/app/uvk_zorvan/uvkpeer_process.h"
#include "tests/support/wait_until.h"

#include <QDir>
#include <QFileInfo>
#include <algorithm>
#include <gtest/gtest.h>

namespace {

using Json = nlohmann::ordered_json;
using devserver::gateway::reply;

// All three arguments are strings, so a swapped pair still compiles: the member's own id comes
// first, then the user, then the channel.
Wemble::ChannelMember member(const std::string& id, const std::string& userId, const std::string& channelId) {
    Wemble::ChannelMember made;
    made.set_id(id);
    made.set_userid(userId);
    made.set_channelid(channelId);
    return made;
}

// The nonce is derived from the id, so "h-1" carries "nonce-h-1" and expected lines can be built
// from the id alone. The time is in whole seconds.
Wemble::Message message(const std::string& id, const std::string& channelId, const std::string& memberId,
                        int64_t seconds, const std::string& content) {
    Wemble::Message made;
    made.set_id(id);
    made.set_type(Wemble::PLAIN);
    made.set_channelid(channelId);
    made.set_memberid(memberId);
    made.set_nonce("nonce-" + id);
    made.mutable_createdtime()->set_seconds(seconds);
    made.set_content(content);
    return made;
}

// The chat session of the test's user with the bridge serving the game player on pipe 1.
class ChatBridgeTest : public chat_test::ChatTest {
protected:
    // The base class comes first because the steps below use its server and user id.
    void SetUp() override {
        ChatTest::SetUp();
        // The direct channel with friend-a exists on the service.
        server->withModel([&](devserver::chat::ChatModel& model) {
            Wemble::Channel channel;
            channel.set_id("direct-a");
            channel.set_type(Wemble::DIRECT);
            // The first pair spells out its type because a list of bare braces gives the loop
            // nothing to deduce from; the second pair then converts to it.
            for (const auto& [memberId, user] :
                 {std::pair<std::string, std::string>{"da-self", userId.toStdString()},
                  {"da-friend", "friend-a"}}) {
                auto* entry = channel.add_members();
                // The members are keyed by member id, not user id, and the value repeats that id.
                entry->set_key(memberId);
                *entry->mutable_value() = member(memberId, user, "direct-a");
            }
            model.addChannel(channel);
        });
        bridge_test::startBridge(uvk::bridgeMethods(DeploymentSettings(), "integration"));
        // A loaded machine may take a while for the first gateway call; only the test of a
        // silent gateway waits less.
        uvk::chat_bridge::setInvitationLookupLimit(std::chrono::seconds(10));
        // The gateway has to exist before the client is initialized, since the client is given the
        // port the gateway listens on.
        gateway = std::make_unique<devserver::gateway::GatewayServer>();
        backend_client::initializeBackendClient(
            {"127.0.0.1", gateway->port(), QByteArray::fromStdString(devserver::tls::caPem())});
    }

    // Plays the game player: sends the calls (one a line, "<id> <name> <JSON arguments>") and
    // returns what came back once `expected` messages have: "call <name> <arguments>" for the
    // launcher's calls, "answer <id> <value>" for answers.
    std::vector<std::string> exchange(const std::vector<std::string>& calls, int expected) {
        QByteArray script;
        for (const std::string& call : calls) {
            // Only the first two spaces split a call, so the arguments may hold spaces themselves.
            // "2 uvk_relation_get_blocked []" has them at 1 and 26 and becomes packet 2 on pipe 1
            // with that name and the arguments []. The arguments go in unchanged and must be valid
            // JSON.
            const size_t first = call.find(' ');
            const size_t second = call.find(' ', first + 1);
            script += QByteArray::fromStdString("packet " + call.substr(0, first) +
                                                " 1 {\"type\":1,\"content\":{\"name\":\"" +
                                                call.substr(first + 1, second - first - 1) +
                                                "\",\"arguments\":" + call.substr(second + 1) + "}}\n");
        }
        // The count covers the launcher's calls as well as the answers. Too high a number leaves
        // the peer waiting for messages that do not come.
        script += "wait " + QByteArray::number(expected) + "\n";
        uvkpeer_test::Peer peer("player", bridge_test::pipePath(uvk::kLauncherPipe), script);
        // An ASSERT cannot be used in a method that returns a value, so a failed peer is noted
        // here and the caller still compares whatever was recorded.
        EXPECT_EQ(peer.exitCode(), 0);
        std::vector<std::string> lines;
        for (const Json& line : peer.recorded()) {
            const Json& payload = line["payload"];
            // Type 1 is a call from the launcher; its packet id is dropped because the tests do
            // not choose it. An answer keeps its id, which is the one the test gave its call. The
            // values are dumped as compact JSON, so strings keep their quotes and lists have no
            // spaces.
            if (payload["type"] == 1) {
                lines.push_back("call " + payload["content"]["name"].get<std::string>() + " " +
                                payload["content"]["arguments"].dump());
            } else {
                lines.push_back("answer " + std::to_string(line["id"].get<int>()) + " " +
                                payload["content"].dump());
            }
        }
        return lines;
    }

    // Signs in and waits for the resync to end (the blocked list is its last step), so the store
    // holds what the test puts there afterwards.
    void signInAndSettle() {
        // The user is blocked before the sign-in so that the resync has exactly one entry to
        // bring, which is what the wait below looks for.
        server->withModel(
            [&](devserver::chat::ChatModel& model) { model.block(userId.toStdString(), "blocked-1"); });
        signIn();
        // A failed ASSERT leaves only this method; the test that called it runs on.
        ASSERT_TRUE(test_wait::until([] { return app::wembleStore().blocked.size() == 1; }));
        // The resync's last replies are handled in no order this test can observe.
        QTest::qWait(100);
    }

    // Created anew in SetUp, so no response set by one test is left for the next.
    std::unique_ptr<devserver::gateway::GatewayServer> gateway;
};

// A list opens with a call whose first argument is 0 and that names no user, followed by one call
// with 1 for each entry. The null answer comes last, so its arrival means the list is complete.
TEST_F(ChatBridgeTest, FriendsAndBlockedUsersComeAsListsBeforeTheirAnswers) {
    signInAndSettle();
    WembleStore& store = app::wembleStore();
    // Drops what the resync brought, including its blocked user, so the lists hold only the
    // entries added below.
    store.clearWembleStore();
    Wemble::Contact contact;
    contact.set_userid("friend-a");
    contact.set_channelid("direct-a");
    store.contacts.insert("friend-a", contact);
    contact.set_userid("friend-b");
    contact.set_channelid("direct-b");
    store.contacts.insert("friend-b", contact);
    // "gone-user" has a presence but no contact record any more: no friend.
    store.contactStates.insert(Wemble::UserStateTypeOnline, {"friend-a", "gone-user"});
    // Presence is kept apart from the contacts, as sets of users by state. A friend's line joins
    // the two: the state comes from here, the channel from the contact.
    store.contactStates.insert(Wemble::UserStateTypeOffLine, {"friend-b"});
    store.blocked.set({"blocked-1", "blocked-2"});

    // Eight messages: the opening call, two friends and an answer, then the opening call, two
    // blocked users and an answer.
    const std::vector<std::string> lines =
        exchange({"1 uvk_relation_get_friends []", "2 uvk_relation_get_blocked []"}, 8);
    const std::vector<std::string> expected = {
        "call uvk_relation_on_friend_changed [0,null,0,null]",
        "call uvk_relation_on_friend_changed [1,\"friend-a\"," + std::to_string(Wemble::UserStateTypeOnline) +
            ",\"direct-a\"]",
        "call uvk_relation_on_friend_changed [1,\"friend-b\"," +
            std::to_string(Wemble::UserStateTypeOffLine) + ",\"direct-b\"]",
        "answer 1 null",
        "call uvk_relation_on_block_changed [0,null]",
        "call uvk_relation_on_block_changed [1,\"blocked-1\"]",
        "call uvk_relation_on_block_changed [1,\"blocked-2\"]",
        "answer 2 null",
    };
    EXPECT_EQ(lines, expected);
}

// These two calls produce launcher calls but no answer of their own, so a third call that does
// answer is sent behind them to close the exchange.
TEST_F(ChatBridgeTest, RecentChannelsAndFriendRequestsAreListsWithoutAnswers) {
    signInAndSettle();
    WembleStore& store = app::wembleStore();
    store.clearWembleStore();
    Wemble::Channel channel;
    channel.set_id("c-1");
    store.channels.insert("c-1", channel);
    channel.set_id("c-2");
    store.channels.insert("c-2", channel);
    // The map is keyed by member id, while the player is told user ids. "c-2" gets no members at
    // all and is still listed, with an empty list.
    store.members.insert("c-1", WembleStore::MemberMap{{"m-1", member("m-1", "friend-a", "c-1")},
                                                       {"m-2", member("m-2", userId.toStdString(), "c-1")}});
    Wemble::FriendRequest request;
    request.set_id("fr-1");
    request.set_from("stranger");
    request.set_to(userId.toStdString());
    store.friendRequests.insert("fr-1", request);

    // The last call's answer shows that nothing else was answered.
    const std::vector<std::string> lines =
        exchange({"1 uvk_text_chat_get_recent_channels []", "2 uvk_relation_get_friend_request []",
                  "3 uvk_current_user_id []"},
                 5);
    // The recent channels come without an opening call, whereas the friend requests start with one
    // whose first argument is 0. A request's line gives the sender, the receiver and then the
    // request id.
    const std::vector<std::string> expected = {
        "call uvk_text_chat_recent_channel [\"c-1\",[\"friend-a\",\"" + userId.toStdString() + "\"]]",
        "call uvk_text_chat_recent_channel [\"c-2\",[]]",
        "call uvk_relation_friend_request_changed [0,null,null,null]",
        "call uvk_relation_friend_request_changed [1,\"stranger\",\"" + userId.toStdString() + "\",\"fr-1\"]",
        "answer 3 \"" + userId.toStdString() + "\"",
    };
    EXPECT_EQ(lines, expected);
}

// Records come newest first, then a marker, then the answer. The marker also comes when the
// channel is empty or the start time cannot be read, so the player can rely on it to end a
// history.
TEST_F(ChatBridgeTest, HistoryRecordsEndWithTheirMarkerWhateverHappens) {
    signInAndSettle();
    // The messages go straight into the local box, and each insert is awaited so that all three
    // are there before the first history is asked for.
    for (const auto& stored : {message("h-1", "c-h", "m-1", 100, "first words"),
                               message("h-2", "c-h", "m-gone", 200, "second words"),
                               message("h-3", "c-h", "m-1", 300, "third words")}) {
        ASSERT_TRUE(chat_test::await(MessageBox::insert(stored)));
    }
    // Only "m-1" is known as a member. "m-gone", who wrote "h-2", has no entry, and that record's
    // sender is therefore null.
    app::wembleStore().members.insert("c-h",
                                      WembleStore::MemberMap{{"m-1", member("m-1", "friend-a", "c-h")}});
    // The first argument tells the two kinds apart: 0 for a record, 1 for the end. The channel id
    // stays in the marker, which tells the player whose history has ended.
    const std::string end = "call uvk_text_chat_history_record [1,\"c-h\",null,null,null,0,null,null]";
    // The sender is passed with its quotes already in place, because an unknown sender has to
    // appear as a bare null.
    const auto record = [](const std::string& sender, const std::string& seconds, const std::string& content,
                           const std::string& id) {
        return "call uvk_text_chat_history_record [0,\"c-h\"," + sender + ",\"" + seconds + "\",\"" +
               content + "\"," + std::to_string(Wemble::PLAIN) + ",\"" + id + "\",\"nonce-" + id + "\"]";
    };
    // The second argument is a time in milliseconds, the third a limit. "300000" is the 300
    // seconds of "h-3", and the history then starts at "h-2": a message at the given time is left
    // out. An empty time starts at the newest message. A limit of 0 still gives one record.
    // "yesterday" is no number and gives the marker alone.
    const struct {
        std::string call;
        std::vector<std::string> expected;
    } cases[] = {
        {R"(uvk_text_chat_get_history_record ["c-h","",10])",
         {record("\"friend-a\"", "300", "third words", "h-3"), record("null", "200", "second words", "h-2"),
          record("\"friend-a\"", "100", "first words", "h-1"), end}},
        {R"(uvk_text_chat_get_history_record ["c-h","300000",1])",
         {record("null", "200", "second words", "h-2"), end}},
        {R"(uvk_text_chat_get_history_record ["c-h","",0])",
         {record("\"friend-a\"", "300", "third words", "h-3"), end}},
        {R"(uvk_text_chat_get_history_record ["c-h","yesterday",5])", {end}},
        {R"(uvk_text_chat_get_history_record ["c-empty","",5])",
         {"call uvk_text_chat_history_record [1,\"c-empty\",null,null,null,0,null,null]"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> expected = c.expected;
        // The answer closes each case, and the length of this list is also the number of messages
        // the peer waits for.
        expected.push_back("answer 7 null");
        EXPECT_EQ(exchange({"7 " + c.call}, static_cast<int>(expected.size())), expected) << c.call;
    }
}

// The files in the folder, by name.
std::string filesIn(const QString& folder) {
    // The names are joined into one string so that two moments can be compared with a single
    // check. A folder that does not exist gives an empty string.
    return QDir(folder).entryList(QDir::Files, QDir::Name).join(u' ').toStdString();
}

// The files in the folder that this process holds open, by name.
std::string openFilesIn(const QString& folder) {
    QStringList open;
    // On Linux each entry here is a link named after a descriptor and pointing at what it has
    // open.
    const QDir descriptors(QStringLiteral("/proc/self/fd"));
    for (const QString& descriptor : descriptors.entryList(QDir::Files | QDir::System)) {
        const QString target = QFile::symLinkTarget(descriptors.filePath(descriptor));
        // The slash keeps out a sibling folder whose name merely begins with this one. Sockets,
        // pipes and devices do not start with the folder and drop out as well.
        if (target.startsWith(folder + "/")) {
            open.append(QFileInfo(target).fileName());
        }
    }
    // Descriptors are listed by number, so the names have to be sorted to compare equal later. A
    // file held by two descriptors appears twice.
    open.sort();
    return open.join(u' ').toStdString();
}

// The game player may name any channel: the history of one the user does not have makes no file
// and holds nothing open; a stored channel that is not in use is read and let go again.
TEST_F(ChatBridgeTest, HistoryOfChannelsTheUserDoesNotHaveLeavesNoFilesAndNothingOpen) {
    signInAndSettle();
    const QString folder = path::applicationSupportDirectory() + "/vesprin_" + userId;
    ASSERT_TRUE(chat_test::await(MessageBox::insert(message("s-1", "stored", "m-1", 100, "kept words"))));
    // The insert has used the box of "stored". Closing and initializing the database again gives a
    // starting point where its file exists but nothing has read it yet, and the two snapshots
    // below are taken from there.
    box_database::closeIndividualDatabase();
    await_task::finish(box_database::initializeIndividualDatabase(userId));
    const std::string files = filesIn(folder);
    const std::string openFiles = openFilesIn(folder);

    std::vector<std::string> calls;
    std::vector<std::string> expected;
    // The ids run from 100 to 159, clear of the 99 used for the stored channel. Each unknown
    // channel accounts for two messages, its marker and its answer.
    for (int i = 0; i < 60; ++i) {
        const std::string channel = "unknown-" + std::to_string(i);
        calls.push_back(std::to_string(100 + i) + R"( uvk_text_chat_get_history_record [")" + channel +
                        R"(","",20])");
        expected.push_back("call uvk_text_chat_history_record [1,\"" + channel +
                           "\",null,null,null,0,null,null]");
        expected.push_back("answer " + std::to_string(100 + i) + " null");
    }
    calls.push_back(R"(99 uvk_text_chat_get_history_record ["stored","",20])");
    // The sender is null because the store has no members for this channel; the message itself
    // comes from the box.
    expected.push_back("call uvk_text_chat_history_record [0,\"stored\",null,\"100\",\"kept words\"," +
                       std::to_string(Wemble::PLAIN) + ",\"s-1\",\"nonce-s-1\"]");
    expected.push_back("call uvk_text_chat_history_record [1,\"stored\",null,null,null,0,null,null]");
    expected.push_back("answer 99 null");
    // The peer waits for 123 messages: two for each of the 60 unknown channels and three for the
    // stored one.
    std::vector<std::string> lines = exchange(calls, static_cast<int>(expected.size()));
    EXPECT_EQ(lines.size(), expected.size());
    // Each history leaves when its box has been read: compared as sets.
    std::sort(lines.begin(), lines.end());
    // Sorting gives up the check that a record comes before its marker; the comparison is only
    // about which messages came.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(lines, expected);
    EXPECT_EQ(filesIn(folder), files);
    EXPECT_EQ(openFilesIn(folder), openFiles);

    // The box of a channel in use stays open for the messages still to come.
    Wemble::Channel inUse;
    inUse.set_id("stored");
    // An entry in the store is what makes the channel one in use. The same history call as before
    // now leaves its box open.
    app::wembleStore().channels.insert("stored", inUse);
    app::wembleStore().members.insert("stored", WembleStore::MemberMap());
    EXPECT_EQ(exchange({R"(98 uvk_text_chat_get_history_record ["stored","",20])"}, 3).size(), 3u);
    EXPECT_TRUE(openFilesIn(folder).find("message-stored.box") != std::string::npos) << openFilesIn(folder);
}

// Nothing is put into the store by hand here, so a plain sign-in is enough.
TEST_F(ChatBridgeTest, MessagesArePostedAndAnsweredWithTheirIds) {
    signIn();
    // "direct-a" is the channel SetUp put on the service; "not-my-channel" is not there. The last
    // argument of the zone calls is the message type: 99 is unknown, 1 is sent as Official.
    std::vector<std::string> lines =
        exchange({"1 uvk_text_chat_post_message [\"direct-a\",\"hello there\",\"n-1\"]",
                  "2 uvk_text_chat_post_message [\"not-my-channel\",\"hello\",\"n-2\"]",
                  "3 uvk_text_chat_post_subs_zone_message [\"zone-1\",\"hi zone\",\"n-3\",99]",
                  "4 uvk_text_chat_post_subs_zone_message [\"zone-1\",\"hi zone\",\"n-4\",1]"},
                 4);
    ASSERT_EQ(lines.size(), 4u);
    // Answers leave when their values are ready; compared in the order of the calls.
    std::sort(lines.begin(), lines.end());
    // The rest of the id is the service's choice, so only its beginning is compared.
    EXPECT_TRUE(lines[0].starts_with("answer 1 \"m-")) << lines[0];
    EXPECT_EQ(lines[1], "answer 2 \"\"") << "a rejected message";
    EXPECT_EQ(lines[2], "answer 3 0") << "no such sub-zone message type: nothing sent";
    EXPECT_EQ(lines[3], "answer 4 1");
    const auto posts = requestsOf("postMessage");
    ASSERT_FALSE(posts.empty());
    EXPECT_EQ(posts.front().postmessage().text(), "hello there");
    EXPECT_EQ(posts.front().postmessage().nonce(), "n-1");
    // Exactly one request with nonce "n-4" shows that call 3 was turned down before anything was
    // sent.
    const auto zonePosts = requestsOf("postSubZoneMessage");
    ASSERT_EQ(zonePosts.size(), 1u);
    EXPECT_EQ(zonePosts.front().postsubzonemessage().nonce(), "n-4");
    EXPECT_EQ(zonePosts.front().postsubzonemessage().type(), Wemble::Official);
}

TEST_F(ChatBridgeTest, FriendRequestsAreAskedAcceptedAndRejected) {
    std::vector<Wemble::FriendRequest> requests;
    for (const auto& [id, from] :
         {std::pair<std::string, std::string>{"fr-a", "asker"}, {"fr-b", "other-asker"}}) {
        Wemble::FriendRequest request;
        request.set_id(id);
        request.set_from(from);
        request.set_to(userId.toStdString());
        request.set_state(Wemble::PENDING);
        requests.push_back(request);
    }
    // The requests have to be known to the service as well as to the store: the bridge looks an id
    // up in the store, and the service then has to find it to accept or reject it.
    server->withModel([&](devserver::chat::ChatModel& model) {
        model.addUser("asker", "token-asker");
        model.addUser("other-asker", "token-other");
        for (const auto& request : requests) {
            model.addFriendRequest(request);
        }
    });
    signInAndSettle();
    // Added after the resync has settled, so that it cannot replace these entries.
    for (const auto& request : requests) {
        app::wembleStore().friendRequests.insert(QString::fromStdString(request.id()), request);
    }

    // Six calls but four answers: rejecting a request and removing a friend are not answered. The
    // call for the user id comes last to show that.
    std::vector<std::string> lines =
        exchange({"1 uvk_relation_accept_friend_request [\"fr-unknown\"]",
                  "2 uvk_relation_request_friend [\"friend-a\",\"ignored\",\"source-1\"]",
                  "3 uvk_relation_request_friend [\"newcomer\",\"ignored\",\"source-1\"]",
                  "4 uvk_relation_reject_friend_request [\"fr-b\"]",
                  "8 uvk_relation_remove_friend [\"friend-b\"]", "5 uvk_current_user_id []"},
                 4);
    // Sorting as text puts the answers in the order of their ids only while the ids have one
    // digit.
    std::sort(lines.begin(), lines.end());
    const std::vector<std::string> expected = {"answer 1 null", "answer 2 0", "answer 3 1",
                                               "answer 5 \"" + userId.toStdString() + "\""};
    EXPECT_EQ(lines, expected);
    EXPECT_TRUE(requestsOf("acceptFriendRequest").empty()) << "an unknown request asks nothing";
    // Checked without waiting, so the entry has to be gone by the time the exchange above has
    // ended.
    EXPECT_FALSE(app::wembleStore().friendRequests.contains("fr-b"));
    // With no answer to wait for, the exchange may end before these two requests have reached the
    // service.
    EXPECT_TRUE(waitForRequests("rejectFriendRequest"));
    ASSERT_TRUE(waitForRequests("removeFriend"));
    EXPECT_EQ(requestsOf("removeFriend").front().removefriend().userid(), "friend-b");

    // Accepting gets an exchange of its own, so the order can be checked: the new friend is
    // announced first, then the call is answered. The channel id is made by the service, hence the
    // comparison of the beginning only.
    const std::vector<std::string> accepted =
        exchange({"6 uvk_relation_accept_friend_request [\"fr-a\"]"}, 2);
    ASSERT_EQ(accepted.size(), 2u);
    EXPECT_TRUE(accepted[0].starts_with("call uvk_relation_on_friend_changed [1,\"asker\",0,\"direct-"))
        << accepted[0];
    EXPECT_EQ(accepted[1], "answer 6 null");
    EXPECT_FALSE(app::wembleStore().friendRequests.contains("fr-a"));
}

// The channel of a stranger is kept in the local boxes only. The recent channels are read from the
// store, so it does not turn up among them.
TEST_F(ChatBridgeTest, AStrangersChannelIsFetchedAndCachedOutsideTheStore) {
    server->withModel(
        [&](devserver::chat::ChatModel& model) { model.addUser("stranger", "token-stranger"); });
    signIn();
    const std::vector<std::string> first = exchange({"1 uvk_text_chat_request_stranger [\"stranger\"]"}, 1);
    ASSERT_EQ(first.size(), 1u);
    ASSERT_TRUE(first[0].starts_with("answer 1 \"")) << first[0];
    // Cuts the id out of its quotes: the ten characters up to the opening quote go, and so does
    // the closing one. For answer 1 "direct-x" that is 19 characters, so 8 are taken from position
    // 10. The check above keeps the subtraction from running below zero.
    const QString channelId = QString::fromStdString(first[0].substr(10, first[0].size() - 11));
    EXPECT_TRUE(ChannelBox::get(channelId).has_value());
    EXPECT_FALSE(ChannelMemberBox::getMembers(channelId).empty());
    EXPECT_FALSE(app::wembleStore().channels.contains(channelId));

    // Known channels answer after the one request.
    const size_t asked = requestsOf("getChannel").size();
    EXPECT_EQ(asked, 1u) << "the new direct channel was fetched";
    // The channel with "friend-a" is already known, so its details are not fetched; the count at
    // the end covers this call and the next.
    EXPECT_EQ(exchange({"2 uvk_text_chat_request_stranger [\"friend-a\"]"}, 1).size(), 1u);
    // The stranger's channel is cached by now, yet the call ends in "error": the cache does not
    // stand in for the service's reply.
    server->setFault("requestStranger", devserver::chat::Fault::errorReply(Wemble::UnImplement));
    EXPECT_EQ(exchange({"3 uvk_text_chat_request_stranger [\"stranger\"]"}, 1),
              std::vector<std::string>{"answer 3 \"error\""});
    EXPECT_EQ(requestsOf("getChannel").size(), asked);
}

// An invitation is a message in the direct channel with a friend, with the space, the host and the
// room in its meta data. The call answers null whether or not anything was sent, so only the
// requests at the service tell the two apart.
TEST_F(ChatBridgeTest, AnInvitationNamesTheSpaceTheGatewayKnows) {
    signIn();
    // Invitations go to friends only: the contact list arrives after the session is up.
    ASSERT_TRUE(test_wait::until([] { return app::wembleStore().contacts.contains("friend-a"); }));
    GetGameByIdReply found;
    found.set_success(true);
    found.add_values()->set_name("Castle Run");
    gateway->setResponse("GetGameById", reply(found));
    // The user in the store is shared, so a copy gets the nickname and then replaces it as a
    // whole.
    auto self = std::make_shared<User>(*app::globalStore().currentUser.get());
    self->set_nickname("Host Nick");
    app::globalStore().currentUser.set(self);

    EXPECT_EQ(exchange({"1 uvk_text_chat_send_invitation [\"friend-a\",\"space-1\",\"Room 7\"]"}, 1),
              std::vector<std::string>{"answer 1 null"});
    ASSERT_TRUE(waitForRequests("postMessage"));
    // Copied, so it does not depend on the list it was taken from.
    const Wemble::PostMessage post = requestsOf("postMessage").back().postmessage();
    EXPECT_EQ(post.channelid(), "direct-a");
    EXPECT_EQ(post.meta().mime(), "application/drom+ingame");
    EXPECT_EQ(post.meta().objectid(), "space-1");
    std::vector<std::string> properties;
    for (const auto& property : post.meta().extendedproperties()) {
        properties.push_back(property.key() + "=" + property.value());
    }
    // The extra parentheses keep the commas inside the braces from being read as further macro
    // arguments. The order of the properties is part of the check.
    EXPECT_EQ(properties,
              (std::vector<std::string>{"hostUser=Host Nick", "gameName=Castle Run", "roomName=Room 7"}));

    using std::chrono::milliseconds;
    // Each case has one thing missing. In the first the gateway would find the space, but the user
    // is no friend; in the second its reply has no success and no name; in the third the reply is
    // good but held back, so only the 300 millisecond limit ends the lookup.
    const struct {
        const char* what;
        std::string call;
        devserver::gateway::Response gatewayResponse;
        milliseconds lookupLimit;
    } nothingSent[] = {
        {"not a friend", "uvk_text_chat_send_invitation [\"nobody\",\"space-1\",\"Room\"]", reply(found),
         milliseconds(10000)},
        {"no such space", "uvk_text_chat_send_invitation [\"friend-a\",\"space-2\",\"Room\"]",
         reply(GetGameByIdReply()), milliseconds(10000)},
        {"the gateway does not answer", "uvk_text_chat_send_invitation [\"friend-a\",\"space-3\",\"Room\"]",
         reply(found, devserver::gateway::kStall), milliseconds(300)},
    };
    for (const auto& c : nothingSent) {
        gateway->setResponse("GetGameById", c.gatewayResponse);
        // The limit is not tied to this fixture and stays as the last case leaves it; SetUp puts
        // it back to ten seconds for the next test.
        uvk::chat_bridge::setInvitationLookupLimit(c.lookupLimit);
        // Counted anew for each case because the invitation above has already been posted.
        const size_t posted = requestsOf("postMessage").size();
        EXPECT_EQ(exchange({"2 " + c.call}, 1), std::vector<std::string>{"answer 2 null"}) << c.what;
        EXPECT_EQ(requestsOf("postMessage").size(), posted) << c.what;
    }
}

} // namespace
