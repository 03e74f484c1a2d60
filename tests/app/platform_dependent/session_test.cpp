#include "app/platform_dependent/session.h"
#include "app/platform_dependent/shared_preference.h"
#include "app/utils/path.h"
#include "tests/support/await_task.h"
#include "tests/support/test_env.h"
#include "tests/support/wait_until.h"

#include <QProcess>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <vector>

// These run against the real credential store of the test session's keyring.
class SessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        path::initialize();
        await_task::finish(session::removeSession());
    }
};

TEST_F(SessionTest, PersistRecoverRemove) {
    ASSERT_TRUE(await_task::result(session::persistSession("u1", "token-1")));
    EXPECT_EQ(SharedPreference::getInstance()->getString(desktopKey("USERID")), QString("u1"));

    const auto recovered = await_task::result(session::recoverSession());
    ASSERT_TRUE(recovered.has_value());
    EXPECT_EQ(recovered->userId, "u1");
    EXPECT_EQ(recovered->token, "token-1");

    await_task::finish(session::removeSession());
    EXPECT_FALSE(await_task::result(session::recoverSession()).has_value());
    EXPECT_FALSE(SharedPreference::getInstance()->getString(desktopKey("USERID")).has_value());
}

TEST_F(SessionTest, ASecondSignInReplacesUserAndTokenTogether) {
    ASSERT_TRUE(await_task::result(session::persistSession("u1", "token-1")));
    ASSERT_TRUE(await_task::result(session::persistSession("u2", "token-2")));
    const auto recovered = await_task::result(session::recoverSession());
    ASSERT_TRUE(recovered.has_value());
    EXPECT_EQ(recovered->userId, "u2");
    EXPECT_EQ(recovered->token, "token-2");
}

TEST_F(SessionTest, TokenAtOldLocationMovesToCredentialStore) {
    auto preferences = SharedPreference::getInstance();
    preferences->setString(desktopKey("USERID"), "old-user");
    preferences->setBytes(desktopKey("TOKEN"), QByteArray("legacy.token"));

    const auto first = await_task::result(session::recoverSession());
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->token, "legacy.token");
    EXPECT_EQ(first->userId, "old-user");
    EXPECT_FALSE(SharedPreference::getInstance()->getBytes(desktopKey("TOKEN")).has_value());

    const auto second = await_task::result(session::recoverSession());
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(second->token, "legacy.token");
}

TEST_F(SessionTest, RemoveWithNothingStoredAlsoClearsOldLocation) {
    await_task::finish(session::removeSession());
    SharedPreference::getInstance()->setBytes(desktopKey("TOKEN"), QByteArray("legacy"));
    await_task::finish(session::removeSession());
    EXPECT_FALSE(SharedPreference::getInstance()->getBytes(desktopKey("TOKEN")).has_value());
    EXPECT_FALSE(await_task::result(session::recoverSession()).has_value());
}

// Without a reachable credential store the old token is still used, and kept for the next start.
TEST_F(SessionTest, TokenAtOldLocationStaysWhenTheCredentialStoreIsUnreachable) {
    auto* preferences = SharedPreference::getInstance();
    preferences->setString(desktopKey("USERID"), "old-user");
    preferences->setBytes(desktopKey("TOKEN"), QByteArray("legacy.token"));

    QProcess probe;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + test_env::freshDir("no-bus") + "/socket");
    probe.setProcessEnvironment(environment);
    probe.start(SESSION_PROBE, {});
    ASSERT_TRUE(probe.waitForFinished(test_wait::scaledMs()));
    EXPECT_EQ(probe.readAllStandardOutput(), "legacy.token");
    EXPECT_EQ(preferences->getBytes(desktopKey("TOKEN")), QByteArray("legacy.token"));

    // With the store back, the next recovery moves it.
    EXPECT_EQ(await_task::result(session::recoverSession())->token, "legacy.token");
    EXPECT_FALSE(preferences->getBytes(desktopKey("TOKEN")).has_value());
}

// Quitting does not cut a credential job short: a session stored just before is kept, and a read
// under way ends before the process does.
TEST_F(SessionTest, AJobUnderWayWhenTheApplicationQuitsIsFinished) {
    QProcess probe;
    probe.start(SESSION_PROBE, {"store", "quitting-user", "quitting.token"});
    ASSERT_TRUE(probe.waitForFinished(test_wait::scaledMs()));
    EXPECT_EQ(probe.exitCode(), 0) << probe.readAllStandardError().toStdString();
    const auto recovered = await_task::result(session::recoverSession());
    ASSERT_TRUE(recovered.has_value());
    EXPECT_EQ(recovered->userId, "quitting-user");
    EXPECT_EQ(recovered->token, "quitting.token");

    probe.start(SESSION_PROBE, {"prefetch"});
    ASSERT_TRUE(probe.waitForFinished(test_wait::scaledMs()));
    EXPECT_EQ(probe.exitCode(), 0) << probe.readAllStandardError().toStdString();
}

// A read started ahead serves the next restore only while nothing was written since, and once.
TEST_F(SessionTest, APrefetchedReadNeverServesAStaleSession) {
    struct Case {
        const char* name;
        std::function<void()> betweenPrefetchAndRestore;
        std::optional<QString> restoredUser;
    };
    const std::vector<Case> cases{
        {"nothing", [] {}, QString("u1")},
        {"a second sign-in",
         [] { ASSERT_TRUE(await_task::result(session::persistSession("u2", "token-2"))); }, QString("u2")},
        {"a sign-out", [] { await_task::finish(session::removeSession()); }, std::nullopt},
        {"an earlier restore, then a second sign-in",
         [] {
             ASSERT_TRUE(await_task::result(session::recoverSession()).has_value());
             ASSERT_TRUE(await_task::result(session::persistSession("u3", "token-3")));
         },
         QString("u3")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(await_task::result(session::persistSession("u1", "token-1")));
        session::prefetchSession();
        c.betweenPrefetchAndRestore();
        const auto restored = await_task::result(session::recoverSession());
        ASSERT_EQ(restored.has_value(), c.restoredUser.has_value());
        if (restored) {
            EXPECT_EQ(restored->userId, *c.restoredUser);
        }
        await_task::finish(session::removeSession());
    }
}
