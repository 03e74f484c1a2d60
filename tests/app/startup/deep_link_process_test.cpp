/*
 * Checks that a second launcher process started with a link passes it to the one already running
 * and exits. The fixture builds a runnable folder with signed settings and a private home, then
 * starts launchers that share both. That shared home is how the processes meet, and its log file
 * is the test's main view of what they did. The first launcher must have logged that its deep
 * links are ready before the second starts.
 */
#include "devserver/analytics/analytics_collector.h"
#include "tests/support/test_env.h"
#include "tests/support/wait_until.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTest>
#include <gtest/gtest.h>
#include <memory>

// The shipped launcher in a bundle folder of its own: the real runner and application module,
// a second runner process handing over a deep link.
namespace {

// The whole launcher starts, web engine included, on a machine that may be loaded.
constexpr std::chrono::milliseconds kStartLimit{60000};

class DeepLinkProcessTest : public ::testing::Test {
protected:
    void SetUp() override {
        bundle = test_env::freshDir("vesprin-bundle");
        // Copied, so the program's folder is this one; everything else is linked.
        ASSERT_TRUE(QFile::copy(BUNDLE_DIR "/vesprin", bundle + "/vesprin"));
        // The copy takes over the source's permissions, so they are set here to let the owner run
        // it whatever the build folder has.
        QFile::setPermissions(bundle + "/vesprin", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        for (const char* name : {"libvesprin.so", "libzorvan_engine.so", "libuvk.so", "libwardle.so",
                                 "libpanelweb_plugin.so", "data"}) {
            ASSERT_TRUE(QFile::link(QString(BUNDLE_DIR "/") + name, bundle + "/" + name)) << name;
        }
        test_env::writeFile(
            bundle + "/settings.json",
            QJsonDocument(QJsonObject{{"analytics.collector", collector.baseUrl()}}).toJson());
        const QJsonObject configuration{{"environment", "integration"},
                                        {"configuration", QJsonObject{{"kestrane.endpoint", "127.0.0.1"},
                                                                      {"kestrane.port", "1"},
                                                                      {"wemble.endpoint", "127.0.0.1"},
                                                                      {"wemble.port", "1"}}}};
        test_env::writeFile(bundle + "/unsigned.json", QJsonDocument(configuration).toJson());
        // The launcher's configuration is the signed output, so a signing tool that exits with
        // anything but 0 ends the set-up before a launcher starts.
        ASSERT_EQ(QProcess::execute(WARDLE_SIGN, {"sign", WARDLE_DEV_PRIVATE_KEY, bundle + "/unsigned.json",
                                                  bundle + "/wardle.json"}),
                  0);

        home = test_env::freshDir("vesprin-home");
        QDir().mkpath(home + "/runtime");
        // Owner-only access (0700) is what the XDG specification asks of a runtime folder.
        QFile::setPermissions(home + "/runtime", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        environment = QProcessEnvironment::systemEnvironment();
        environment.insert("HOME", home);
        // Set besides HOME because inherited XDG variables would win over it and lead the launcher
        // to the real user's folders.
        environment.insert("XDG_CONFIG_HOME", home + "/.config");
        environment.insert("XDG_DATA_HOME", home + "/.local/share");
        environment.insert("XDG_CACHE_HOME", home + "/.cache");
        environment.insert("XDG_RUNTIME_DIR", home + "/runtime");
        environment.insert("QT_QPA_PLATFORM", "offscreen");
    }

    // Also runs after a failed assertion, and ends the first launcher, which the test leaves
    // running.
    void TearDown() override {
        for (const auto& process : processes) {
            if (process->state() != QProcess::NotRunning) {
                process->kill();
                process->waitForFinished();
            }
        }
    }

    // The reference stays valid when a later launch grows the vector, since the vector holds
    // pointers and the process itself does not move.
    QProcess& launch(const QStringList& arguments) {
        processes.push_back(std::make_unique<QProcess>());
        QProcess& process = *processes.back();
        process.setProcessEnvironment(environment);
        process.setProcessChannelMode(QProcess::ForwardedChannels);
        process.start(bundle + "/vesprin", arguments);
        return process;
    }

    QString log() const {
        return QString::fromUtf8(test_env::readFile(home + "/.local/share/Zorvan/Zorvan/log.txt"));
    }

    // Searches the whole log from its start, so the text must be one that no earlier step has
    // written.
    bool waitForLog(const QString& text) const {
        return test_wait::until([&] { return log().contains(text); }, kStartLimit);
    }

    AnalyticsCollector collector;
    QString bundle;
    QString home;
    QProcessEnvironment environment;
    std::vector<std::unique_ptr<QProcess>> processes;
};

TEST_F(DeepLinkProcessTest, ALinkHandedOverWhileNobodyIsSignedInIsOnlyLogged) {
    QProcess& first = launch({});
    ASSERT_TRUE(waitForLog("Deep link been initialized.")) << log().toStdString();

    QProcess& second = launch({"zorvan://vesprin/draft/draft-1"});
    ASSERT_TRUE(second.waitForFinished(test_wait::scaledMs(kStartLimit)));
    EXPECT_EQ(second.exitCode(), 0) << "the running launcher took the link";
    ASSERT_TRUE(waitForLog("zorvan://vesprin/draft/draft-1")) << log().toStdString();

    EXPECT_EQ(first.state(), QProcess::Running);
    // Checked only after the link is in the log; before that, the absence of this text would prove
    // nothing.
    EXPECT_FALSE(log().contains("deep link ignored"));
}

} // namespace
