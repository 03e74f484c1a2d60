/*
 * Prepares a main page store that talks to the development gateway while its other services are
 * fakes. SetUp loads the scenario and configuration, signs in the user through the global store
 * and only then builds the store with the fakes. The fakes record what they were asked into the
 * fixture's lists and read its switches at call time, so a test can change their behaviour after
 * SetUp. Single gateway answers can be replaced during a test, and TearDown restores the call
 * timeout that a test may have shortened.
 */
#include "tests/app/view/main_view/store_fixture.h"

#include "app/global/store/global_store.h"
#include "app/kestrane/call_policy.h"
#include "app/utils/configuration.h"
#include "app/utils/package_info.h"
#include "tests/support/test_env.h"

#include <QFile>

namespace store_test {

void StoreTest::SetUp() {
    GatewayTest::SetUp();
    const QString scenarioFile =
        qEnvironmentVariable("ZORVAN_SOURCE_DIR") + "/devserver/gateway/scenarios/development.json";
    server->setScenario(devserver::gateway::loadScenario(scenarioFile.toStdString()));
    // The configuration outlives a single test: the first one to get here loads it, and later ones
    // in the same process keep its values.
    if (!Configuration::isLoaded()) {
        Configuration::load("integration", "eu", "127.0.0.1", server->port(), "127.0.0.1", 1);
    }
    package_info::initPackageInfo();

    user = std::make_shared<User>();
    user->set_id("dev-user");
    user->set_username("developer");
    user->set_nickname("Developer");
    user->set_email("developer@localhost");
    user->set_description("A user of the development gateway.");
    app::globalStore().currentUser.set(user);

    MainPageServices services;
    services.startStudio = [this](StudioStart start) -> QCoro::Task<std::optional<StartedProgram>> {
        // Recorded before the switch is looked at, so starts that yield no program are counted
        // too.
        studioStarts.push_back(start);
        if (!startYieldsProgram) {
            co_return std::nullopt;
        }
        auto program = std::make_shared<FakeProgram>();
        programs.push_back(program);
        // The started program is handed over as a function that accepts the end callback. The
        // callback lands in the shared FakeProgram, which the fixture also holds, so a test can
        // end the program later.
        co_return StartedProgram{[program](std::function<void()> onEnded) {
            program->onEnded = std::move(onEnded);
        }};
    };
    services.startLauncher = [this](LauncherStart start) -> QCoro::Task<std::optional<StartedProgram>> {
        launcherStarts.push_back(start);
        if (!startYieldsProgram) {
            co_return std::nullopt;
        }
        auto program = std::make_shared<FakeProgram>();
        programs.push_back(program);
        co_return StartedProgram{[program](std::function<void()> onEnded) {
            program->onEnded = std::move(onEnded);
        }};
    };
    services.ownPresence = [this] {
        return ownPresence;
    };
    // Answers Busy unless the test has set otherPresence, which may then also delay its answer or
    // fail.
    services.otherUserState = [this](QString userId) -> QCoro::Task<Wemble::UserStateType> {
        if (otherPresence) {
            co_return co_await otherPresence(userId);
        }
        co_return Wemble::UserStateTypeBusy;
    };
    services.presenceTimeout = std::chrono::milliseconds(200);
    services.convertImage = [](QString path) -> QCoro::Task<QStringList> {
        QStringList files;
        const QByteArray content = test_env::readFile(path);
        for (const char* size : {"default", "desktop", "mobile"}) {
            const QString file = test_env::home() + "/converted-" + size + ".png";
            // Appending the size's name makes the three files differ in content.
            test_env::writeFile(file, content + size);
            files << file;
        }
        co_return files;
    };
    services.removeConverted = [this](const QStringList& files) {
        removed << files;
    };
    services.uploadFile = [this](QString url, double total, double before, QString file,
                                 std::function<void(double)> sink) -> QCoro::Task<bool> {
        uploadedTo << url;
        const double size = static_cast<double>(QFile(file).size());
        // With 14 bytes already sent, a 14-byte file and a total of 41, the two reports are 21/41
        // and 28/41.
        sink((before + size / 2) / total);
        sink((before + size) / total);
        co_return true;
    };
    store = std::make_unique<MainPageStore>(std::move(services));
}

void StoreTest::TearDown() { kestrane::setCallTimeout(kestrane::kDefaultCallTimeout); }

// Wraps the entry in a scenario of one method, so that it goes through the same parser as the
// scenario file.
void StoreTest::respond(const std::string& method, const std::string& json) {
    const auto scenario = devserver::gateway::parseScenario("{\"" + method + "\": " + json + "}");
    server->setResponse(method, scenario.at(method));
}

QStringList StoreTest::methodsCalled() const {
    QStringList methods;
    for (const auto& call : server->calls()) {
        // Strips the service prefix, so tests compare bare method names.
        methods << QString::fromStdString(call.method).remove("/Gateway/");
    }
    return methods;
}

} // namespace store_test
