#include "tests/app/startup/startup_fixture.h"

#include <QThread>
#include <csignal>

// The launcher program itself, signed in from a remembered session, asked by the system to quit.
namespace {

using namespace startup_test;

const QString kUserFolder = QStringLiteral("/.local/share/Zorvan/Zorvan/vesprin_dev-user");
// Only guards against a quit that hangs; how soon the launcher ends is the start-up benchmark's.
constexpr std::chrono::milliseconds kQuitLimit{20000};

class QuitSignalTest : public ServedStartupTest {
protected:
    // Starts the launcher program of a launcherBundle() with `environment`.
    void startLauncherWith(QProcess& launcher, const QProcessEnvironment& environment) const {
        launcher.setProcessEnvironment(environment);
        launcher.setProcessChannelMode(QProcess::ForwardedChannels);
        const QString program = launcherBundle() + "/vesprin";
        launcher.setWorkingDirectory(QFileInfo(program).absolutePath());
        launcher.start(program, {});
    }

    // Starts the launcher program in `home`, waits until `ready` holds, then sends `signal`.
    void signalWhenReady(QProcess& launcher, const QString& home, const std::function<bool()>& ready,
                         int signal) {
        signalWhenReady(launcher, launcherEnvironment(home), ready, signal, std::chrono::milliseconds(0));
    }

    // The same with `environment`, `after` the moment `ready` holds.
    void signalWhenReady(QProcess& launcher, const QProcessEnvironment& environment,
                         const std::function<bool()>& ready, int signal, std::chrono::milliseconds after) {
        startLauncherWith(launcher, environment);
        ASSERT_TRUE(test_wait::until([&] { return launcher.state() == QProcess::NotRunning || ready(); },
                                     kHarnessLimit));
        ASSERT_EQ(launcher.state(), QProcess::Running);
        QThread::msleep(static_cast<unsigned long>(after.count()));
        ASSERT_EQ(::kill(static_cast<pid_t>(launcher.processId()), signal), 0);
        ASSERT_TRUE(launcher.waitForFinished(test_wait::scaledMs(kQuitLimit)));
    }

    static QStringList locksIn(const QString& folder) {
        return QDir(folder).entryList({"*.lock"}, QDir::Files | QDir::Hidden);
    }
};

class QuitSignalInSession : public QuitSignalTest, public ::testing::WithParamInterface<int> {};

// The launcher quits as a closed window makes it: with status 0 and its boxes closed.
TEST_P(QuitSignalInSession, QuitsAsClosingTheWindowDoes) {
    const QString home = test_env::freshDir("home");
    const StartupRun signedIn = start({}, kSignInSteps, home);
    ASSERT_EQ(signedIn.exitCode, 0) << signedIn.log.join('\n').toStdString();

    const QString support = home + "/.local/share/Zorvan/Zorvan";
    QFile::remove(support + "/log.txt");
    QProcess launcher;
    signalWhenReady(
        launcher, home,
        [&] {
            return test_env::readFile(support + "/log.txt").contains("init wemble finished") &&
                   !locksIn(home + kUserFolder).isEmpty();
        },
        GetParam());
    ASSERT_FALSE(HasFatalFailure()) << test_env::readFile(support + "/log.txt").toStdString();
    EXPECT_EQ(launcher.exitStatus(), QProcess::NormalExit) << "ended by the signal itself";
    EXPECT_EQ(launcher.exitCode(), 0);
    EXPECT_EQ(locksIn(home + kUserFolder).join(u' ').toStdString(), "") << "the chat boxes were left open";
    EXPECT_EQ(locksIn(support).join(u' ').toStdString(), "") << "the shared boxes were left open";
}

// A request that comes while the window is still hidden, before anyone signed in, quits too.
TEST_F(QuitSignalTest, QuitsBeforeTheWindowIsShown) {
    const QString home = test_env::freshDir("home");
    const QString log = home + "/.local/share/Zorvan/Zorvan/log.txt";
    QProcess launcher;
    signalWhenReady(
        launcher, home, [&] { return test_env::readFile(log).contains("uvk has been initialized."); },
        SIGTERM);
    ASSERT_FALSE(HasFatalFailure()) << test_env::readFile(log).toStdString();
    EXPECT_EQ(launcher.exitStatus(), QProcess::NormalExit) << "ended by the signal itself";
    EXPECT_EQ(launcher.exitCode(), 0);
}

// The chat service takes its time over the channels, so the first sync of the user's chat cache
// is under way for a while.
class QuitSignalInFirstSync : public QuitSignalTest {
protected:
    DevelopmentServer slowChannels{DEVSERVER_SCENARIO, {"--chat-delay", "getChannels=3000"}};

    void SetUp() override {
        QuitSignalTest::SetUp();
        ASSERT_NE(slowChannels.gatewayPort, 0) << "the development server did not start";
        writeSignedConfiguration("integration", "localhost", slowChannels.gatewayPort, slowChannels.chatPort);
    }
};

// A request during the first sync ends the launcher soon, with status 0; the next start syncs in
// full again.
TEST_F(QuitSignalInFirstSync, QuitsSoonAndTheNextStartSyncsAgain) {
    const QString home = test_env::freshDir("home");
    const StartupRun signedIn = start({}, kSignInSteps, home);
    ASSERT_EQ(signedIn.exitCode, 0) << signedIn.log.join('\n').toStdString();
    // A lost data folder is filled again by a first sync.
    const QString userFolder = home + kUserFolder;
    ASSERT_TRUE(QDir(userFolder).removeRecursively());

    const QString log = home + "/.local/share/Zorvan/Zorvan/log.txt";
    QFile::remove(log);
    QProcess launcher;
    signalWhenReady(
        launcher, home, [&] { return test_env::readFile(log).contains("init wemble finished"); }, SIGTERM);
    ASSERT_FALSE(HasFatalFailure()) << test_env::readFile(log).toStdString();
    EXPECT_EQ(launcher.exitStatus(), QProcess::NormalExit) << "ended by the signal itself";
    EXPECT_EQ(launcher.exitCode(), 0);
    EXPECT_TRUE(QFile::exists(userFolder + "/first-sync.pending")) << "the first sync ended before the quit";
    EXPECT_EQ(locksIn(userFolder).join(u' ').toStdString(), "") << "the chat boxes were left open";

    // The next start ends once its first sync has.
    whileRunning = [&](qint64) {
        if (!QFile::exists(userFolder + "/first-sync.pending")) {
            test_env::writeFile(home + "/synced", {});
        }
    };
    const StartupRun next = start({}, {"wait MainView", "hold " + home + "/synced"}, home);
    ASSERT_EQ(next.exitCode, 0) << next.log.join('\n').toStdString();
    EXPECT_FALSE(QFile::exists(userFolder + "/first-sync.pending"));
}

// Nothing of the chat's or the gateway's connections is left for the process's exit to tear
// down: gRPC's threads may still be ending under whatever goes then, which can end a quit by a
// crash (one a second into the first sync once ended by SIGSEGV).
TEST_F(QuitSignalInFirstSync, LeavesNoConnectionForTheExitToTearDown) {
    const QString home = test_env::freshDir("home");
    const StartupRun signedIn = start({}, kSignInSteps, home);
    ASSERT_EQ(signedIn.exitCode, 0) << signedIn.log.join('\n').toStdString();
    ASSERT_TRUE(QDir(home + kUserFolder).removeRecursively());

    const QString log = home + "/.local/share/Zorvan/Zorvan/log.txt";
    QFile::remove(log);
    const QString trace = home + "/exit-teardown.txt";
    QProcessEnvironment environment = launcherEnvironment(home);
    environment.insert("LD_PRELOAD", EXIT_TEARDOWN_SHIM);
    environment.insert("ZORVAN_EXIT_TEARDOWN_TRACE", trace);
    environment.insert("ASAN_OPTIONS", environment.value("ASAN_OPTIONS") + ":verify_asan_link_order=0");
    QProcess launcher;
    // A second into the first sync, where that quit crashed.
    signalWhenReady(
        launcher, environment, [&] { return test_env::readFile(log).contains("init wemble finished"); },
        SIGHUP, std::chrono::milliseconds(1000));
    ASSERT_FALSE(HasFatalFailure()) << test_env::readFile(log).toStdString();
    EXPECT_EQ(launcher.exitStatus(), QProcess::NormalExit) << "ended by a signal";
    EXPECT_EQ(launcher.exitCode(), 0);
    EXPECT_TRUE(QFile::exists(home + kUserFolder + "/first-sync.pending"))
        << "the first sync ended before the quit";
    EXPECT_EQ(test_env::readFile(trace).toStdString(), "") << "freed once the exit had begun";
}

struct EarlyQuit {
    int signal;
    std::chrono::milliseconds after;
};

class QuitSignalEarly : public QuitSignalTest, public ::testing::WithParamInterface<EarlyQuit> {};

// A request in the first moments of a start, while the program makes its application object and
// loads the application, quits as one that came later does. The moments count from the
// single-instance lock, the launcher's first step: before it, while the system still loads the
// program's libraries, no program can take a signal.
TEST_P(QuitSignalEarly, QuitsWithStatusZero) {
    const QString home = test_env::freshDir("home");
    const QString lock = home + "/runtime/zorvan/vesprin.lock";
    QProcess launcher;
    startLauncherIn(launcher, home);
    ASSERT_TRUE(launcher.waitForStarted());
    QElapsedTimer waiting;
    waiting.start();
    // Polled closely: the moment is what this test is about.
    while (!QFile::exists(lock) && launcher.state() == QProcess::Running &&
           waiting.elapsed() < test_wait::scaledMs(kQuitLimit)) {
        QThread::usleep(500);
    }
    ASSERT_TRUE(QFile::exists(lock));
    QThread::msleep(static_cast<unsigned long>(GetParam().after.count()));
    ASSERT_EQ(::kill(static_cast<pid_t>(launcher.processId()), GetParam().signal), 0);
    ASSERT_TRUE(launcher.waitForFinished(test_wait::scaledMs(kQuitLimit)));
    EXPECT_EQ(launcher.exitStatus(), QProcess::NormalExit) << "ended by the signal itself";
    EXPECT_EQ(launcher.exitCode(), 0);
}

class QuitSignalWhileLoading : public QuitSignalTest, public ::testing::WithParamInterface<int> {};

// A request while the system still loads the launcher's libraries, the first moments of every
// start, quits too. The loader's trace (slowed by its own writing) tells when it is at work on
// Qt's core library.
TEST_P(QuitSignalWhileLoading, QuitsWithStatusZero) {
    const QString home = test_env::freshDir("home");
    const QString trace = home + "/loader";
    QProcessEnvironment environment = launcherEnvironment(home);
    environment.insert("LD_DEBUG", "files,bindings");
    environment.insert("LD_DEBUG_OUTPUT", trace);
    QProcess launcher;
    startLauncherWith(launcher, environment);
    ASSERT_TRUE(launcher.waitForStarted());
    const QString traceOfLauncher = trace + "." + QString::number(launcher.processId());
    QElapsedTimer waiting;
    waiting.start();
    // Polled closely: the moment is what this test is about.
    while (!test_env::readFile(traceOfLauncher).contains("file=libQt6Core.so.6") &&
           launcher.state() == QProcess::Running && waiting.elapsed() < test_wait::scaledMs(kQuitLimit)) {
        QThread::usleep(200);
    }
    ASSERT_EQ(launcher.state(), QProcess::Running);
    ASSERT_EQ(::kill(static_cast<pid_t>(launcher.processId()), GetParam()), 0);
    ASSERT_TRUE(launcher.waitForFinished(test_wait::scaledMs(kQuitLimit)));
    EXPECT_EQ(launcher.exitStatus(), QProcess::NormalExit) << "ended by the signal itself";
    EXPECT_EQ(launcher.exitCode(), 0);
}

// A second request of another kind during the quit ends the process at once, as a second of the
// same kind does.
TEST_F(QuitSignalTest, ASecondRequestOfAnotherKindEndsTheProcessAtOnce) {
    const QString home = test_env::freshDir("home");
    const QString log = home + "/.local/share/Zorvan/Zorvan/log.txt";
    QProcess launcher;
    startLauncherIn(launcher, home);
    ASSERT_TRUE(test_wait::until(
        [&] {
            return launcher.state() == QProcess::NotRunning ||
                   test_env::readFile(log).contains("Zorvan window initialize succeed");
        },
        kHarnessLimit));
    ASSERT_EQ(launcher.state(), QProcess::Running);
    const auto pid = static_cast<pid_t>(launcher.processId());
    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    ASSERT_EQ(::kill(pid, SIGINT), 0);
    ASSERT_TRUE(launcher.waitForFinished(test_wait::scaledMs(kQuitLimit)));
    EXPECT_EQ(launcher.exitStatus(), QProcess::CrashExit) << "exit code " << launcher.exitCode();
}

INSTANTIATE_TEST_SUITE_P(Moments, QuitSignalEarly,
                         ::testing::Values(EarlyQuit{SIGTERM, std::chrono::milliseconds(0)},
                                           EarlyQuit{SIGHUP, std::chrono::milliseconds(0)},
                                           EarlyQuit{SIGTERM, std::chrono::milliseconds(50)},
                                           EarlyQuit{SIGHUP, std::chrono::milliseconds(50)},
                                           EarlyQuit{SIGTERM, std::chrono::milliseconds(200)},
                                           EarlyQuit{SIGHUP, std::chrono::milliseconds(200)}),
                         [](const ::testing::TestParamInfo<EarlyQuit>& tested) {
                             return std::string(sigabbrev_np(tested.param.signal)) + "After" +
                                    std::to_string(tested.param.after.count()) + "msOfTheLock";
                         });

INSTANTIATE_TEST_SUITE_P(Signals, QuitSignalWhileLoading, ::testing::Values(SIGTERM, SIGHUP),
                         [](const ::testing::TestParamInfo<int>& tested) {
                             return std::string(sigabbrev_np(tested.param));
                         });

INSTANTIATE_TEST_SUITE_P(Signals, QuitSignalInSession, ::testing::Values(SIGTERM, SIGINT, SIGHUP),
                         [](const ::testing::TestParamInfo<int>& tested) {
                             return std::string(sigabbrev_np(tested.param));
                         });

} // namespace
