// Signing in, out and restoring a session through the account store.
#include "app/persistence/contact_box.h"
#include "app/utils/logger.h"
#include "app/utils/path.h"
#include "tests/app/persistence/box/box_test_support.h"
#include "tests/app/view/account_fixture.h"
#include "tests/support/test_env.h"

namespace {

using namespace std::chrono_literals;
using account_test::AccountStoreTest;
using account_test::runFor;
using account_test::stalled;
using account_test::waitUntil;
using devserver::gateway::failure;

TEST_F(AccountStoreTest, FailedSignInsMapToTheirOutcomeAndSendOneEventWithTheCode) {
    const struct {
        const char* what;
        std::optional<devserver::gateway::Response> scripted;
        const char* code;
        LoginError outcome;
        // Short only where the gateway stays silent: a slow machine may take longer to answer.
        std::chrono::milliseconds callTimeout = kestrane::kDefaultCallTimeout;
    } cases[] = {
        {"wrong password", std::nullopt, "1023", LoginError::invalidAccount},
        {"unknown account", failure(grpc::StatusCode::NOT_FOUND, "1000"), "1000", LoginError::invalidAccount},
        {"other service code", failure(grpc::StatusCode::INTERNAL, "1032"), "1032",
         LoginError::internalError},
        {"no connection", failure(grpc::StatusCode::UNAVAILABLE, "down"), "__network__error__",
         LoginError::internalError},
        {"no answer in time", stalled(), "__timeout__", LoginError::timeout, 300ms},
    };
    // Events of earlier cases stay in the collector, so the expected count grows by one per case,
    // from 1 to 5. A case that sent no event or a second one breaks the size check.
    qsizetype sent = 0;
    for (const auto& c : cases) {
        // The first case has no scripted reply, so the development account itself turns the
        // password down. The others first drop its handler, so that the scripted reply is what
        // answers SignIn. The handler stays dropped afterwards, which does no harm as each later
        // case scripts its own reply.
        if (c.scripted) {
            server->setHandler({});
            server->setResponse("SignIn", *c.scripted);
        }
        kestrane::setCallTimeout(c.callTimeout);
        EXPECT_EQ(await_task::result(signIn("not-the-password")), c.outcome) << c.what;
        const auto events = this->events("login_failed", ++sent);
        ASSERT_EQ(events.size(), sent) << c.what;
        EXPECT_EQ(events.last().parameter("ep.errorcode"), c.code) << c.what;
        EXPECT_TRUE(signedOut()) << c.what;
        EXPECT_FALSE(remembered().has_value()) << c.what;
    }
    // The last case leaves the limit at 300 ms, and it is set through a free function rather than
    // on the fixture, so it has to be put back by hand.
    kestrane::setCallTimeout(kestrane::kDefaultCallTimeout);
}

TEST_F(AccountStoreTest, SignInRemembersTheSessionOnlyOnceTheChatSessionIsUp) {
    store->setRememberMe(true);
    chat.hold = true;
    // Runs up to the chat session while the test goes on.
    QCoro::Task<LoginError> signingIn = signIn(account.password);
    ASSERT_TRUE(waitUntil([&] { return chat.started == 1; }));
    EXPECT_EQ(global.accessToken.get(), QString::fromStdString(account.accessToken));
    EXPECT_EQ(global.currentUser.get()->nickname(), "Developer");
    EXPECT_EQ(global.current.get(), Current::loading) << "the main screen waits for the chat session";
    EXPECT_FALSE(remembered().has_value()) << "nothing is remembered before the sign-in is complete";

    chat.hold = false;
    EXPECT_EQ(await_task::result(std::move(signingIn)), LoginError::non);
    EXPECT_EQ(global.current.get(), Current::main);
    EXPECT_TRUE(userDatabaseOpen());
    const auto stored = remembered();
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->userId, QString::fromStdString(account.userId));
    EXPECT_EQ(stored->token, QString::fromStdString(account.accessToken));
    const auto success = events("login_success");
    ASSERT_EQ(success.size(), 1);
    EXPECT_EQ(success.first().parameter("ep.user_id"), QString::fromStdString(account.userId));
}

TEST_F(AccountStoreTest, AKickOutRightAfterTheChatSessionIsUpNeverShowsTheMainScreen) {
    // The pass with false goes first, so its check that nothing is remembered starts from the
    // empty credential store that SetUp left. The pass with true leaves a session behind.
    for (const bool remember : {false, true}) {
        store->setRememberMe(remember);
        chat.kickOutWhenUp = true;
        EXPECT_EQ(await_task::result(signIn(account.password)), LoginError::kickedOut) << remember;
        EXPECT_NE(global.current.get(), Current::main) << remember;
        // A kick-out is not rolled back like a failed chat session: the database stays open, the
        // store does not close the chat stream, and the session is remembered if the user asked
        // for that. Only the main screen and the success event are withheld.
        EXPECT_TRUE(userDatabaseOpen()) << remember;
        EXPECT_EQ(chat.closed, 0) << remember;
        EXPECT_EQ(remembered().has_value(), remember) << remember;
    }
    runFor(200ms); // a moment for an event that must not come
    for (const AnalyticsCollector::Hit& hit : collector.hits()) {
        EXPECT_NE(hit.parameter("en"), "login_success");
    }
}

TEST_F(AccountStoreTest, AFailedUserFetchLeavesNoTokenAnywhere) {
    store->setRememberMe(true);
    server->setResponse("GetUser", failure(grpc::StatusCode::INTERNAL, "1032"));
    EXPECT_EQ(await_task::result(signIn(account.password)), LoginError::internalError);
    EXPECT_TRUE(signedOut());
    // The flag tells about the latest rebuild of the gateway client only. False means that the
    // client was not left carrying the token which the successful sign-in call had returned.
    EXPECT_FALSE(lastRebuildHadToken);
    EXPECT_FALSE(remembered().has_value());
    EXPECT_EQ(events("login_failed").first().parameter("ep.errorcode"), "1032");
}

// The sign-in call and the user fetch after it are one sign-in to the user: a time-out of
// either is the time-out.
TEST_F(AccountStoreTest, AUserFetchWithoutAnswerInTimeIsATimeOutAsTheSignInCallIs) {
    store->setRememberMe(true);
    server->setResponse("GetUser", stalled());
    // The limit holds for both calls. SignIn is answered by the development account, while GetUser
    // stalls, so it is the second call that runs out of time.
    kestrane::setCallTimeout(300ms);
    EXPECT_EQ(await_task::result(signIn(account.password)), LoginError::timeout);
    kestrane::setCallTimeout(kestrane::kDefaultCallTimeout);
    EXPECT_TRUE(signedOut());
    EXPECT_FALSE(lastRebuildHadToken);
    EXPECT_EQ(events("login_failed").first().parameter("ep.errorcode"), "__timeout__");
}

TEST_F(AccountStoreTest, AFailingChatSessionRollsBackEverythingTheSignInStarted) {
    store->setRememberMe(true);
    chat.fail = true;
    EXPECT_EQ(await_task::result(signIn(account.password)), LoginError::internalError);
    EXPECT_TRUE(signedOut());
    EXPECT_FALSE(lastRebuildHadToken);
    EXPECT_FALSE(userDatabaseOpen());
    // The stream is closed once even though the chat session never came up.
    EXPECT_EQ(chat.closed, 1);
    EXPECT_FALSE(remembered().has_value());
    EXPECT_EQ(global.current.get(), Current::loading);
}

// A box of the user that cannot be read would fail every sign-in and restore: it is set aside,
// logged, and starts empty, for the chat sync to fill again.
TEST_F(AccountStoreTest, AnUnreadableBoxOfTheUserIsSetAsideAndTheUserSignsIn) {
    // The damaged file must be in the user's folder before the sign-in, because that is when the
    // store opens the user's boxes.
    const QString folder =
        path::applicationSupportDirectory() + "/vesprin_" + QString::fromStdString(account.userId);
    ASSERT_TRUE(QDir().mkpath(folder));
    QByteArray body = box_test::hex("01 06 66 72 69 65 6e 64"); // text key "friend"
    // Each round opens a record whose single field is the record of the next round, so the 100
    // records lie inside one another. That is beyond the 64 levels named in the log line checked
    // below, so the read fails because of the depth.
    for (int i = 0; i < 100; ++i) {
        body += static_cast<char>(32 + ContactBox::kTypeId);
        body += box_test::hex("01 00"); // one field, index 0: the next record
    }
    const QByteArray damaged = box_test::frameWithBody(body + box_test::hex("00"));
    test_env::writeFile(folder + "/contact.box", damaged);

    EXPECT_EQ(await_task::result(signIn(account.password)), LoginError::non);
    EXPECT_EQ(global.current.get(), Current::main);
    EXPECT_TRUE(userDatabaseOpen());
    EXPECT_TRUE(ContactBox::getActive().empty());
    // The file set aside must hold the same bytes as the damaged one, so that nothing of the
    // user's data is lost by starting empty.
    EXPECT_EQ(test_env::readFile(folder + "/contact.box.unreadable"), damaged);
    // Lines still waiting in the logger would be missing from the file, so they are written out
    // before it is read.
    logger::flush();
    const QByteArray log = test_env::readFile(path::applicationSupportDirectory() + "/log.txt");
    EXPECT_TRUE(log.contains("The box \"contact\" cannot be read and starts empty")) << log.toStdString();
    EXPECT_TRUE(log.contains("nested deeper than 64 levels")) << log.toStdString();
    QFile::remove(folder + "/contact.box.unreadable");
}

TEST_F(AccountStoreTest, ASignOutDuringSignInWins) {
    store->setRememberMe(true);
    chat.hold = true;
    // Runs up to the chat session while the test goes on.
    QCoro::Task<LoginError> signingIn = signIn(account.password);
    ASSERT_TRUE(waitUntil([&] { return chat.started == 1; }));
    // The sign-out runs to its end while the sign-in is still parked in the chat start. When the
    // sign-in goes on, it must notice this and give up: finishing as usual would bring back the
    // main screen and remember the session.
    await_task::finish(store->onLogout());
    chat.hold = false;
    EXPECT_EQ(await_task::result(std::move(signingIn)), LoginError::internalError);
    EXPECT_EQ(global.current.get(), Current::account);
    EXPECT_TRUE(signedOut());
    EXPECT_FALSE(userDatabaseOpen());
    EXPECT_FALSE(remembered().has_value());
}

TEST_F(AccountStoreTest, SignOutClearsSessionStateDatabaseAndChat) {
    store->setRememberMe(true);
    ASSERT_EQ(await_task::result(signIn(account.password)), LoginError::non);
    ASSERT_TRUE(remembered().has_value());
    await_task::finish(store->onLogout());
    // The remembered session may go a little after onLogout has finished, so this waits for it
    // instead of checking once.
    EXPECT_TRUE(waitUntil([&] { return !remembered().has_value(); }));
    EXPECT_TRUE(signedOut());
    EXPECT_FALSE(lastRebuildHadToken);
    EXPECT_EQ(global.current.get(), Current::account);
    EXPECT_FALSE(userDatabaseOpen());
    EXPECT_EQ(chat.closed, 1);
    EXPECT_EQ(chat.cleared, 1);
    EXPECT_EQ(logoutMessages, 1);
    EXPECT_TRUE(store->rememberMe()) << "kept across sign-outs";
}

TEST_F(AccountStoreTest, ObserversSeeASignOutAsOneChangeWithEveryFieldCleared) {
    ASSERT_EQ(await_task::result(signIn(account.password)), LoginError::non);
    struct Seen {
        Current current;
        bool token;
        bool user;
    };
    QList<Seen> seen;
    QObject owner;
    // The observer runs once on registration, which gives the first entry with the signed-in
    // state, and again on each change. Clearing the list leaves only what the sign-out causes.
    // Fields cleared one by one would add several entries, some of them mixed, such as the main
    // screen without a token.
    observable::observe(&owner, [&] {
        seen.append({global.current.get(), global.accessToken.get().has_value(),
                     !global.currentUser.get()->id().empty()});
    });
    ASSERT_EQ(seen.size(), 1);
    EXPECT_EQ(seen.first().current, Current::main);
    seen.clear();

    await_task::finish(store->onLogout());
    ASSERT_EQ(seen.size(), 1) << "one notification for the whole sign-out";
    EXPECT_EQ(seen.first().current, Current::account);
    EXPECT_FALSE(seen.first().token);
    EXPECT_FALSE(seen.first().user);
}

TEST_F(AccountStoreTest, RestoreShowsTheMainScreenBeforeTheChatSessionAndReportsSuccessAfter) {
    // Stands for a session remembered by an earlier run, which is what the restore starts from.
    await_task::result(session::persistSession(QString::fromStdString(account.userId),
                                               QString::fromStdString(account.accessToken)));
    chat.hold = true;
    // Runs up to the chat session while the test goes on.
    QCoro::Task<bool> restoring = store->recoverGlobalState();
    ASSERT_TRUE(waitUntil([&] { return chat.started == 1; }));
    // Unlike a sign-in, which stays on the loading state at this point, a restore shows the main
    // screen while the chat session is still starting.
    EXPECT_EQ(global.current.get(), Current::main);
    EXPECT_TRUE(lastRebuildHadToken);
    runFor(200ms); // a moment for an event that must not come
    for (const AnalyticsCollector::Hit& hit : collector.hits()) {
        EXPECT_NE(hit.parameter("en"), "desktop_launch") << "no launch event before the chat session";
    }
    chat.hold = false;
    EXPECT_TRUE(await_task::result(std::move(restoring)));
    const auto launch = events("desktop_launch");
    ASSERT_EQ(launch.size(), 1);
    EXPECT_EQ(launch.first().parameter("ep.login_status"), "true");
    EXPECT_EQ(launch.first().parameter("ep.user_id"), QString::fromStdString(account.userId));
}

TEST_F(AccountStoreTest, RestoreFailuresLandOnTheSignInPathWithOneLaunchEvent) {
    const struct {
        const char* what;
        QString userId;
        QString token;
        bool userFetchFails;
        bool tokenChecked;
        const char* userIdSent; // null when the event carries none
    } cases[] = {
        {"nothing remembered", "", "", false, false, nullptr},
        {"a token the gateway rejects", "dev-user", "expired-token", false, true, nullptr},
        {"a token without its user", "", "dev-session-token", false, false, nullptr},
        {"the user cannot be fetched", "dev-user", "dev-session-token", true, true, "dev-user"},
    };
    qsizetype sent = 0;
    for (const auto& c : cases) {
        // The case without a token stores nothing, so the restore finds no session at all.
        if (!c.token.isEmpty()) {
            await_task::result(session::persistSession(c.userId, c.token));
        }
        if (c.userFetchFails) {
            server->setResponse("GetUser", failure(grpc::StatusCode::INTERNAL, "1032"));
        }
        // Calls of earlier cases would otherwise count as token checks or user fetches of this
        // one.
        server->clearCalls();
        EXPECT_EQ(await_task::result(store->recoverGlobalState()), false) << c.what;
        const auto launch = events("desktop_launch", ++sent);
        ASSERT_EQ(launch.size(), sent) << c.what;
        EXPECT_EQ(launch.last().parameter("ep.login_status"), "false") << c.what;
        const std::optional<QString> userIdSent =
            c.userIdSent ? std::optional<QString>(QString(c.userIdSent)) : std::nullopt;
        EXPECT_EQ(launch.last().parameter("ep.user_id"), userIdSent) << c.what;
        bool checked = false;
        for (const auto& call : server->calls()) {
            checked = checked || call.method == "/Gateway/CheckToken";
            // Without a user id no GetUser call may be made. With one, the comparison is against
            // an empty string, which a named call never equals, so the check lets every call
            // through.
            EXPECT_NE(call.method, c.userId.isEmpty() ? "/Gateway/GetUser" : "") << c.what;
        }
        EXPECT_EQ(checked, c.tokenChecked) << c.what;
        EXPECT_TRUE(signedOut()) << c.what;
        EXPECT_NE(global.current.get(), Current::main) << c.what;
        // A failed restore does not forget the session, not even when the gateway rejects its
        // token.
        if (c.tokenChecked) {
            EXPECT_TRUE(remembered().has_value()) << c.what << ": the remembered session stays";
        }
        // Clears what this case stored, so that the next one starts with nothing remembered.
        await_task::finish(session::removeSession());
    }
}

} // namespace
