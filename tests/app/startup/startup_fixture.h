#pragma once

#include "devserver/analytics/analytics_collector.h"
#include "tests/support/headless_weston.h"
#include "tests/support/test_env.h"
#include "tests/support/wait_until.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <algorithm>
#include <functional>
#include <grp.h>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <pwd.h>
#include <string>
#include <sys/resource.h>
#include <unistd.h>

// The launcher started as a real process by the start-up harness, and the development server.
namespace startup_test {

// A start on a loaded machine brings up the whole application, its web engine included.
constexpr std::chrono::milliseconds kHarnessLimit{90000};

// The harness's steps of a sign-in through the form with the development account and "Remember
// me", up to the main screen.
inline const QStringList kSignInSteps{
    "wait LoginView", "type 0 developer@localhost", "type 1 zorvan-dev-password",
    "click CheckBox", "click SubmitButton",         "wait MainView"};

struct StartupRun {
    int exitCode = -1;
    QJsonObject report;
    QStringList log;            // messages without date and level
    QByteArray logFile;         // "log.txt" as it is
    QByteArray previousLogFile; // "previous-log.txt" as it is
    QImage screenshot;
    QStringList supportFiles; // names in the application-support folder
};

// The lines of `expected`, in this order, with any other lines between them.
inline bool containsInOrder(const QStringList& lines, const QStringList& expected) {
    qsizetype next = 0;
    for (const QString& line : lines) {
        if (next < expected.size() && line == expected[next]) {
            ++next;
        }
    }
    return next == expected.size();
}

// A bundle folder of its own per test: the harness stands in for the runner executable, so
// "wardle.json", "settings.json" and "libwardle.so" are looked up beside it.
class StartupTest : public ::testing::Test {
protected:
    void SetUp() override {
        bundle = test_env::freshDir("bundle");
        ASSERT_TRUE(QFile::copy(STARTUP_HARNESS, bundle + "/startup_harness"));
        QFile::setPermissions(bundle + "/startup_harness",
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        ASSERT_TRUE(QFile::link(WARDLE_LIBRARY, bundle + "/libwardle.so"));
        ASSERT_TRUE(QFile::link(UVK_LIBRARY, bundle + "/libuvk.so"));
        test_env::writeFile(
            bundle + "/settings.json",
            QJsonDocument(QJsonObject{{"analytics.collector", collector.baseUrl()}}).toJson());
    }

    void writeSignedConfiguration(const QString& environment, const QString& host = "127.0.0.1",
                                  int gatewayPort = 50443, int chatPort = 50444) {
        const QJsonObject configuration{
            {"environment", environment},
            {"configuration", QJsonObject{{"kestrane.endpoint", host},
                                          {"kestrane.port", QString::number(gatewayPort)},
                                          {"wemble.endpoint", host},
                                          {"wemble.port", QString::number(chatPort)}}}};
        test_env::writeFile(bundle + "/unsigned.json", QJsonDocument(configuration).toJson());
        ASSERT_EQ(QProcess::execute(WARDLE_SIGN, {"sign", WARDLE_DEV_PRIVATE_KEY, bundle + "/unsigned.json",
                                                  bundle + "/wardle.json"}),
                  0);
    }

    // The launcher's environment with `home` as the user's home and its folders below it.
    QProcessEnvironment launcherEnvironment(const QString& home) const {
        QDir().mkpath(home + "/runtime");
        QFile::setPermissions(home + "/runtime", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("HOME", home);
        environment.insert("XDG_CONFIG_HOME", home + "/.config");
        environment.insert("XDG_DATA_HOME", home + "/.local/share");
        environment.insert("XDG_CACHE_HOME", home + "/.cache");
        environment.insert("XDG_RUNTIME_DIR", home + "/runtime");
        // The keyring outlives the homes: a session remembered in an earlier home (or an earlier
        // run of the test) must not be found in a new one.
        environment.insert("ZORVAN_CREDENTIAL_SERVICE", "Zorvan Desktop test " + QFileInfo(home).fileName());
        environment.insert("QT_QPA_PLATFORM", "offscreen");
        if (compositor != nullptr) {
            compositor->addClientEnvironment(environment);
        }
        if (adjustEnvironment) {
            adjustEnvironment(environment);
        }
        return environment;
    }

    // `prepare` may leave files in the fresh home before the launcher starts; `steps` drive the
    // screens before the report (see the harness); a given `home` is used again as it is.
    StartupRun start(const std::function<void(const QString& supportFolder)>& prepare = {},
                     const QStringList& steps = {}, QString home = {}) {
        if (home.isEmpty()) {
            home = test_env::freshDir("home");
        }
        if (prepare) {
            QDir().mkpath(home + "/.local/share/Zorvan/Zorvan");
            prepare(home + "/.local/share/Zorvan/Zorvan");
        }
        QProcess harness;
        harness.setProcessEnvironment(launcherEnvironment(home));
        harness.setChildProcessModifier([limit = descriptorLimit, hard = descriptorHardLimit, user = runAs] {
            if (limit) {
                const rlimit both{*limit, hard.value_or(*limit)};
                setrlimit(RLIMIT_NOFILE, &both);
            }
            if (user && (::setgroups(0, nullptr) != 0 || ::setgid(user->pw_gid) != 0 ||
                         ::setuid(user->pw_uid) != 0)) {
                ::_exit(70);
            }
        });
        harness.setProcessChannelMode(QProcess::ForwardedChannels);
        QStringList arguments{ENGINE_ASSETS, APP_MODULE, home + "/report.json", home + "/screenshot.png"};
        if (!steps.isEmpty()) {
            test_env::writeFile(home + "/steps.json",
                                QJsonDocument(QJsonArray::fromStringList(steps)).toJson());
            arguments << home + "/steps.json";
        }
        QFile::remove(home + "/report.json");
        harness.start(bundle + "/startup_harness", arguments);
        // The collector answers the process's events from this loop, so the loop runs meanwhile.
        EXPECT_TRUE(test_wait::until(
            [&] {
                if (whileRunning && harness.state() == QProcess::Running) {
                    whileRunning(harness.processId());
                }
                return harness.state() == QProcess::NotRunning;
            },
            kHarnessLimit));
        StartupRun run;
        run.exitCode = harness.state() == QProcess::NotRunning ? harness.exitCode() : -1;
        harness.kill();
        harness.waitForFinished();
        run.supportFiles = QDir(home + "/.local/share/Zorvan/Zorvan").entryList(QDir::Files);
        run.report = QJsonDocument::fromJson(test_env::readFile(home + "/report.json")).object();
        run.screenshot = QImage(home + "/screenshot.png");
        const QString support = home + "/.local/share/Zorvan/Zorvan";
        run.logFile = test_env::readFile(support + "/log.txt");
        run.previousLogFile = test_env::readFile(support + "/previous-log.txt");
        static const QRegularExpression prefix("^[0-9]+-[0-9]{2}-[0-9]{2} [0-9:]{8} \\[[A-Z]{4}\\] ");
        for (const QString& line :
             QString::fromUtf8(test_env::readFile(home + "/.local/share/Zorvan/Zorvan/log.txt"))
                 .split('\n')) {
            run.log.append(QString(line).remove(prefix));
        }
        return run;
    }

    // A bundle laid out as shipped, for the launcher program itself (`vesprin`): the program
    // copied, so that it finds the libraries and data linked beside it, and the deployment files
    // of this test.
    QString launcherBundle() const {
        const QString folder = test_env::freshDir("launcher");
        const QDir shipped(BUNDLE_DIR);
        for (const QString& name : shipped.entryList(QDir::AllEntries | QDir::NoDotAndDotDot)) {
            if (name == "vesprin") {
                EXPECT_TRUE(QFile::copy(shipped.filePath(name), folder + "/" + name));
            } else if (name != "wardle.json" && name != "settings.json") {
                EXPECT_TRUE(QFile::link(shipped.filePath(name), folder + "/" + name)) << name.toStdString();
            }
        }
        for (const char* name : {"wardle.json", "settings.json"}) {
            EXPECT_TRUE(QFile::copy(bundle + "/" + name, folder + "/" + name));
        }
        return folder;
    }

    // Starts the launcher program of a launcherBundle() in `home`.
    void startLauncherIn(QProcess& launcher, const QString& home) const {
        launcher.setProcessEnvironment(launcherEnvironment(home));
        launcher.setProcessChannelMode(QProcess::ForwardedChannels);
        const QString program = launcherBundle() + "/vesprin";
        launcher.setWorkingDirectory(QFileInfo(program).absolutePath());
        launcher.start(program, {});
    }

    // The names of the events the collector received so far.
    QStringList eventNames() const {
        QStringList names;
        for (const auto& hit : collector.hits()) {
            names.append(hit.parameter("en").value_or(""));
        }
        return names;
    }

    AnalyticsCollector collector;
    QString bundle;
    // The Wayland compositor the launcher runs under, instead of the offscreen platform.
    const HeadlessWeston* compositor = nullptr;
    // Called with the launcher's process id while it runs, between polls of its state.
    std::function<void(qint64)> whileRunning;
    // Changes the launcher's environment last, where the test's own must stay as it is.
    std::function<void(QProcessEnvironment&)> adjustEnvironment;
    // The soft and hard limit on descriptors the launcher starts under, as `ulimit -n` sets them.
    std::optional<rlim_t> descriptorLimit;
    // The hard limit under descriptorLimit; the same as it when not given.
    std::optional<rlim_t> descriptorHardLimit;

    // Gives the launcher a soft limit of 1,024 under a hard one of 20,000 to raise it within, or
    // lower ones within the hard limit the tests run under (a plain `ulimit -n 1024` sets it as
    // low), which a process without the right to raise it cannot leave. "soft hard", as a
    // program it starts records them.
    std::string giveRaisableDescriptorLimit() {
        rlimit current{};
        ::getrlimit(RLIMIT_NOFILE, &current);
        descriptorHardLimit = std::min<rlim_t>(current.rlim_max, 20000);
        descriptorLimit = std::min<rlim_t>(1024, *descriptorHardLimit / 4);
        return std::to_string(*descriptorLimit) + " " + std::to_string(*descriptorHardLimit);
    }
    // The user the launcher runs as, instead of the test's (see runAsUserOfHome).
    std::optional<passwd> runAs;

    // Has the launcher run as `name`, a user without the rights of the test's, with `home` given
    // to that user and the test's folders on the way open to it.
    void runAsUserOfHome(const char* name, const QString& home) {
        const passwd* user = ::getpwnam(name);
        ASSERT_NE(user, nullptr) << name;
        runAs = *user;
        const auto open = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup |
                          QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther;
        for (const QString& folder : {test_env::home(), test_env::home() + "/work", bundle}) {
            ASSERT_TRUE(QFile::setPermissions(folder, open)) << folder.toStdString();
        }
        for (const QString& file : QDir(bundle).entryList(QDir::Files)) {
            ASSERT_TRUE(QFile::setPermissions(bundle + "/" + file, open)) << file.toStdString();
        }
        launcherEnvironment(home);
        QDirIterator inHome(home, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot | QDir::System,
                            QDirIterator::Subdirectories);
        ASSERT_EQ(::lchown(QFile::encodeName(home).constData(), user->pw_uid, user->pw_gid), 0);
        while (inHome.hasNext()) {
            ASSERT_EQ(::lchown(QFile::encodeName(inHome.next()).constData(), user->pw_uid, user->pw_gid), 0);
        }
    }
};

// The development scenario with the gateway's answer to `call` held for `delayMs`, in a file of
// its own: its path.
inline QString scenarioHolding(const QString& call, int delayMs) {
    QJsonObject scenario = QJsonDocument::fromJson(test_env::readFile(DEVSERVER_SCENARIO)).object();
    QJsonObject held = scenario.value(call).toObject();
    held.insert("delayMs", delayMs);
    scenario.insert(call, held);
    const QString path = test_env::freshDir("scenario") + "/holding-" + call + ".json";
    test_env::writeFile(path, QJsonDocument(scenario).toJson());
    return path;
}

// The development server as `scripts/run` starts it, on free ports, with further options.
class DevelopmentServer {
public:
    explicit DevelopmentServer(const QString& scenario = DEVSERVER_SCENARIO,
                               const QStringList& options = {}) {
        const QString readyFile = test_env::freshDir("devserver") + "/ready.json";
        process_.setProcessChannelMode(QProcess::ForwardedChannels);
        process_.start(DEVSERVER_PROGRAM, QStringList{"--scenario", scenario, "--chat-seed",
                                                      DEVSERVER_CHAT_SEED, "--ready-file", readyFile} +
                                              options);
        QJsonObject ports;
        const bool ready = test_wait::until([&] {
            ports = QJsonDocument::fromJson(test_env::readFile(readyFile)).object();
            return !ports.isEmpty() || process_.state() == QProcess::NotRunning;
        });
        if (ready && !ports.isEmpty()) {
            gatewayPort = ports.value("gatewayPort").toInt();
            chatPort = ports.value("chatPort").toInt();
        }
    }
    ~DevelopmentServer() {
        process_.terminate();
        if (!process_.waitForFinished(5000)) {
            process_.kill();
            process_.waitForFinished();
        }
    }

    int gatewayPort = 0;
    int chatPort = 0;

private:
    QProcess process_;
};

// A start-up test against the development server, with the configuration signed for it.
class ServedStartupTest : public StartupTest {
protected:
    void SetUp() override {
        StartupTest::SetUp();
        ASSERT_NE(server.gatewayPort, 0) << "the development server did not start";
        writeSignedConfiguration("integration", "localhost", server.gatewayPort, server.chatPort);
    }

    DevelopmentServer server;
};

} // namespace startup_test
