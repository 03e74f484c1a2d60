#include "devserver/analytics/analytics_collector.h"
#include "tests/support/headless_weston.h"
#include "tests/support/test_env.h"
#include "tests/support/wait_until.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <functional>
#include <gtest/gtest.h>
#include <memory>

namespace {

// A start on a loaded machine brings up the whole application, its web engine included.
constexpr std::chrono::milliseconds kHarnessLimit{90000};

struct StartupRun {
    int exitCode = -1;
    QJsonObject report;
    QStringList log; // messages without date and level
    QImage screenshot;
    QStringList supportFiles; // names in the application-support folder
};

// The lines of `expected`, in this order, with any other lines between them.
bool containsInOrder(const QStringList& lines, const QStringList& expected) {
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

        QProcess harness;
        harness.setProcessEnvironment(environment);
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
        static const QRegularExpression prefix("^[0-9]+-[0-9]{2}-[0-9]{2} [0-9:]{8} \\[[A-Z]{4}\\] ");
        for (const QString& line :
             QString::fromUtf8(test_env::readFile(home + "/.local/share/Zorvan/Zorvan/log.txt"))
                 .split('\n')) {
            run.log.append(QString(line).remove(prefix));
        }
        return run;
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
};

TEST_F(StartupTest, StagingStartsInOrderAndPresentsTheLoadingScreenWithBanner) {
    writeSignedConfiguration("staging");
    const StartupRun run = start();

    ASSERT_EQ(run.exitCode, 0);
    EXPECT_TRUE(containsInOrder(
        run.log, {"Start load wardle file from path " + bundle + "/wardle.json",
                  "Wardle file verification succeed. Configuration has been loaded.",
                  "Configuration{region=china,environment=staging,backendRpcEndpoint=127.0.0.1:50443,"
                  "wembleRpcEndpoint=127.0.0.1:50444}",
                  "local cacert file load completed.", "Kestrane client initialization completed.",
                  "uvk has been initialized.", "Deep link been initialized.",
                  "Zorvan window initialize succeed, ready to present."}))
        << run.log.join('\n').toStdString();
    EXPECT_EQ(run.report.value("width").toInt(), 600);
    EXPECT_EQ(run.report.value("height").toInt(), 500);
    EXPECT_EQ(run.report.value("minimumWidth").toInt(), 600);
    EXPECT_EQ(run.report.value("minimumHeight").toInt(), 500);
    EXPECT_EQ(run.report.value("screen").toString(), "LoadingView");
    EXPECT_TRUE(run.report.value("banner").toBool());
    EXPECT_TRUE(run.supportFiles.contains("user.box")) << run.supportFiles.join(' ').toStdString();
    EXPECT_TRUE(run.supportFiles.contains("cached-image.box"));

    ASSERT_FALSE(run.screenshot.isNull());
    const QColor ribbon = run.screenshot.pixelColor(10, 38);
    EXPECT_GT(ribbon.red(), ribbon.green() + 40) << "the corner carries the red ribbon";
    const QColor page = run.screenshot.pixelColor(60, 300);
    EXPECT_EQ(page.rgb(), QColor(0x14, 0x15, 0x17).rgb()) << "the loading screen's darker background";

    ASSERT_TRUE(test_wait::until([&] { return eventNames().contains("device_info"); }))
        << eventNames().join(' ').toStdString();
    const QStringList events = eventNames();
    ASSERT_GE(events.size(), 3);
    EXPECT_EQ(events.mid(0, 2), QStringList({"page_view", "user_engagement"}));
    EXPECT_TRUE(events.contains("device_info"));
    EXPECT_FALSE(events.contains("crashed")) << "no crash log, no event";
}

TEST_F(StartupTest, ACrashLogLeftBehindIsReportedOnceAndDeleted) {
    writeSignedConfiguration("production");
    const StartupRun run = start([](const QString& supportFolder) {
        // A torn, non-UTF-8 log still counts as a crash.
        test_env::writeFile(supportFolder + "/crash.log", QByteArray("signal 11\n\xff\xfe backtrace"));
    });
    ASSERT_EQ(run.exitCode, 0);
    EXPECT_FALSE(run.supportFiles.contains("crash.log"));
    ASSERT_TRUE(test_wait::until([&] { return eventNames().contains("crashed"); }))
        << eventNames().join(' ').toStdString();
    EXPECT_EQ(eventNames().count("crashed"), 1);
    EXPECT_TRUE(run.log.contains("uvk has been initialized."));
}

TEST_F(StartupTest, ProductionHasNoBanner) {
    writeSignedConfiguration("production");
    const StartupRun run = start();
    ASSERT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.report.value("screen").toString(), "LoadingView");
    EXPECT_FALSE(run.report.value("banner").toBool());
}

TEST_F(StartupTest, TamperedConfigurationEndsTheProcessWithoutAWindow) {
    writeSignedConfiguration("production");
    QByteArray signedFile = test_env::readFile(bundle + "/wardle.json");
    signedFile.replace("production", "productioN");
    test_env::writeFile(bundle + "/wardle.json", signedFile);

    const StartupRun run = start();
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_TRUE(run.report.isEmpty()) << "the window was never shown";
    EXPECT_TRUE(containsInOrder(run.log, {"Start load wardle file from path " + bundle + "/wardle.json",
                                          "Wardle file verification failed. Ready to exit"}));
    EXPECT_FALSE(run.log.contains("Wardle file verification succeed. Configuration has been loaded."));
    ASSERT_TRUE(test_wait::until([&] { return eventNames().size() >= 2; }))
        << eventNames().join(' ').toStdString();
    // A moment for a further event, which must not come, to reach the collector.
    QTest::qWait(200);
    EXPECT_EQ(eventNames(), QStringList({"page_view", "user_engagement"}))
        << "the events sent before the check reach the collector although the process ends";
}

TEST_F(StartupTest, MissingConfigurationIsLoggedAndEndsTheProcess) {
    const StartupRun run = start();
    EXPECT_EQ(run.exitCode, 3);
    EXPECT_TRUE(run.report.isEmpty());
    EXPECT_TRUE(std::any_of(run.log.begin(), run.log.end(), [](const QString& line) {
        return line.startsWith("cannot read ") && line.endsWith(" start-up");
    })) << run.log.join('\n').toStdString();
}

// The development server as `scripts/run` starts it, on free ports.
class DevelopmentServer {
public:
    explicit DevelopmentServer(const QString& scenario = DEVSERVER_SCENARIO) {
        const QString readyFile = test_env::freshDir("devserver") + "/ready.json";
        process_.setProcessChannelMode(QProcess::ForwardedChannels);
        process_.start(DEVSERVER_PROGRAM, {"--scenario", scenario, "--chat-seed", DEVSERVER_CHAT_SEED,
                                           "--ready-file", readyFile});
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

// A first start without a session asks for a sign-in; signing in with the development account and
// "Remember me" reaches the main screen, and the next start restores the session without asking.
TEST_F(StartupTest, SignInWithRememberMeReachesTheMainScreenAndTheNextStartRestoresIt) {
    DevelopmentServer server;
    ASSERT_NE(server.gatewayPort, 0) << "the development server did not start";
    writeSignedConfiguration("integration", "localhost", server.gatewayPort, server.chatPort);
    const QString home = test_env::freshDir("home");

    const StartupRun first =
        start({},
              {"wait LoginView", "type 0 developer@localhost", "type 1 zorvan-dev-password", "click CheckBox",
               "click SubmitButton", "wait MainView"},
              home);
    ASSERT_EQ(first.exitCode, 0) << first.log.join('\n').toStdString();
    EXPECT_EQ(first.report.value("screen").toString(), "MainView");
    EXPECT_TRUE(containsInOrder(first.log, {"After calculation, Zorvan does not need to update."}))
        << first.log.join('\n').toStdString();

    const StartupRun second = start({}, {"wait MainView"}, home);
    ASSERT_EQ(second.exitCode, 0) << second.log.join('\n').toStdString();
    EXPECT_EQ(second.report.value("screen").toString(), "MainView") << "restored without a sign-in";
}

// The user signs out while the gateway still holds the creation tool's token: the token that
// comes afterwards starts nothing, and the window stays at the sign-in screen.
TEST_F(StartupTest, ATokenThatComesAfterTheSignOutStartsNoCreationTool) {
    QJsonObject scenario = QJsonDocument::fromJson(test_env::readFile(DEVSERVER_SCENARIO)).object();
    QJsonObject token = scenario.value("RequestToken").toObject();
    token.insert("delayMs", 6000);
    scenario.insert("RequestToken", token);
    const QString heldToken = test_env::freshDir("held-token") + "/scenario.json";
    test_env::writeFile(heldToken, QJsonDocument(scenario).toJson());
    DevelopmentServer server(heldToken);
    ASSERT_NE(server.gatewayPort, 0) << "the development server did not start";
    writeSignedConfiguration("integration", "localhost", server.gatewayPort, server.chatPort);

    const QString home = test_env::freshDir("home");
    // The stand-in creation tool inherits the launcher's environment and records its start there.
    const QString started = home + "/studio-started.json";
    qputenv("STAND_IN_RECORD", started.toUtf8());
    const QString asked = home + "/token-asked";
    const QString signedOut = home + "/signed-out";
    const QString release = home + "/release";
    QElapsedTimer sinceAsked;
    whileRunning = [&](qint64) {
        // The start's analytics event goes out just before the token is asked for.
        if (!sinceAsked.isValid() && eventNames().contains("start_studio")) {
            sinceAsked.start();
            test_env::writeFile(asked, "asked");
        }
        // The token comes 6 seconds after it was asked for; a start would follow at once.
        if (QFile::exists(signedOut) && sinceAsked.isValid() && sinceAsked.elapsed() > 9000) {
            test_env::writeFile(release, "waited");
        }
    };
    const auto installStudio = [](const QString& supportFolder) {
        ASSERT_TRUE(QDir().mkpath(supportFolder + "/studio"));
        ASSERT_TRUE(QFile::copy(STAND_IN_PROGRAM, supportFolder + "/studio/ZorvanStudio"));
    };
    const StartupRun run =
        start(installStudio,
              {"wait LoginView", "type 0 developer@localhost", "type 1 zorvan-dev-password",
               "click SubmitButton", "wait MainView", "click ProjectCard", "click ChooseTemplate",
               "click InnerTemplateCard", "click Create", "hold " + asked, "click UserBlock", "click Log Out",
               "click LogoutAlert/ConfirmButton", "wait LoginView", "touch " + signedOut, "hold " + release},
              home);
    qunsetenv("STAND_IN_RECORD");
    ASSERT_EQ(run.exitCode, 0) << run.log.join('\n').toStdString();
    ASSERT_TRUE(QFile::exists(signedOut)) << "the sign-out did not end at the sign-in screen";
    EXPECT_EQ(run.report.value("screen").toString(), "LoginView");
    EXPECT_FALSE(QFile::exists(started)) << "the creation tool started for the user who signed out, as uid "
                                         << QJsonDocument::fromJson(test_env::readFile(started))
                                                .object()
                                                .value("uid")
                                                .toString()
                                                .toStdString();
}

// The launcher under a headless Wayland compositor of the test's own, against the development
// server, in a home of its own.
class WaylandStartupTest : public StartupTest {
protected:
    void SetUp() override {
        StartupTest::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        home = test_env::freshDir("home");
        QDir().mkpath(home + "/runtime");
        weston = std::make_unique<HeadlessWeston>(home + "/runtime");
        if (!weston->failure().isEmpty()) {
            GTEST_SKIP() << "no headless Wayland compositor: " << weston->failure().toStdString();
        }
        compositor = weston.get();
        server = std::make_unique<DevelopmentServer>();
        ASSERT_NE(server->gatewayPort, 0) << "the development server did not start";
        writeSignedConfiguration("integration", "localhost", server->gatewayPort, server->chatPort);
    }

    QString home;
    std::unique_ptr<HeadlessWeston> weston;
    std::unique_ptr<DevelopmentServer> server;
};

// On Wayland the compositor places the window: each screen's size reaches the output whole,
// where a window that kept its top-left corner while it grew could reach past the output's edge.
TEST_F(WaylandStartupTest, OnWaylandTheMainWindowLiesWhollyOnTheOutputAfterSignInAndARestoredSession) {
    const QString release = home + "/release";
    QList<QRect> placed;
    QElapsedTimer sinceLook;
    sinceLook.start();
    whileRunning = [&](qint64 pid) {
        // The main screen holds until its window has been seen at its size.
        if (QFile::exists(release) || sinceLook.elapsed() < 200) {
            return;
        }
        sinceLook.restart();
        placed = weston->toplevelsOf(pid);
        if (placed.size() == 1 && placed.first().size() == QSize(1160, 760)) {
            test_env::writeFile(release, "seen");
        }
    };
    const QRect output(QPoint(), HeadlessWeston::kOutputSize);

    const StartupRun first =
        start({},
              {"wait LoginView", "type 0 developer@localhost", "type 1 zorvan-dev-password", "click CheckBox",
               "click SubmitButton", "wait MainView", "hold " + release},
              home);
    ASSERT_EQ(first.exitCode, 0) << first.log.join('\n').toStdString();
    ASSERT_EQ(placed.size(), 1) << "the main window is not shown";
    EXPECT_TRUE(output.contains(placed.first()))
        << "after the sign-in the window lies at " << placed.first().x() << "," << placed.first().y();

    QFile::remove(release);
    placed.clear();
    const StartupRun second = start({}, {"wait MainView", "hold " + release}, home);
    ASSERT_EQ(second.exitCode, 0) << second.log.join('\n').toStdString();
    EXPECT_EQ(second.report.value("screen").toString(), "MainView");
    ASSERT_EQ(placed.size(), 1) << "the main window is not shown";
    EXPECT_TRUE(output.contains(placed.first()))
        << "after a restored session the window lies at " << placed.first().x() << "," << placed.first().y();
}

// Wayland lets no client bring back a minimised window: a creation tool that cannot start (none
// is installed) must leave the window on the output, with the toast that says so.
TEST_F(WaylandStartupTest, OnWaylandAFailedCreationToolStartLeavesTheWindowShownWithItsToast) {
    const QString toastShown = home + "/toast-shown";
    const QString release = home + "/release";
    QList<QRect> placed;
    QElapsedTimer sinceToast;
    whileRunning = [&](qint64 pid) {
        // Looked at once the toast shows, while the launcher holds it there; a window not seen
        // within a while (its toast still up) is not coming back.
        if (QFile::exists(release) || !QFile::exists(toastShown)) {
            return;
        }
        if (!sinceToast.isValid()) {
            sinceToast.start();
        }
        placed = weston->toplevelsOf(pid);
        if (placed.size() == 1 || sinceToast.elapsed() > 1500) {
            test_env::writeFile(release, "looked");
        }
    };

    const StartupRun run = start(
        {},
        {"wait LoginView", "type 0 developer@localhost", "type 1 zorvan-dev-password", "click SubmitButton",
         "wait MainView", "click ProjectCard", "click ChooseTemplate", "click InnerTemplateCard",
         "click Create", "wait NotificationView", "touch " + toastShown, "hold " + release},
        home);
    ASSERT_EQ(run.exitCode, 0) << run.log.join('\n').toStdString();
    EXPECT_TRUE(std::any_of(run.log.begin(), run.log.end(), [](const QString& line) {
        return line.startsWith("start studio failed: cannot start ZorvanStudio");
    })) << run.log.join('\n').toStdString();
    ASSERT_EQ(placed.size(), 1) << "the window is not shown";
    EXPECT_TRUE(QRect(QPoint(), HeadlessWeston::kOutputSize).contains(placed.first()))
        << "the window lies at " << placed.first().x() << "," << placed.first().y();
    EXPECT_EQ(run.report.value("toast").toString(), "Failed to start Studio.");
}

} // namespace
