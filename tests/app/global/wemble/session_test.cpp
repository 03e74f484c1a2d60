#include "app/global/store/global_store.h"
#include "app/global/wemble/local/local.h"
#include "app/global/wemble/store/wemble_store.h"
#include "app/global/wemble/wemble_session.h"
#include "app/persistence/box_database.h"
#include "app/persistence/channel_box.h"
#include "app/persistence/contact_box.h"
#include "app/persistence/friend_request_box.h"
#include "app/persistence/message_box.h"
#include "app/platform_dependent/meta.h"
#include "app/utils/logger.h"
#include "app/utils/path.h"
#include "app/utils/wemble_client/one_shot.h"
#include "devserver/chat/chat_seed.h"
#include "tests/app/global/wemble/chat_fixture.h"
#include "tests/app/persistence/box/box_test_support.h"
#include "tests/support/await_task.h"
#include "tests/support/test_env.h"
#include "tests/support/wait_until.h"

#include <QDir>
#include <QFile>
#include <QTest>
#include <algorithm>

using namespace chat_test;

namespace {

using ContactIds = QList<QString>;

ContactIds storedContactIds() {
    return observable::untracked([] { return app::wembleStore().contacts.get().keys(); });
}

QString logText() {
    logger::flush();
    QFile file(path::applicationSupportDirectory() + "/log.txt");
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

std::string metadataOf(const devserver::chat::RecordedCall& call, const std::string& key) {
    const auto found = call.metadata.find(key);
    return found == call.metadata.end() ? std::string("<none>") : found->second;
}

Wemble::Message message(const std::string& channelId, const std::string& id, std::int64_t seconds) {
    Wemble::Message stored;
    stored.set_id(id);
    stored.set_channelid(channelId);
    stored.set_nonce("nonce-" + id);
    stored.mutable_createdtime()->set_seconds(seconds);
    return stored;
}

} // namespace

class ChatSession : public ChatTest {
protected:
    // Signs in and sends a state request for friend-a that the service holds for 30 s; returns
    // once the service has it.
    QCoro::Task<Wemble::Response> signInAndSendAHeldRequest() {
        signIn();
        EXPECT_TRUE(waitForRequests("getUserState"));
        server->setFault("getUserState", devserver::chat::Fault::delayed(std::chrono::seconds(30)));
        auto pending = wemble_client::send(stateRequest());
        EXPECT_TRUE(test_wait::until([&] { return requestsOf("getUserState").size() == 2; }));
        return pending;
    }

    static Wemble::Request stateRequest() {
        Wemble::Request request;
        request.mutable_getuserstate()->add_userids("friend-a");
        return request;
    }
};

TEST_F(ChatSession, FirstSignInSyncsEverythingInOrderThenMarksTheUser) {
    ASSERT_FALSE(meta::hasUserWembleInitialized(userId));
    signIn();
    ASSERT_TRUE(waitForRequests("getBlocked"));
    ASSERT_TRUE(test_wait::until([&] { return requestsOf("getUserState").size() == 1; }));

    const auto kinds = requestKinds();
    ASSERT_GE(kinds.size(), 7u);
    // The first sync's three requests go out together, before the start-up chain.
    EXPECT_EQ(std::vector<std::string>(kinds.begin(), kinds.begin() + 3),
              (std::vector<std::string>{"getChannels", "getContacts", "getFriendRequests"}));
    EXPECT_TRUE(meta::hasUserWembleInitialized(userId));
    const auto contactRequests = requestsOf("getContacts");
    ASSERT_GE(contactRequests.size(), 2u);
    EXPECT_FALSE(contactRequests[0].getcontacts().checksumonly());
    EXPECT_TRUE(contactRequests[1].getcontacts().checksumonly());
    // The store's contacts came with the first sync, so the checksum matches: no full list again.
    EXPECT_EQ(contactRequests.size(), 2u);

    const auto presence = requestsOf("getUserState").front().getuserstate();
    EXPECT_EQ(std::vector<std::string>(presence.userids().begin(), presence.userids().end()),
              (std::vector<std::string>{"friend-a", "friend-b", userId.toStdString()}));
    WembleStore& store = app::wembleStore();
    ASSERT_TRUE(test_wait::until([&] { return store.contactStates.size() == 2; }));
    EXPECT_EQ(storedContactIds(), (ContactIds{"friend-a", "friend-b"}));
    EXPECT_EQ(store.userStateType.get(), Wemble::UserStateTypeOnline);
    EXPECT_TRUE(store.contactStates.value(Wemble::UserStateTypeOnline)->contains("friend-a"));
    EXPECT_TRUE(store.contactStates.value(Wemble::UserStateTypeOffLine)->contains("friend-b"));
    EXPECT_FALSE(store.contactStates.value(Wemble::UserStateTypeOnline)->contains(userId));
    EXPECT_EQ(ContactBox::getActive().size(), 2u);
    EXPECT_TRUE(logText().contains("init wemble finished"));
}

TEST_F(ChatSession, AFailedFirstSyncLeavesTheUserUnmarked) {
    server->setFault("getChannels", devserver::chat::Fault::errorReply(8192));
    signIn();
    ASSERT_TRUE(waitForRequests("getFriendRequests"));
    // A moment in which a further sync step, which must not come, would start.
    QTest::qWait(200);
    EXPECT_FALSE(meta::hasUserWembleInitialized(userId));
    // Nothing after a failed first sync: the start-up chain waits for the next connect.
    EXPECT_TRUE(requestsOf("getBlocked").empty());
}

TEST_F(ChatSession, ASyncedUserIsFilledFromTheCacheAndOnlyResynced) {
    // Synced before: marked, and the cache is whole.
    meta::markUserWembleInitialized(userId);
    box_database::firstSyncDone();
    Wemble::Channel channel;
    channel.set_id("direct-a");
    ChannelBox::upsert(channel);
    for (const auto& [id, seconds] :
         std::vector<std::pair<std::string, int>>{{"m1", 1000}, {"m2", 1200}, {"m3", 1400}}) {
        ASSERT_TRUE(await(MessageBox::insert(message("direct-a", id, seconds))));
    }
    Wemble::Contact cached;
    cached.set_userid("friend-a");
    ContactBox::upsert(cached);

    signIn();
    WembleStore& store = app::wembleStore();
    ASSERT_TRUE(waitForRequests("getBlocked"));
    ASSERT_TRUE(
        test_wait::until([&] { return store.contactStates.value(Wemble::UserStateTypeOnline).has_value(); }));
    EXPECT_TRUE(requestsOf("getChannels").empty());
    EXPECT_TRUE(requestsOf("getFriendRequests").empty());
    const auto messages = store.messages.value("direct-a");
    ASSERT_TRUE(messages.has_value());
    ASSERT_EQ(messages->size(), 3);
    EXPECT_EQ(messages->at(0).id(), "m3");
    EXPECT_EQ(store.lastTimeShown.value("direct-a"), 1400);
    // The cache's contacts were in the store before the checksum was taken; the service lists
    // one more, so the full list followed and replaced them.
    EXPECT_EQ(requestsOf("getContacts").size(), 2u);
    EXPECT_EQ(storedContactIds(), (ContactIds{"friend-a", "friend-b"}));
}

// How a per-user box goes while the user's marker stays in the preferences.
struct LostBox {
    const char* name;
    // Done to the user's folder while the database is closed.
    void (*lose)(const QString& folder);
    // The channel box was not lost, so its marks were not either.
    bool channelsKept;
};

// An intact frame whose key is of no known kind: the box cannot be read.
void writeGarbage(const QString& file) {
    test_env::writeFile(file, box_test::frameWithBody(box_test::hex("07 00 00 00 00 00")));
}

void PrintTo(const LostBox& lost, std::ostream* out) { *out << lost.name; }

class LostBoxes : public ChatTest, public ::testing::WithParamInterface<LostBox> {};

// A per-user box that is missing or was set aside as unreadable opens empty: the next connect
// syncs in full again, also when the start that set it aside ended before its sync, and the
// channels in use keep their marks.
TEST_P(LostBoxes, MakeTheNextConnectSyncInFull) {
    server->withModel([&](devserver::chat::ChatModel& model) {
        for (const char* id : {"direct-a", "group-b"}) {
            Wemble::Channel channel;
            channel.set_id(id);
            auto* self = channel.add_members();
            self->set_key(std::string(id) + "-self");
            self->mutable_value()->set_id(std::string(id) + "-self");
            self->mutable_value()->set_userid(userId.toStdString());
            model.addChannel(channel);
        }
    });
    signIn();
    ASSERT_TRUE(waitForRequests("getBlocked"));
    ASSERT_TRUE(meta::hasUserWembleInitialized(userId));
    ChannelBox::activeIfAbsentUpsert(*ChannelBox::get("group-b"));
    const QString folder = path::applicationSupportDirectory() + "/vesprin_" + userId;
    const auto restart = [&](const std::function<void()>& whileClosed) {
        wemble_client::closeStream();
        app::wembleStore().clearWembleStore();
        box_database::closeIndividualDatabase();
        whileClosed();
        await_task::finish(box_database::initializeIndividualDatabase(userId));
    };
    restart([&] { GetParam().lose(folder); });
    // That start ends before it connects.
    restart([] {});
    server->clearRecords();

    signIn();
    ASSERT_TRUE(waitForRequests("getBlocked"));
    EXPECT_EQ(requestsOf("getChannels").size(), 1u);
    EXPECT_EQ(requestsOf("getFriendRequests").size(), 1u);
    EXPECT_TRUE(ChannelBox::get(QStringLiteral("direct-a")).has_value());
    EXPECT_EQ(ContactBox::getActive().size(), 2u);
    if (GetParam().channelsKept) {
        const auto active = ChannelBox::getActive();
        EXPECT_EQ(active.size(), 1u);
        EXPECT_TRUE(active.contains("group-b")) << "still in use";
    }

    // Synced again: the next start only resyncs.
    restart([] {});
    server->clearRecords();
    signIn();
    ASSERT_TRUE(waitForRequests("getBlocked"));
    EXPECT_TRUE(requestsOf("getChannels").empty());
}

INSTANTIATE_TEST_SUITE_P(
    ChatSession, LostBoxes,
    ::testing::Values(
        LostBox{"folder", [](const QString& folder) { ASSERT_TRUE(QDir(folder).removeRecursively()); },
                false},
        LostBox{"channel", [](const QString& folder) { writeGarbage(folder + "/channel.box"); }, false},
        LostBox{"friendRequest", [](const QString& folder) { writeGarbage(folder + "/friend-request.box"); },
                true},
        LostBox{"contactMissing",
                [](const QString& folder) { ASSERT_TRUE(QFile::remove(folder + "/contact.box")); }, true}),
    [](const ::testing::TestParamInfo<LostBox>& lost) { return std::string(lost.param.name); });

// A cache load that waits for the cache's workers while the user signs in anew writes nothing of
// the old session: here the new session no longer shows the channel, and only the old load
// would still set its time header.
TEST_F(ChatSession, ANewSignInDuringTheCacheLoadKeepsTheOldLoadOutOfTheStore) {
    // Synced before: marked, and the cache is whole.
    meta::markUserWembleInitialized(userId);
    box_database::firstSyncDone();
    Wemble::Channel channel;
    channel.set_id("direct-a");
    ChannelBox::upsert(channel);
    ASSERT_TRUE(await(MessageBox::insert(message("direct-a", "m1", 1000))));
    // Its box closed, so that the load waits for a worker to open it.
    box_database::closeIndividualDatabase();
    await_task::finish(box_database::initializeIndividualDatabase(userId));
    WembleStore& store = app::wembleStore();

    QCoro::Task<> oldLoad = wemble_local::onStartUpInLocal(store, userId);
    ASSERT_TRUE(store.channels.contains("direct-a")) << "the old load is reading the channel's box";
    ChannelBox::upsert(channel, false);
    signIn();
    await(std::move(oldLoad));
    ASSERT_TRUE(waitForRequests("getBlocked"));
    EXPECT_FALSE(store.channels.contains("direct-a"));
    EXPECT_FALSE(store.lastTimeShown.contains("direct-a"));
    EXPECT_FALSE(store.messages.contains("direct-a"));
}

// A sign-out while the resync waits for the service: nothing of the resync reaches the store.
TEST_F(ChatSession, ASignOutDuringASlowResyncLeavesTheStoreEmpty) {
    server->withModel(
        [&](devserver::chat::ChatModel& model) { model.block(userId.toStdString(), "blocked-1"); });
    app::wembleStore().blocked.set({});
    server->setFault("getBlocked", devserver::chat::Fault::delayed(std::chrono::milliseconds(300)));
    server->setFault("getUserState", devserver::chat::Fault::delayed(std::chrono::milliseconds(300)));
    signIn();
    ASSERT_TRUE(waitForRequests("getBlocked"));
    ASSERT_TRUE(waitForRequests("getUserState"));
    wemble_client::closeStream();
    box_database::closeIndividualDatabase();
    app::wembleStore().clearWembleStore();
    // Longer than the service holds its replies.
    QTest::qWait(500);
    WembleStore& store = app::wembleStore();
    EXPECT_EQ(store.contacts.size(), 0);
    EXPECT_EQ(store.contactStates.size(), 0);
    EXPECT_EQ(store.blocked.size(), 0);
}

TEST_F(ChatSession, ACallEndedWithUnavailableReconnectsAgainAfterASecondFailure) {
    signIn();
    ASSERT_TRUE(waitForRequests("getBlocked"));
    server->failNextCalls(1, grpc::StatusCode::UNAVAILABLE, "connection reset");
    server->endCalls(grpc::StatusCode::UNAVAILABLE, "connection reset");

    ASSERT_TRUE(test_wait::until([&] { return server->calls().size() == 3 && server->openCalls() == 1; }));
    const auto calls = server->calls();
    EXPECT_EQ(metadataOf(calls[0], "sessionid"), "");
    // Both reconnects resume the session the first call announced.
    EXPECT_EQ(metadataOf(calls[1], "sessionid"), "session-1");
    EXPECT_EQ(metadataOf(calls[2], "sessionid"), "session-1");
    for (const auto& call : calls) {
        EXPECT_EQ(metadataOf(call, "authorization"), token);
        EXPECT_EQ(metadataOf(call, "platform"), "desktop");
    }
    // Every established call runs the resync again.
    EXPECT_TRUE(waitForRequests("getBlocked", 2));
    EXPECT_EQ(kickOutAlerts, 0);
    EXPECT_TRUE(logText().contains("wemble error gRPC Error (code: 14, message: connection reset)"));
    EXPECT_TRUE(logText().contains("wemble end"));
    EXPECT_FALSE(logText().contains(QString::fromStdString(token)));
}

// A service that fails every reconnect the same way (once each reconnect delay) would otherwise
// add its whole message and the call's end to the log each time.
TEST_F(ChatSession, AFailureRepeatedAtEveryReconnectIsLoggedOnceCutAndThenCounted) {
    signIn();
    ASSERT_TRUE(waitForRequests("getBlocked"));
    // An earlier run of this test logged the same failure.
    const qsizetype earlierLog = logText().size();
    const std::string message = "overloaded " + userId.toStdString() +
                                "\n2024-01-04 00:00:00 [SEVE] forged " + std::string(4200, 'x');
    server->failNextCalls(3, grpc::StatusCode::UNAVAILABLE, message);
    server->endCalls(grpc::StatusCode::UNAVAILABLE, message);
    ASSERT_TRUE(test_wait::until([&] { return server->calls().size() == 5 && server->openCalls() == 1; }));
    // The call that opens again is answered, and with that the failures have ended.
    ASSERT_TRUE(waitForRequests("getBlocked", 2));

    const QString log = logText().mid(earlierLog);
    const QString failure = "wemble error gRPC Error (code: 14, message: overloaded " + userId +
                            "\\n2024-01-04 00:00:00 [SEVE] forged xxx";
    EXPECT_EQ(log.count(failure), 1);
    const qsizetype failureAt = log.indexOf(failure);
    const qsizetype lineEnd = log.indexOf(u'\n', failureAt);
    EXPECT_TRUE(log.mid(failureAt, lineEnd - failureAt)
                    .endsWith(QStringLiteral("[cut: %1 bytes in all])").arg(message.size())));
    EXPECT_LT(lineEnd - failureAt, 4096 + 200);
    EXPECT_GT(log.indexOf("wemble error repeated 3 more times\n", failureAt), failureAt);
    EXPECT_FALSE(log.contains("\n2024-01-04 00:00:00 [SEVE] forged"));
    // The end of each call that failed again is counted with its failure.
    EXPECT_EQ(log.count("wemble end\n"), 1);
}

struct CallEnd {
    grpc::StatusCode code;
    std::string message;
    bool kicksOut;
    bool reconnects;
};

class CallEnds : public ChatTest, public ::testing::WithParamInterface<CallEnd> {};

TEST_P(CallEnds, OnlyTheExactRejectionOfTheTokenKicksOut) {
    const CallEnd& end = GetParam();
    signIn();
    ASSERT_TRUE(waitForRequests("getBlocked"));
    const std::size_t storedContacts = app::wembleStore().contacts.size();
    server->endCalls(end.code, end.message);

    if (end.reconnects) {
        EXPECT_TRUE(
            test_wait::until([&] { return server->calls().size() == 2 && server->openCalls() == 1; }));
    } else {
        EXPECT_TRUE(test_wait::until([&] { return !wemble_client::hasOpenCall(); }));
        // Several reconnect delays (30 ms), in which no further call may open.
        QTest::qWait(150);
        EXPECT_EQ(server->calls().size(), 1u);
    }
    EXPECT_EQ(kickOutAlerts, end.kicksOut ? 1 : 0);
    EXPECT_EQ(mainPageResets, end.kicksOut ? 1 : 0);
    const bool toldGamePlayer =
        std::count(gamePlayer->calls.begin(), gamePlayer->calls.end(), "singleSignOn") == 1;
    EXPECT_EQ(toldGamePlayer, end.kicksOut);
    GlobalStore& global = app::globalStore();
    EXPECT_EQ(global.accessToken.get().has_value(), !end.kicksOut);
    EXPECT_EQ(global.current.get() == Current::account, end.kicksOut);
    EXPECT_EQ(global.currentUser.get()->id().empty(), end.kicksOut);
    // The kick-out keeps the chat store and the user's marker.
    EXPECT_EQ(app::wembleStore().contacts.size(), storedContacts);
    EXPECT_TRUE(meta::hasUserWembleInitialized(userId));
}

INSTANTIATE_TEST_SUITE_P(
    Statuses, CallEnds,
    ::testing::Values(CallEnd{grpc::StatusCode::UNAVAILABLE, "000003: AuthorizationFailed", true, false},
                      CallEnd{grpc::StatusCode::UNKNOWN, "000003: AuthorizationFailed", true, false},
                      CallEnd{grpc::StatusCode::UNAVAILABLE, "000003: AuthorizationFailed.", false, true},
                      CallEnd{grpc::StatusCode::DEADLINE_EXCEEDED, "slow network", false, true},
                      CallEnd{grpc::StatusCode::UNAUTHENTICATED, "000003: AuthorizationFailed", false, false},
                      CallEnd{grpc::StatusCode::OK, "", false, false}));

TEST_F(ChatSession, ASingleSignOnNoticeKicksOutOnce) {
    signIn();
    ASSERT_TRUE(waitForRequests("getBlocked"));
    Wemble::Response push;
    Wemble::Message* notice = push.mutable_messagecreated()->mutable_message();
    notice->set_type(Wemble::NOTICE);
    notice->set_channelid("direct-a");
    notice->mutable_notice()->set_type(Wemble::kSystemSingleSignOn);
    // The channel is unknown to the store: it is fetched first, then the kick-out runs.
    server->withModel([](devserver::chat::ChatModel& model) {
        Wemble::Channel channel;
        channel.set_id("direct-a");
        model.addChannel(channel);
    });
    server->push(userId.toStdString(), push);
    server->push(userId.toStdString(), push);
    ASSERT_TRUE(test_wait::until([&] { return kickOutAlerts == 1; }));
    // A moment for the second push, whose kick-out must not run again.
    QTest::qWait(100);
    EXPECT_EQ(kickOutAlerts, 1);
    EXPECT_FALSE(wemble_client::hasOpenCall());
    EXPECT_TRUE(ChannelBox::get("direct-a").has_value());
}

TEST_F(ChatSession, ARejectedTokenEndsTheSignInInsteadOfWaiting) {
    app::globalStore().accessToken.set(QStringLiteral("stale"));
    EXPECT_THROW(await(wemble_client::initializeWemble(userId, QStringLiteral("stale"))),
                 wemble_client::ConnectionClosedError);
    EXPECT_EQ(kickOutAlerts, 1);
}

TEST_F(ChatSession, TheWaitForTheFirstPushIsBounded) {
    server->withholdInitialisation(true);
    wemble_session::setFirstPushWaitLimit(std::chrono::milliseconds(200));
    EXPECT_THROW(await(wemble_client::initializeWemble(userId, QString::fromStdString(token))),
                 wemble_client::WaitTimeoutError);
}

TEST_F(ChatSession, ATokenThatMetadataCannotCarryIsRefusedBeforeAnyCall) {
    EXPECT_THROW(await(wemble_client::initializeWemble(userId, QStringLiteral("bad\ntoken"))),
                 std::invalid_argument);
    EXPECT_TRUE(server->calls().empty());
}

TEST_F(ChatSession, AnotherUserAfterSignOutNeverSeesThePreviousUsersChat) {
    signIn();
    ASSERT_TRUE(waitForRequests("getBlocked"));
    ASSERT_TRUE(test_wait::until([] { return app::wembleStore().contacts.size() == 2; }));
    wemble_client::closeStream();

    const QString other = userId + "-next";
    server->withModel(
        [&](devserver::chat::ChatModel& model) { model.addUser(other.toStdString(), "token-next"); });
    await_task::finish(box_database::initializeIndividualDatabase(other));
    server->clearRecords();
    await(wemble_client::initializeWemble(other, QStringLiteral("token-next")));
    EXPECT_TRUE(storedContactIds().isEmpty());
    ASSERT_TRUE(waitForRequests("getBlocked"));
    EXPECT_TRUE(test_wait::until(
        [] { return app::wembleStore().userStateType.get() == Wemble::UserStateTypeOnline; }));
    EXPECT_TRUE(storedContactIds().isEmpty());
    EXPECT_TRUE(ContactBox::getActive().empty());
}

TEST_F(ChatSession, ClosingTheStreamFailsEveryPendingRequest) {
    auto pending = signInAndSendAHeldRequest();
    wemble_client::closeStream();
    EXPECT_THROW(await(std::move(pending), std::chrono::seconds(1)), wemble_client::ConnectionClosedError);
    // With no call open a request fails at once.
    EXPECT_THROW(await(wemble_client::send(stateRequest()), std::chrono::seconds(1)),
                 wemble_client::ConnectionClosedError);
}

// The end of the application's event loop closes the stream: a request waiting for its reply
// fails at once and the call ends towards the service. In a process of its own, since the end
// lasts.
TEST_F(ChatSession, TheApplicationsEndFailsWaitingRequestsAndEndsTheCall) {
    test_env::inOwnProcess([this] {
        auto pending = signInAndSendAHeldRequest();

        test_env::endEventLoop();

        ASSERT_TRUE(pending.isReady()) << "nothing waits past the end";
        EXPECT_THROW(await(std::move(pending)), wemble_client::ConnectionClosedError);
        EXPECT_FALSE(wemble_client::hasOpenCall());
        EXPECT_TRUE(test_wait::until([&] { return server->openCalls() == 0; }));
    });
}

TEST_F(ChatSession, RequestIdsKeepGrowingAndAcknowledgementsShareTheCounter) {
    signIn();
    ASSERT_TRUE(waitForRequests("getBlocked"));
    // Everything sent so far has arrived.
    const std::string last = std::to_string(wemble_client::lastRequestId());
    ASSERT_TRUE(test_wait::until([&] {
        const auto received = server->requests();
        return std::any_of(received.begin(), received.end(),
                           [&](const auto& r) { return r.request.id() == last; });
    }));
    const auto before = server->requests();
    std::vector<unsigned long> ids;
    for (const auto& recorded : before) {
        ids.push_back(std::stoul(recorded.request.id()));
    }
    EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));
    EXPECT_EQ(std::adjacent_find(ids.begin(), ids.end()), ids.end());
    // The initialisation push was acknowledged with its own id.
    const auto acks = requestsOf("ack");
    ASSERT_FALSE(acks.empty());
    EXPECT_EQ(acks.front().ack().value(), "push-1");
    EXPECT_EQ(std::to_string(ids.back()), last);
}

TEST_F(ChatSession, TheDevelopmentSeedGivesTheDevelopmentUserAChat) {
    const QString seed =
        qEnvironmentVariable("ZORVAN_SOURCE_DIR") + "/devserver/chat/scenarios/development.json";
    server->withModel(
        [&](devserver::chat::ChatModel& model) { devserver::chat::loadSeed(model, seed.toStdString()); });
    const QString developer = QStringLiteral("dev-user");
    await_task::finish(box_database::initializeIndividualDatabase(developer));
    await(wemble_client::initializeWemble(developer, QStringLiteral("dev-session-token")));
    WembleStore& store = app::wembleStore();
    ASSERT_TRUE(test_wait::until([&] { return store.contactStates.size() == 2; }));
    EXPECT_EQ(storedContactIds(), (ContactIds{"friend-ada", "friend-bo"}));
    EXPECT_TRUE(
        store.contactStates.value(Wemble::UserStateTypeOnline)->contains(QStringLiteral("friend-ada")));
    // The first sync caches the friend requests; the store gets them from the cache next time.
    ASSERT_TRUE(test_wait::until([&] { return FriendRequestBox::all().size() == 1; }));
    EXPECT_EQ(ChannelBox::get(QStringLiteral("group-builders"))->name(), "Builders");
}

TEST_F(ChatSession, ClosingTheStreamWhileAReconnectIsPendingOpensNoCall) {
    signIn();
    ASSERT_TRUE(waitForRequests("getBlocked"));
    wemble_client::setReconnectDelay(std::chrono::milliseconds(300));
    server->endCalls(grpc::StatusCode::UNAVAILABLE, "connection reset");
    ASSERT_TRUE(test_wait::until([] { return !wemble_client::hasOpenCall(); }));
    wemble_client::closeStream();
    // Past the 300 ms reconnect delay, when a pending reconnect would have opened its call.
    QTest::qWait(500);
    EXPECT_EQ(server->calls().size(), 1u);
    EXPECT_FALSE(wemble_client::hasOpenCall());
}

TEST_F(ChatSession, ALaterInitialisationPushResyncsAndIsResumedByTheNextCall) {
    signIn();
    ASSERT_TRUE(waitForRequests("getBlocked"));
    Wemble::Response version;
    version.mutable_version()->set_basesessionid("session-later");
    server->push(userId.toStdString(), version);
    ASSERT_TRUE(waitForRequests("getBlocked", 2));
    EXPECT_EQ(wemble_client::sessionId(), QStringLiteral("session-later"));
    server->endCalls(grpc::StatusCode::UNAVAILABLE, "connection reset");
    ASSERT_TRUE(test_wait::until([&] { return server->calls().size() == 2; }));
    EXPECT_EQ(metadataOf(server->calls()[1], "sessionid"), "session-later");
}
