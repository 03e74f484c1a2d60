#include "app/global/store/global_store.h"
#include "app/platform_dependent/start_process/start_process.h"
#include "app/utils/configuration.h"
#include "app/uvk_zorvan/bindings.h"
#include "app/view/main_view/main_page_wiring.h"
#include "app/view/main_view/store/main_page_store.h"
#include "tests/app/kestrane/gateway_fixture.h"
#include "tests/support/global_stores.h"
#include "tests/support/test_env.h"
#include "tests/support/wait_until.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

namespace {

using devserver::gateway::reply;

// The main page store with the application's services starts the installed programs and
// keeps its running flags until they exit.
class LaunchFromStoreTest : public gateway_test::GatewayTest {
protected:
    void SetUp() override {
        GatewayTest::SetUp();
        Configuration::load("integration", "eu", "127.0.0.1", server->port(), "127.0.0.1", 1);
        bindings::contextSet("uvk.pipes.beta.0.name", "/run/test/pipe-0");
        bindings::contextSet("uvk.pipes.beta.1.name", "/run/test/pipe-1");
        RequestTokenReply token;
        token.set_token("program-token");
        server->setResponse("RequestToken", reply(token));
        auto user = std::make_shared<User>();
        user->set_id("user-1");
        app::globalStore().currentUser.set(user);
        main_page_wiring::install();

        record = test_env::freshDir("launch-from-store") + "/environment.json";
        qputenv("STAND_IN_RECORD", record.toUtf8());
        release = test_env::freshDir("launch-from-store-release") + "/go";
        for (const QString& program : {start_process::studioProgram(), start_process::launcherProgram()}) {
            QFile::remove(program);
            QDir().mkpath(QFileInfo(program).path());
            ASSERT_TRUE(QFile::copy(STAND_IN_PROGRAM, program));
        }
    }

    void TearDown() override { qunsetenv("STAND_IN_WAIT_FOR"); }

    QJsonObject recorded() const { return QJsonDocument::fromJson(test_env::readFile(record)).object(); }

    QString record;
    QString release;
};

TEST_F(LaunchFromStoreTest, TheCreationToolRunsUntilItExits) {
    MainPageStore& store = view::mainPageStore();
    qputenv("STAND_IN_WAIT_FOR", release.toUtf8());
    const auto launched = [](MainPageStore& target) -> QCoro::Task<bool> {
        co_await target.launchStudio("space-1", "scene-1", "");
        co_return true;
    };
    ASSERT_EQ(gateway_test::await(launched(store)), true);
    EXPECT_TRUE(store.studioRunning.get());
    ASSERT_TRUE(test_wait::until([&] { return QFile::exists(record); }));
    EXPECT_EQ(recorded().value("id").toString(), "space-1");
    EXPECT_EQ(recorded().value("sceneId").toString(), "scene-1");
    EXPECT_FALSE(recorded().contains("templateId"));
    EXPECT_EQ(recorded().value("UVK_PIPE_NAME").toString(), "/run/test/pipe-0");

    test_env::writeFile(release, "go");
    EXPECT_TRUE(test_wait::until([&] { return !store.studioRunning.get(); }));
}

TEST_F(LaunchFromStoreTest, TheGamePlayerGetsItsLaunchUriFromTheStore) {
    MainPageStore& store = view::mainPageStore();
    EXPECT_EQ(gateway_test::await(store.launchLauncher("space-2", true)), true);
    ASSERT_TRUE(test_wait::until([&] { return QFile::exists(record); }));
    EXPECT_EQ(recorded().value("ZORVAN_LAUNCH_URI").toString(),
              "zorvan://user-1:program-token@int/game/space-2?status=draft");
    EXPECT_TRUE(test_wait::until([&] { return !store.launcherRunning.get(); }));
}

} // namespace
