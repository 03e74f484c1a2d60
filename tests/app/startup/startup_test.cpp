#include "tests/app/startup/startup_fixture.h"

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

using namespace startup_fixture;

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
