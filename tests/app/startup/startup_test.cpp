#include "tests/app/startup/startup_fixture.h"
#include "tests/support/headless_weston.h"
#include "tests/support/process_limits.h"
#include "tests/support/start_tokens.h"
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
#include <QTest>
#include <algorithm>
#include <functional>
#include <gtest/gtest.h>
#include <memory>

using namespace startup_test;

namespace {

// The stand-in program as the creation tool, which records how it was started.
void installStandInStudio(const QString& supportFolder) {
    ASSERT_TRUE(QDir().mkpath(supportFolder + "/studio"));
    ASSERT_TRUE(QFile::copy(STAND_IN_PROGRAM, supportFolder + "/studio/ZorvanStudio"));
}

// The steps from the sign-in screen to a space created from a template, which starts the
// creation tool.
QStringList signInAndCreateASpace() {
    return {"wait LoginView",
            "type 0 developer@localhost",
            "type 1 zorvan-dev-password",
            "click SubmitButton",
            "wait MainView",
            "click ProjectCard",
            "click ChooseTemplate",
            "click InnerTemplateCard",
            "click Create"};
}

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

// A first start without a session asks for a sign-in; signing in with the development account and
// "Remember me" reaches the main screen, and the next start restores the session without asking.
TEST_F(StartupTest, SignInWithRememberMeReachesTheMainScreenAndTheNextStartRestoresIt) {
    DevelopmentServer server;
    ASSERT_NE(server.gatewayPort, 0) << "the development server did not start";
    writeSignedConfiguration("integration", "localhost", server.gatewayPort, server.chatPort);
    const QString home = test_env::freshDir("home");

    const StartupRun first = start({}, kSignInSteps, home);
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
    DevelopmentServer server(scenarioHolding("RequestToken", 6000));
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
    const StartupRun run =
        start(installStandInStudio,
              signInAndCreateASpace() + QStringList{"hold " + asked, "click UserBlock", "click Log Out",
                                                    "click LogoutAlert/ConfirmButton", "wait LoginView",
                                                    "touch " + signedOut, "hold " + release},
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

// Started under a soft limit of 1,024 below a hard one of 20,000, as a desktop session starts
// programs: the launcher takes what it needs, the creation tool gets the limit the launcher got.
// The desktop's start also gave the launcher's window its tokens, which the tool never gets.
TEST_F(StartupTest, TheCreationToolStartsWithTheDescriptorLimitAndEnvironmentTheLauncherWasGiven) {
    DevelopmentServer server;
    ASSERT_NE(server.gatewayPort, 0) << "the development server did not start";
    writeSignedConfiguration("integration", "localhost", server.gatewayPort, server.chatPort);
    const QString home = test_env::freshDir("home");
    const QString limits = home + "/studio-limits.txt";
    const QString environment = home + "/studio-environment.json";
    qputenv("STAND_IN_LIMITS_RECORD", limits.toUtf8());
    qputenv("STAND_IN_RECORD", environment.toUtf8());
    const start_tokens::Given tokens;
    const std::string given = giveRaisableDescriptorLimit();
    qint64 launcherLimit = 0;
    whileRunning = [&](qint64 pid) {
        launcherLimit = std::max(launcherLimit, test_env::softDescriptorLimitOf(pid));
    };
    const StartupRun run =
        start(installStandInStudio,
              signInAndCreateASpace() + QStringList{"hold " + limits, "hold " + environment}, home);
    qunsetenv("STAND_IN_LIMITS_RECORD");
    qunsetenv("STAND_IN_RECORD");
    ASSERT_EQ(run.exitCode, 0) << run.log.join('\n').toStdString();
    EXPECT_EQ(test_env::readFile(limits).toStdString(), given);
    EXPECT_EQ(launcherLimit, static_cast<qint64>(std::min<rlim_t>(8192, *descriptorHardLimit)))
        << "the launcher raises its own limit to what it needs, not to the hard limit";
    const QJsonObject studio = QJsonDocument::fromJson(test_env::readFile(environment)).object();
    EXPECT_TRUE(studio.contains("UVK_PIPE_NAME")) << "the creation tool recorded no start";
    EXPECT_EQ(start_tokens::foundIn(studio), "");
}

// The desktop starts the launcher with the link the user clicked while it was not running. With a
// remembered session, the link's space opens once the session has signed the user in; without one
// the sign-in screen shows and the link is dropped.
TEST_F(StartupTest, ALinkThatStartsTheLauncherOpensItsSpaceOnceTheRememberedSessionSignsIn) {
    DevelopmentServer server;
    ASSERT_NE(server.gatewayPort, 0) << "the development server did not start";
    writeSignedConfiguration("integration", "localhost", server.gatewayPort, server.chatPort);
    // The runner program in this bundle folder, with the application module.
    ASSERT_TRUE(QFile::copy(BUNDLE_DIR "/vesprin", bundle + "/vesprin"));
    QFile::setPermissions(bundle + "/vesprin", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    for (const char* name : {"libvesprin.so", "libzorvan_engine.so", "libpanelweb_plugin.so", "data"}) {
        ASSERT_TRUE(QFile::link(QString(BUNDLE_DIR "/") + name, bundle + "/" + name)) << name;
    }
    const auto detailsOpened = [&] {
        return std::count_if(collector.hits().begin(), collector.hits().end(), [](const auto& hit) {
            return hit.parameter("en") == "page_loaded" && hit.parameter("ep.page_name") == "play_detail";
        });
    };
    const auto startWithLink = [&](const QString& home, const QString& link) {
        auto launcher = std::make_unique<QProcess>();
        launcher->setProcessEnvironment(launcherEnvironment(home));
        launcher->setProcessChannelMode(QProcess::ForwardedChannels);
        launcher->start(bundle + "/vesprin", {link});
        return launcher;
    };
    // Sent when the start finds no session to restore.
    const auto startsSignedOut = [&] {
        return std::count_if(collector.hits().begin(), collector.hits().end(), [](const auto& hit) {
            return hit.parameter("en") == "desktop_launch" && hit.parameter("ep.login_status") == "false";
        });
    };

    const QString remembered = test_env::freshDir("home");
    const StartupRun signIn = start({}, kSignInSteps, remembered);
    ASSERT_EQ(signIn.exitCode, 0) << signIn.log.join('\n').toStdString();
    ASSERT_EQ(detailsOpened(), 0);
    std::unique_ptr<QProcess> launcher = startWithLink(remembered, "zorvan://vesprin/game/game-1");
    EXPECT_TRUE(test_wait::until([&] { return detailsOpened() == 1; }, kHarnessLimit))
        << "the space did not open after the session was restored";
    launcher->kill();
    launcher->waitForFinished();

    const QString nobody = test_env::freshDir("home");
    const auto signedOutBefore = startsSignedOut();
    launcher = startWithLink(nobody, "zorvan://vesprin/game/game-1");
    ASSERT_TRUE(test_wait::until([&] { return startsSignedOut() > signedOutBefore; }, kHarnessLimit))
        << "the launcher did not find that nobody was remembered";
    const QString log = nobody + "/.local/share/Zorvan/Zorvan/log.txt";
    EXPECT_TRUE(
        test_wait::until([&] { return test_env::readFile(log).contains("zorvan://vesprin/game/game-1"); }));
    // A moment for a page that must not open to announce itself.
    QTest::qWait(500);
    EXPECT_EQ(detailsOpened(), 1) << "a link was acted on while nobody was signed in";
    launcher->kill();
    launcher->waitForFinished();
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

// The browser that a link of the sign-in screen opens in (the launcher hands the address to
// xdg-open, which starts the user's BROWSER here) starts under the limit the launcher was given as
// well, and with the environment the launcher was given: none of the variables the launcher sets
// for its own programs reach the opener or the browser, nor the tokens the desktop's start gave
// the launcher's window.
TEST_F(WaylandStartupTest,
       TheBrowserALinkOpensInStartsWithTheDescriptorLimitAndEnvironmentTheLauncherWasGiven) {
    const start_tokens::Given tokens;
    const QString limits = home + "/browser-limits.txt";
    const QString environment = home + "/browser-environment.json";
    qputenv("STAND_IN_LIMITS_RECORD", limits.toUtf8());
    qputenv("STAND_IN_RECORD", environment.toUtf8());
    qputenv("BROWSER", STAND_IN_PROGRAM);
    qputenv("ZORVAN_TEST_GIVEN", "given to the launcher");
    const std::string given = giveRaisableDescriptorLimit();
    const StartupRun run =
        start({}, {"wait LoginView", "click joinNow", "hold " + limits, "hold " + environment}, home);
    for (const char* name : {"BROWSER", "STAND_IN_LIMITS_RECORD", "STAND_IN_RECORD", "ZORVAN_TEST_GIVEN"}) {
        qunsetenv(name);
    }
    ASSERT_EQ(run.exitCode, 0) << run.log.join('\n').toStdString();
    EXPECT_EQ(test_env::readFile(limits).toStdString(), given);
    const QJsonObject browser = QJsonDocument::fromJson(test_env::readFile(environment)).object();
    EXPECT_EQ(browser.value("ZORVAN_TEST_GIVEN").toString(), "given to the launcher");
    EXPECT_EQ(start_tokens::foundIn(browser), "");
    for (const QString& name : browser.keys()) {
        EXPECT_FALSE(name.startsWith("ZORVAN_START") || name.startsWith("ZORVAN_WEBENGINE") ||
                     name == "QTWEBENGINEPROCESS_PATH" || name == "QT_XCB_GL_INTEGRATION")
            << name.toStdString();
    }
}

// Without xdg-open on the PATH a link opens with Qt's own choice of opener (the user's BROWSER
// here), which inherits the launcher's own environment: the tokens of the desktop's start have
// left it at the program's entry.
TEST_F(WaylandStartupTest, WithoutXdgOpenTheBrowserQtChoosesGetsNoneOfTheStartsTokens) {
    const QString environment = home + "/browser-environment.json";
    const QString withoutOpener = test_env::freshDir("path-without-opener");
    adjustEnvironment = [&](QProcessEnvironment& launcher) {
        start_tokens::addTo(launcher);
        launcher.insert("PATH", withoutOpener);
        launcher.insert("BROWSER", STAND_IN_PROGRAM);
        launcher.insert("STAND_IN_RECORD", environment);
    };
    const StartupRun run = start({}, {"wait LoginView", "click joinNow", "hold " + environment}, home);
    ASSERT_EQ(run.exitCode, 0) << run.log.join('\n').toStdString();
    const QJsonObject browser = QJsonDocument::fromJson(test_env::readFile(environment)).object();
    EXPECT_EQ(start_tokens::foundIn(browser), "");
}

} // namespace
