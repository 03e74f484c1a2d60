#include "devserver/analytics/analytics_collector.h"
#include "tests/support/test_env.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <functional>
#include <gtest/gtest.h>

namespace {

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

    void writeSignedConfiguration(const QString& environment) {
        const QJsonObject configuration{{"environment", environment},
                                        {"configuration", QJsonObject{{"kestrane.endpoint", "127.0.0.1"},
                                                                      {"kestrane.port", "50443"},
                                                                      {"wemble.endpoint", "127.0.0.1"},
                                                                      {"wemble.port", "50444"}}}};
        test_env::writeFile(bundle + "/unsigned.json", QJsonDocument(configuration).toJson());
        ASSERT_EQ(QProcess::execute(WARDLE_SIGN, {"sign", WARDLE_DEV_PRIVATE_KEY, bundle + "/unsigned.json",
                                                  bundle + "/wardle.json"}),
                  0);
    }

    // `prepare` may leave files in the fresh home before the launcher starts.
    StartupRun start(const std::function<void(const QString& supportFolder)>& prepare = {}) {
        const QString home = test_env::freshDir("home");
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
        environment.insert("QT_QPA_PLATFORM", "offscreen");

        QProcess harness;
        harness.setProcessEnvironment(environment);
        harness.setProcessChannelMode(QProcess::ForwardedChannels);
        harness.start(bundle + "/startup_harness",
                      {ENGINE_ASSETS, APP_MODULE, home + "/report.json", home + "/screenshot.png"});
        const QDeadlineTimer deadline(60000);
        while (harness.state() != QProcess::NotRunning && !deadline.hasExpired()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        }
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

    QStringList eventNames() {
        QDeadlineTimer settle(2000);
        while (collector.hits().size() < 3 && !settle.hasExpired()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        }
        QStringList names;
        for (const auto& hit : collector.hits()) {
            names.append(hit.parameter("en").value_or(""));
        }
        return names;
    }

    AnalyticsCollector collector;
    QString bundle;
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
    const QColor page = run.screenshot.pixelColor(300, 300);
    EXPECT_EQ(page.rgb(), QColor(0x19, 0x1B, 0x1D).rgb());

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
    QStringList events;
    QDeadlineTimer settle(5000);
    while (!events.contains("crashed") && !settle.hasExpired()) {
        events = eventNames();
    }
    EXPECT_EQ(events.count("crashed"), 1);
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

} // namespace
