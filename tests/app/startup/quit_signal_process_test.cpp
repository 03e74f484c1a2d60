#include "tests/app/startup/startup_fixture.h"

#include <csignal>

// The launcher program itself, signed in from a remembered session, asked by the system to quit.
namespace {

using namespace startup_test;

const QString kUserFolder = QStringLiteral("/.local/share/Zorvan/Zorvan/vesprin_dev-user");

class QuitSignalTest : public StartupTest, public ::testing::WithParamInterface<int> {
protected:
    void SetUp() override {
        StartupTest::SetUp();
        ASSERT_NE(server.gatewayPort, 0) << "the development server did not start";
        writeSignedConfiguration("integration", "localhost", server.gatewayPort, server.chatPort);
    }

    // A bundle laid out as shipped: the program copied, so that it finds the libraries and data
    // linked beside it, and the deployment files of this test.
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

    static QStringList locksIn(const QString& folder) {
        return QDir(folder).entryList({"*.lock"}, QDir::Files | QDir::Hidden);
    }

    DevelopmentServer server;
};

// The launcher quits as a closed window makes it: with status 0 and its boxes closed.
TEST_P(QuitSignalTest, QuitsAsClosingTheWindowDoes) {
    const QString home = test_env::freshDir("home");
    const StartupRun signedIn =
        start({},
              {"wait LoginView", "type 0 developer@localhost", "type 1 zorvan-dev-password", "click CheckBox",
               "click SubmitButton", "wait MainView"},
              home);
    ASSERT_EQ(signedIn.exitCode, 0) << signedIn.log.join('\n').toStdString();

    const QString support = home + "/.local/share/Zorvan/Zorvan";
    QFile::remove(support + "/log.txt");
    QProcess launcher;
    launcher.setProcessEnvironment(environmentIn(home));
    launcher.setProcessChannelMode(QProcess::ForwardedChannels);
    const QString program = launcherBundle() + "/vesprin";
    launcher.setWorkingDirectory(QFileInfo(program).absolutePath());
    launcher.start(program, {});
    ASSERT_TRUE(test_wait::until(
        [&] {
            return launcher.state() == QProcess::NotRunning ||
                   (test_env::readFile(support + "/log.txt").contains("init wemble finished") &&
                    !locksIn(home + kUserFolder).isEmpty());
        },
        kHarnessLimit));
    ASSERT_EQ(launcher.state(), QProcess::Running) << test_env::readFile(support + "/log.txt").toStdString();

    ASSERT_EQ(::kill(static_cast<pid_t>(launcher.processId()), GetParam()), 0);
    ASSERT_TRUE(launcher.waitForFinished(test_wait::scaledMs(std::chrono::milliseconds(20000))));
    EXPECT_EQ(launcher.exitStatus(), QProcess::NormalExit) << "ended by the signal itself";
    EXPECT_EQ(launcher.exitCode(), 0);
    EXPECT_EQ(locksIn(home + kUserFolder).join(u' ').toStdString(), "") << "the chat boxes were left open";
    EXPECT_EQ(locksIn(support).join(u' ').toStdString(), "") << "the shared boxes were left open";
}

INSTANTIATE_TEST_SUITE_P(Signals, QuitSignalTest, ::testing::Values(SIGTERM, SIGINT, SIGHUP),
                         [](const ::testing::TestParamInfo<int>& tested) {
                             return std::string(sigabbrev_np(tested.param));
                         });

} // namespace
