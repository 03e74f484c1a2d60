#include "runner/single_instance.h"
#include "tests/runner/activation_relay.h"
#include "tests/runner/app_icon_probe.h"
#include "tests/runner/x11_stack.h"
#include "tests/support/headless_weston.h"
#include "tests/support/loop_disk.h"
#include "tests/support/process_limits.h"
#include "tests/support/start_tokens.h"
#include "tests/support/test_env.h"
#include "tests/support/wait_until.h"
#include "updater/gate_hold.h"
#include "updater/start_gate.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QMultiHash>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QThread>
#include <algorithm>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

// Real vesprin processes of a test bundle whose application module records the deep links it
// receives (tests/runner/test_app_module.cpp).
namespace {

// A loaded machine may take a while to start the web engine and its renderer.
constexpr std::chrono::milliseconds kPageLimit{90000};
const QString kCloseLink = QStringLiteral("zorvan://test/close");

class VesprinProcess : public ::testing::Test {
protected:
    void SetUp() override {
        runtimeFolder = test_env::freshDir("runtime");
        QFile::setPermissions(runtimeFolder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        recordFile = test_env::freshDir("record") + "/answers.txt";
        environment = QProcessEnvironment::systemEnvironment();
        environment.insert("XDG_RUNTIME_DIR", runtimeFolder);
        environment.insert("VESPRIN_TEST_APP_RECORD", recordFile);
    }

    void TearDown() override {
        for (const auto& process : processes) {
            if (process->state() != QProcess::NotRunning) {
                process->kill();
                process->waitForFinished();
            }
        }
    }

    // `vesprin` with the arguments, run through the wrapper's command when one is given.
    QProcess& launch(const QStringList& arguments,
                     QProcess::ProcessChannelMode channels = QProcess::ForwardedChannels,
                     const QStringList& wrapper = {}) {
        processes.push_back(std::make_unique<QProcess>());
        QProcess& process = *processes.back();
        const QStringList command = wrapper + QStringList{QStringLiteral(VESPRIN_TEST_PROGRAM)} + arguments;
        process.setProgram(command.first());
        process.setArguments(command.mid(1));
        if (descriptorLimits) {
            process.setChildProcessModifier(
                [limits = *descriptorLimits] { setrlimit(RLIMIT_NOFILE, &limits); });
        }
        process.setProcessEnvironment(environment);
        process.setProcessChannelMode(channels);
        process.start();
        return process;
    }

    // The exit code, or -1 when the process crashed or did not end in time.
    static int exitCodeOf(QProcess& process) {
        const bool ended =
            process.state() == QProcess::NotRunning || process.waitForFinished(test_wait::scaledMs());
        if (!ended || process.exitStatus() != QProcess::NormalExit) {
            return -1;
        }
        return process.exitCode();
    }

    int runToEnd(const QStringList& arguments) { return exitCodeOf(launch(arguments)); }

    // A first instance whose application has shown its window and holds a listen.
    QProcess& startFirstInstance(const QStringList& arguments = {},
                                 QProcess::ProcessChannelMode channels = QProcess::ForwardedChannels) {
        QProcess& process = launch(arguments, channels);
        EXPECT_TRUE(waitForRecord("shown"));
        return process;
    }

    QStringList records() const {
        QFile file(recordFile);
        if (!file.open(QIODevice::ReadOnly)) {
            return {};
        }
        return QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
    }

    bool waitForRecord(const QString& line, std::chrono::milliseconds limit = test_wait::kLimit) const {
        return test_wait::until([&] { return records().contains(line); }, limit);
    }

    void clickLinksWhileTheUpdaterWorks(const QString& data);

    // The real updater at work on an empty script for the launcher at launcherPath, held for three
    // seconds before it writes its journal, with the gate taken; it starts that launcher again
    // with the link "zorvan://vesprin/game/first". The application-support folder below data.
    QString holdUpdater(QProcess& updater, const QString& data, const QString& launcherPath) {
        const QString support = data + "/Zorvan/Zorvan";
        EXPECT_TRUE(QDir().mkpath(support));
        test_env::writeFile(support + "/update_script.lua", "");
        environment.insert("XDG_DATA_HOME", data);
        const QString held = support + "/held";
        QProcessEnvironment holding = environment;
        holding.insert("LD_PRELOAD", ZORVAN_FILE_STEP_SHIM);
        holding.insert("ASAN_OPTIONS", holding.value("ASAN_OPTIONS") + ":verify_asan_link_order=0");
        holding.insert("ZORVAN_SHIM_HOLD_BEFORE", "update_journal");
        holding.insert("ZORVAN_SHIM_HOLD_MS", "3000");
        holding.insert("ZORVAN_SHIM_HELD", held);
        holding.insert("ZORVAN_UPDATER_PAUSE_MS", "0");
        holding.insert("ZORVAN_UPDATER_LINK", "zorvan://vesprin/game/first");
        updater.setProcessEnvironment(holding);
        // The launcher it starts writes to the same standard error, which outlives the updater.
        updater.setProcessChannelMode(QProcess::ForwardedChannels);
        updater.start(ZORVAN_UPDATER_PROGRAM, {"false", "0", support + "/update_script.lua", launcherPath});
        EXPECT_TRUE(test_wait::until([&] { return QFile::exists(held); }));
        return support;
    }

    // A start that waits at the gate, as it says on its standard error.
    QProcess& launchWaiting(const QStringList& arguments, const QStringList& wrapper = {}) {
        QProcess& start = launch(arguments, QProcess::SeparateChannels, wrapper);
        QByteArray said;
        EXPECT_TRUE(test_wait::until([&] {
            said += start.readAllStandardError();
            return said.contains(
                "vesprin: the updater is at work on the launcher: this start waits for it\n");
        })) << said.toStdString();
        return start;
    }

    QString runtimeFolder;
    QString recordFile;
    QProcessEnvironment environment;
    // The soft and hard limit on descriptors the processes start under.
    std::optional<rlimit> descriptorLimits;
    std::vector<std::unique_ptr<QProcess>> processes;
};

// The files mapped into the process.
QByteArray mapsOf(qint64 pid) {
    QFile maps(QStringLiteral("/proc/%1/maps").arg(pid));
    return maps.open(QIODevice::ReadOnly) ? maps.readAll() : QByteArray();
}

// Every process's id and parent's id, and its command name (in parentheses, as the system shows it).
struct ProcessEntry {
    qint64 pid = 0;
    qint64 parent = 0;
    QString name;
};

QList<ProcessEntry> processTable() {
    QList<ProcessEntry> table;
    for (const QString& entry : QDir("/proc").entryList(QDir::Dirs)) {
        QFile stat("/proc/" + entry + "/stat");
        if (!stat.open(QIODevice::ReadOnly)) {
            continue;
        }
        // The fields after the command name, which is in parentheses and may hold spaces.
        const QByteArray text = stat.readAll();
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 1) {
            table.append({entry.toLongLong(), fields[1].toLongLong(),
                          QString::fromLatin1(text.left(text.lastIndexOf(')') + 1))});
        }
    }
    return table;
}

// The processes whose parent is the process.
QStringList childrenOf(qint64 pid) {
    QStringList children;
    for (const ProcessEntry& entry : processTable()) {
        if (entry.parent == pid) {
            children.append(entry.name);
        }
    }
    return children;
}

// The ids of the process's children, their children and so on.
QList<qint64> descendantsOf(qint64 pid) {
    QMultiHash<qint64, qint64> children;
    for (const ProcessEntry& entry : processTable()) {
        children.insert(entry.parent, entry.pid);
    }
    QList<qint64> found = children.values(pid);
    for (qsizetype next = 0; next < found.size(); ++next) {
        found += children.values(found[next]);
    }
    return found;
}

} // namespace

TEST_F(VesprinProcess, WebEngineStartsWithTheFirstWebViewAndNotWithTheProcess) {
    QProcess& first = startFirstInstance();
    const qint64 pid = first.processId();
    const QByteArray engineLibrary = "libQt6WebEngineCore";
    EXPECT_FALSE(mapsOf(pid).contains(engineLibrary)) << "the web engine is loaded at start";
    EXPECT_FALSE(mapsOf(pid).contains("libpanelweb_webengine"));
    EXPECT_EQ(childrenOf(pid), QStringList()) << "a helper process runs before any web view";

    EXPECT_EQ(runToEnd({"zorvan://test/web-view"}), 0);
    ASSERT_TRUE(waitForRecord("painted", kPageLimit)) << records().join(" | ").toStdString();
    EXPECT_TRUE(mapsOf(pid).contains(engineLibrary));
    EXPECT_FALSE(childrenOf(pid).isEmpty()) << "the web engine runs its renderer in a helper";

    EXPECT_EQ(runToEnd({kCloseLink}), 0);
    EXPECT_EQ(exitCodeOf(first), 0);
}

// The launcher was given a soft descriptor limit of 1,024 (or less, under a lower hard limit) and
// raised it: the web engine's helper processes run under the limit it was given again. A start
// limit named in the environment the launcher was given (by whatever started it) counts for
// nothing. The desktop's tokens of the launcher's start were for its window alone: no helper
// inherits them.
TEST_F(VesprinProcess, TheWebEnginesHelpersRunUnderTheDescriptorLimitTheLauncherWasGivenWithoutItsTokens) {
    // Within the hard limit the tests run under (a plain `ulimit -n 1024` sets it as low), which a
    // process without the right to raise it cannot leave.
    rlimit current{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &current), 0);
    const rlim_t hard = std::min<rlim_t>(current.rlim_max, 20000);
    const rlim_t given = std::min<rlim_t>(1024, hard / 4);
    descriptorLimits = rlimit{given, hard};
    environment.insert("VESPRIN_TEST_APP_RAISE_LIMIT", "1");
    environment.insert("ZORVAN_START_DESCRIPTOR_LIMIT", "4096");
    start_tokens::addTo(environment);
    QProcess& first = startFirstInstance();
    EXPECT_EQ(runToEnd({"zorvan://test/web-view"}), 0);
    ASSERT_TRUE(waitForRecord("painted", kPageLimit)) << records().join(" | ").toStdString();

    const QList<qint64> helpers = descendantsOf(first.processId());
    ASSERT_FALSE(helpers.isEmpty());
    EXPECT_EQ(test_env::softDescriptorLimitOf(first.processId()),
              static_cast<qint64>(std::min<rlim_t>(8192, hard)));
    for (const qint64 helper : helpers) {
        const QString program = QFileInfo(QStringLiteral("/proc/%1/exe").arg(helper)).symLinkTarget();
        EXPECT_EQ(test_env::softDescriptorLimitOf(helper), static_cast<qint64>(given))
            << program.toStdString();
        EXPECT_EQ(QFileInfo(program).fileName(), "QtWebEngineProcess");
        EXPECT_EQ(start_tokens::foundInProcess(helper), "") << program.toStdString();
    }

    EXPECT_EQ(runToEnd({kCloseLink}), 0);
    EXPECT_EQ(exitCodeOf(first), 0);
}

// The desktop's tokens of the launcher's start (both, on X11) are gone from its environment before
// anything of it can start a program: web engine helpers started before the window shows get none
// either.
TEST_F(VesprinProcess, WebEngineHelpersStartedBeforeTheWindowShowsGetNoneOfTheStartsTokens) {
    test_env::inOwnX11Process([this] {
        environment.insert("VESPRIN_TEST_APP_WEB_VIEW_AT_START", "1");
        start_tokens::addTo(environment);
        QProcess& first = launch({});
        ASSERT_TRUE(waitForRecord("painted", kPageLimit)) << records().join(" | ").toStdString();

        const QList<qint64> helpers = descendantsOf(first.processId());
        ASSERT_FALSE(helpers.isEmpty());
        for (const qint64 helper : helpers) {
            EXPECT_EQ(start_tokens::foundInProcess(helper), "")
                << QFileInfo(QStringLiteral("/proc/%1/exe").arg(helper)).symLinkTarget().toStdString();
        }

        EXPECT_EQ(runToEnd({kCloseLink}), 0);
        EXPECT_EQ(exitCodeOf(first), 0);
    });
}

// As on X11, the web engine starts on Wayland without a GL stack (pages are drawn in software),
// and the platform writes no warning about the GL integration it was told to leave out.
TEST_F(VesprinProcess, OnWaylandTheWebEngineStartsWithoutAGlStack) {
    const HeadlessWeston weston(runtimeFolder);
    if (!weston.failure().isEmpty()) {
        GTEST_SKIP() << "no headless Wayland compositor: " << weston.failure().toStdString();
    }
    weston.addClientEnvironment(environment);
    QProcess& first = startFirstInstance({}, QProcess::MergedChannels);
    const qint64 pid = first.processId();

    EXPECT_EQ(runToEnd({"zorvan://test/web-view"}), 0);
    ASSERT_TRUE(waitForRecord("painted", kPageLimit)) << records().join(" | ").toStdString();
    const QByteArray maps = mapsOf(pid);
    for (const QByteArray library : {"libEGL_mesa", "libLLVM", "_dri.so", "libgallium"}) {
        EXPECT_FALSE(maps.contains(library)) << library.constData() << " is loaded";
    }

    EXPECT_EQ(runToEnd({kCloseLink}), 0);
    EXPECT_EQ(exitCodeOf(first), 0);
    const QString output = QString::fromUtf8(first.readAll());
    EXPECT_FALSE(output.contains("client buffer integration")) << output.toStdString();
}

// On Wayland only the compositor brings a window forward, for the token the desktop gave the
// start: the first start's token reaches the activation request of the window's first showing,
// and a second start's that of the first instance's window, with a link or without one. Desktops
// give it as XDG_ACTIVATION_TOKEN, or as DESKTOP_STARTUP_ID when they start the desktop entry for
// its StartupNotify. The token goes to the compositor alone: the launcher's environment, which its
// other threads read and the programs it starts inherit, stays as it is.
TEST_F(VesprinProcess, OnWaylandTheTokenOfEachStartReachesTheActivationRequest) {
    const HeadlessWeston weston(runtimeFolder);
    if (!weston.failure().isEmpty()) {
        GTEST_SKIP() << "no headless Wayland compositor: " << weston.failure().toStdString();
    }
    weston.addClientEnvironment(environment);
    // Weston offers no xdg-activation; the relay in front of it does, and records the requests.
    const ActivationRelay relay(runtimeFolder, "activation-relay", weston.socketName());
    ASSERT_TRUE(relay.listening());
    environment.insert("WAYLAND_DISPLAY", "activation-relay");
    const QString environmentChanges = test_env::freshDir("environment") + "/changes.txt";
    environment.insert("LD_PRELOAD", ZORVAN_ENVIRONMENT_SHIM);
    environment.insert("ASAN_OPTIONS", environment.value("ASAN_OPTIONS") + ":verify_asan_link_order=0");
    environment.insert("ZORVAN_ENV_SHIM_RECORD", environmentChanges);
    environment.insert("XDG_ACTIVATION_TOKEN", "first-start-token");
    QProcess& first = startFirstInstance();
    const QString launcher = QString::number(first.processId());
    environment.remove("LD_PRELOAD");
    EXPECT_TRUE(test_wait::until([&] { return relay.activations().contains("first-start-token"); }))
        << relay.activations().join(", ").toStdString();

    const struct {
        const char* variable;
        const char* token;
        QStringList arguments;
    } cases[] = {
        {"XDG_ACTIVATION_TOKEN", "token-with-link", {"zorvan://vesprin/game/abc"}},
        {"XDG_ACTIVATION_TOKEN", "token-alone", {}},
        {"DESKTOP_STARTUP_ID", "startup-id-with-link", {"zorvan://vesprin/game/def"}},
        {"DESKTOP_STARTUP_ID", "startup-id-alone", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.token);
        environment.remove("XDG_ACTIVATION_TOKEN");
        environment.remove("DESKTOP_STARTUP_ID");
        environment.insert(c.variable, c.token);
        EXPECT_EQ(runToEnd(c.arguments), 0);
        if (!c.arguments.isEmpty()) {
            EXPECT_TRUE(waitForRecord("link " + c.arguments.first()));
        }
        EXPECT_TRUE(test_wait::until([&] { return relay.activations().contains(c.token); }))
            << relay.activations().join(", ").toStdString();
    }

    environment.remove("XDG_ACTIVATION_TOKEN");
    environment.remove("DESKTOP_STARTUP_ID");
    EXPECT_EQ(runToEnd({kCloseLink}), 0);
    EXPECT_EQ(exitCodeOf(first), 0);
    EXPECT_EQ(relay.activations().count("first-start-token"), 1);
    for (const auto& c : cases) {
        EXPECT_EQ(relay.activations().count(c.token), 1) << c.token;
    }
    const QStringList changes = QString::fromUtf8(test_env::readFile(environmentChanges)).split('\n');
    EXPECT_EQ(changes.filter(QRegularExpression("^" + launcher + " ")).join(", ").toStdString(),
              (launcher + " loaded").toStdString())
        << "changes of the launcher's environment while other threads ran";
}

TEST_F(VesprinProcess, SecondInstanceHandsItsOneArgumentToTheRunningFirstInstance) {
    QProcess& first = startFirstInstance();

    EXPECT_EQ(runToEnd({"zorvan://vesprin/game/abc"}), 0);
    EXPECT_TRUE(waitForRecord("link zorvan://vesprin/game/abc"));
    EXPECT_EQ(runToEnd({}), 0);
    EXPECT_EQ(runToEnd({"zorvan://vesprin/game/one", "zorvan://vesprin/game/two"}), 0);
    EXPECT_EQ(runToEnd({kCloseLink}), 0);

    EXPECT_EQ(exitCodeOf(first), 0) << "closing the window ends the launcher normally";
    EXPECT_EQ(records(), (QStringList{"shown", "link zorvan://vesprin/game/abc", "link " + kCloseLink}));
}

// A second instance waits for a first instance that holds the lock but does not listen yet (it
// is still starting); asked to quit meanwhile, it ends at once with status 0.
TEST_F(VesprinProcess, SecondInstanceAskedToQuitWhileItWaitsEndsWithStatusZero) {
    SingleInstance holder(runtimeFolder + "/zorvan");
    ASSERT_TRUE(holder.isFirstInstance());

    for (const int signal : {SIGTERM, SIGHUP}) {
        QProcess& second = launch({"zorvan://vesprin/game/abc"});
        ASSERT_TRUE(second.waitForStarted());
        QThread::msleep(500);
        ASSERT_EQ(::kill(static_cast<pid_t>(second.processId()), signal), 0);
        QElapsedTimer ending;
        ending.start();
        ASSERT_TRUE(second.waitForFinished(test_wait::scaledMs()));
        EXPECT_EQ(second.exitStatus(), QProcess::NormalExit) << sigabbrev_np(signal);
        EXPECT_EQ(second.exitCode(), 0) << sigabbrev_np(signal);
        // Only a guard against a start that goes on waiting.
        EXPECT_LT(ending.elapsed(), test_wait::scaledMs(std::chrono::milliseconds(4000)))
            << sigabbrev_np(signal);
    }
}

// The running launcher is stopped (busy, or stopped by the user) for longer than a second start once
// waited for it: the start waits as long as that launcher lives, and ends with 0 once it takes the
// link; when it ends without taking it, the start ends with 1 and says why.
TEST_F(VesprinProcess, ASecondStartWaitsForAStoppedLauncherAsLongAsItLives) {
    const struct {
        const char* then;
        int signal;
        int exitCode;
        const char* said;
    } cases[] = {
        {"goes on", SIGCONT, 0, ""},
        {"ends", SIGKILL, 1, "vesprin: the running launcher ended without taking the link\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.then);
        SetUp();
        QProcess& first = startFirstInstance();
        ASSERT_EQ(::kill(static_cast<pid_t>(first.processId()), SIGSTOP), 0);
        const QString link = QStringLiteral("zorvan://vesprin/game/while-stopped");
        QProcess& second = launch({link}, QProcess::SeparateChannels);
        // Longer than the five seconds a second start gave a first instance before.
        EXPECT_FALSE(second.waitForFinished(6000)) << "the start gave up on the launcher";
        ASSERT_EQ(::kill(static_cast<pid_t>(first.processId()), c.signal), 0);
        EXPECT_EQ(exitCodeOf(second), c.exitCode);
        EXPECT_EQ(QString::fromUtf8(second.readAllStandardError()).toStdString(), c.said);
        EXPECT_EQ(records().contains("link " + link), c.exitCode == 0);
        if (c.signal == SIGCONT) {
            EXPECT_EQ(runToEnd({kCloseLink}), 0);
            EXPECT_EQ(exitCodeOf(first), 0);
        }
    }
}

TEST_F(VesprinProcess, FirstListenIsAnsweredWithTheFirstInstancesStartArgument) {
    QProcess& first = startFirstInstance({"zorvan://vesprin/draft/xyz"});
    EXPECT_TRUE(waitForRecord("link zorvan://vesprin/draft/xyz"));

    EXPECT_EQ(runToEnd({kCloseLink}), 0);
    EXPECT_EQ(exitCodeOf(first), 0);
    EXPECT_EQ(records().count("link zorvan://vesprin/draft/xyz"), 1);
    EXPECT_TRUE(records().contains("link " + kCloseLink));
}

// Links clicked while the updater works, after the launcher handed it one: no start runs a launcher
// beside it; the launcher it starts again opens the handed link, and the waiting starts hand theirs
// to it after that, each once, in the order they were clicked, as soon as it holds its instance.
void VesprinProcess::clickLinksWhileTheUpdaterWorks(const QString& data) {
    QProcess updater;
    const QString support = holdUpdater(updater, data, QStringLiteral(VESPRIN_TEST_PROGRAM));
    ASSERT_FALSE(HasFatalFailure());

    QProcess& second = launch({"zorvan://vesprin/game/second"}, QProcess::SeparateChannels);
    // Clicked once the first waits (or, were it not to, once it runs).
    QByteArray said;
    ASSERT_TRUE(test_wait::until([&] {
        said += second.readAllStandardError();
        return said.contains("vesprin: the updater is at work on the launcher: this start waits for it\n") ||
               records().contains("shown");
    }));
    QProcess& third = launch({"zorvan://vesprin/game/third"});
    EXPECT_EQ(exitCodeOf(second), 0);
    EXPECT_EQ(exitCodeOf(third), 0);
    EXPECT_TRUE(updater.waitForFinished(test_wait::scaledMs()));
    EXPECT_EQ(updater.exitCode(), 0);

    EXPECT_TRUE(waitForRecord("link zorvan://vesprin/game/third"));
    EXPECT_EQ(runToEnd({kCloseLink}), 0);
    const QStringList expected{"link zorvan://vesprin/game/first", "link zorvan://vesprin/game/second",
                               "link zorvan://vesprin/game/third", "link " + kCloseLink};
    EXPECT_EQ(records().filter("link ").join('\n').toStdString(), expected.join('\n').toStdString());
    // The updater saw the launcher it started hold its instance, and let the starts go on then.
    const QString log = QString::fromUtf8(test_env::readFile(support + "/updater.log"));
    EXPECT_FALSE(log.contains("does not hold its instance")) << log.toStdString();
}

TEST_F(VesprinProcess, LinksClickedWhileTheUpdaterWorksReachTheLauncherItStartsInTheOrderClicked) {
    clickLinksWhileTheUpdaterWorks(test_env::freshDir("data"));
}

// The same with the application-support and the runtime folder on btrfs, which names the files in
// the kernel's list of locks by other device numbers than stat does.
TEST_F(VesprinProcess, OnBtrfsLinksClickedWhileTheUpdaterWorksReachTheLauncherItStartsInTheOrderClicked) {
    const QString folder = test_env::freshDir("btrfs");
    const LoopDisk disk(folder, "btrfs");
    if (!disk.failure().isEmpty()) {
        GTEST_SKIP() << disk.failure().toStdString();
    }
    runtimeFolder = folder + "/runtime";
    ASSERT_TRUE(QDir().mkpath(runtimeFolder));
    QFile::setPermissions(runtimeFolder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    environment.insert("XDG_RUNTIME_DIR", runtimeFolder);
    clickLinksWhileTheUpdaterWorks(folder + "/data");
}

// Starts wait at the gate in two process namespaces, the host's and one of their own (as in a
// sandbox that shares the user's folders), each holding its place by a lock of its own: once the
// updater is done, each hands its link to the launcher it started again in its turn, and none
// waits for a process that merely has an id some start noted in its own namespace.
TEST_F(VesprinProcess, StartsInTwoProcessNamespacesTakeTheirTurnsWithoutWaitingForEachOthersIds) {
    QProcess probe;
    probe.start("unshare", {"--pid", "--fork", "--mount-proc", "true"});
    if (!probe.waitForFinished(test_wait::scaledMs()) || probe.exitCode() != 0) {
        GTEST_SKIP() << "cannot start a process in a namespace of its own, as root can: "
                     << probe.readAllStandardError().toStdString();
    }
    QProcess updater;
    const QString support =
        holdUpdater(updater, test_env::freshDir("data"), QStringLiteral(VESPRIN_TEST_PROGRAM));
    ASSERT_FALSE(HasFatalFailure());
    QProcess& sandboxed =
        launchWaiting({"zorvan://vesprin/game/sandboxed"}, {"unshare", "--pid", "--fork", "--mount-proc"});
    QProcess& host = launchWaiting({"zorvan://vesprin/game/host"});
    ASSERT_TRUE(updater.waitForFinished(test_wait::scaledMs()));
    QElapsedTimer turns;
    turns.start();
    EXPECT_EQ(exitCodeOf(sandboxed), 0) << sandboxed.readAllStandardError().toStdString();
    EXPECT_EQ(exitCodeOf(host), 0) << host.readAllStandardError().toStdString();
    // Only a guard against the fifteen seconds a start waited for an id noted before it.
    EXPECT_LT(turns.elapsed(), test_wait::scaledMs(std::chrono::milliseconds(10000)));
    EXPECT_EQ(runToEnd({kCloseLink}), 0);
    EXPECT_EQ(records().filter("link ").join('\n').toStdString(),
              QStringList({"link zorvan://vesprin/game/first", "link zorvan://vesprin/game/sandboxed",
                           "link zorvan://vesprin/game/host", "link " + kCloseLink})
                  .join('\n')
                  .toStdString());
    EXPECT_TRUE(test_env::readFile(support + "/updater.lock").isEmpty());
}

// The launcher the updater starts again dies before it holds the user's instance: the first start
// that waited becomes the launcher, and the later ones hand it their links in the order clicked,
// without a wait of their own.
TEST_F(VesprinProcess, WhenTheRestartedLauncherDiesFirstTheFirstWaitingStartBecomesTheLauncher) {
    const QString dying = test_env::freshDir("dying") + "/vesprin";
    test_env::writeFile(dying, "#!/bin/sh\nkill -9 $$\n");
    QFile::setPermissions(dying, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QProcess updater;
    const QString support = holdUpdater(updater, test_env::freshDir("data"), dying);
    ASSERT_FALSE(HasFatalFailure());
    QProcess& first = launchWaiting({"zorvan://vesprin/game/one"});
    QProcess& second = launchWaiting({"zorvan://vesprin/game/two"});
    QProcess& third = launchWaiting({"zorvan://vesprin/game/three"});
    ASSERT_TRUE(updater.waitForFinished(test_wait::scaledMs()));
    QElapsedTimer turns;
    turns.start();
    EXPECT_EQ(exitCodeOf(second), 0);
    EXPECT_EQ(exitCodeOf(third), 0);
    // Only a guard against the fifteen seconds each start waited for the one before it.
    EXPECT_LT(turns.elapsed(), test_wait::scaledMs(std::chrono::milliseconds(10000)));
    EXPECT_EQ(runToEnd({kCloseLink}), 0);
    EXPECT_EQ(exitCodeOf(first), 0);
    EXPECT_EQ(records().filter("link ").join('\n').toStdString(),
              QStringList({"link zorvan://vesprin/game/one", "link zorvan://vesprin/game/two",
                           "link zorvan://vesprin/game/three", "link " + kCloseLink})
                  .join('\n')
                  .toStdString());
    const QString log = QString::fromUtf8(test_env::readFile(support + "/updater.log"));
    EXPECT_TRUE(log.contains("Started the launcher")) << log.toStdString();
}

// A gate file that lists the ids of processes that live on (as starts of older releases noted
// themselves there): no start waits for them.
TEST_F(VesprinProcess, AGateFileThatListsLiveProcessesCostsAStartNoWait) {
    const QString data = test_env::freshDir("data");
    const QString support = data + "/Zorvan/Zorvan";
    ASSERT_TRUE(QDir().mkpath(support));
    environment.insert("XDG_DATA_HOME", data);
    QProcess living;
    living.start("sleep", {"60"});
    ASSERT_TRUE(living.waitForStarted());
    test_env::writeFile(support + "/updater.lock", "1\n2\n" + QByteArray::number(living.processId()) + "\n");

    QElapsedTimer starting;
    starting.start();
    QProcess& first = startFirstInstance();
    // Only a guard against the fifteen seconds a start waited for ids noted before it.
    EXPECT_LT(starting.elapsed(), test_wait::scaledMs(std::chrono::milliseconds(10000)));
    starting.restart();
    EXPECT_EQ(runToEnd({kCloseLink}), 0);
    EXPECT_LT(starting.elapsed(), test_wait::scaledMs(std::chrono::milliseconds(10000)));
    EXPECT_EQ(exitCodeOf(first), 0);
    living.kill();
    living.waitForFinished();
}

// An updater that does not know the gate the launcher hands on passes the descriptor on, with its
// environment, to the launcher it starts: that launcher lets go of it at once instead of waiting
// for a gate it holds itself, and holds it no longer.
TEST_F(VesprinProcess, ALauncherLetsGoOfAGateHandedOnThroughAnUpdaterThatDoesNotKnowIt) {
    const QString data = test_env::freshDir("data");
    const QString support = data + "/Zorvan/Zorvan";
    ASSERT_TRUE(QDir().mkpath(support));
    environment.insert("XDG_DATA_HOME", data);
    FileDescriptor gate(start_gate::hold(QFile::encodeName(support).constData()));
    ASSERT_TRUE(gate.isValid());
    environment.insert("ZORVAN_UPDATER_GATE_FD", QString::number(gate.get()));
    processes.push_back(std::make_unique<QProcess>());
    QProcess& first = *processes.back();
    first.setProgram(QStringLiteral(VESPRIN_TEST_PROGRAM));
    first.setProcessEnvironment(environment);
    first.setProcessChannelMode(QProcess::ForwardedChannels);
    first.setChildProcessModifier([descriptor = gate.get()] { ::fcntl(descriptor, F_SETFD, 0); });
    QElapsedTimer starting;
    starting.start();
    first.start();
    ASSERT_TRUE(first.waitForStarted());
    gate.reset();
    ASSERT_TRUE(waitForRecord("shown"));
    // Only a guard against the minute a start waits for the gate.
    EXPECT_LT(starting.elapsed(), test_wait::scaledMs(std::chrono::milliseconds(10000)));
    EXPECT_EQ(start_gate::look(QFile::encodeName(support + "/updater.lock").constData()),
              start_gate::Seen::free);
    EXPECT_EQ(runToEnd({kCloseLink}), 0);
    EXPECT_EQ(exitCodeOf(first), 0);
}

TEST_F(VesprinProcess, SimultaneousStartsLeaveExactlyOneFirstInstance) {
    constexpr int kStarts = 3;
    std::vector<QProcess*> started;
    for (int i = 0; i < kStarts; ++i) {
        started.push_back(&launch({}));
    }
    ASSERT_TRUE(waitForRecord("shown"));
    const auto running = [&] {
        return std::count_if(started.begin(), started.end(),
                             [](QProcess* process) { return process->state() != QProcess::NotRunning; });
    };
    ASSERT_TRUE(test_wait::until([&] { return running() == 1; }));
    for (QProcess* process : started) {
        if (process->state() == QProcess::NotRunning) {
            EXPECT_EQ(exitCodeOf(*process), 0) << "a second instance without an argument";
        }
    }

    EXPECT_EQ(runToEnd({kCloseLink}), 0);
    ASSERT_TRUE(test_wait::until([&] { return running() == 0; }));
    for (QProcess* process : started) {
        EXPECT_EQ(exitCodeOf(*process), 0);
    }
    EXPECT_EQ(records().count("shown"), 1);
}

TEST_F(VesprinProcess, ExitCodesOfTheFailingRoles) {
    // A file where the lock's folder belongs.
    const QString blockedRuntime = test_env::freshDir("blocked-runtime");
    QFile::setPermissions(blockedRuntime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QFile(blockedRuntime + "/zorvan").open(QIODevice::WriteOnly);
    const struct {
        const char* role;
        const char* variable;
        QString value;
    } cases[] = {
        {"application module fails to start", "VESPRIN_TEST_APP_FAIL", "1"},
        {"single-instance lock cannot be set up", "XDG_RUNTIME_DIR", blockedRuntime},
    };
    for (const auto& c : cases) {
        SetUp();
        environment.insert(c.variable, c.value);
        EXPECT_EQ(runToEnd({}), 1) << c.role;
    }
}

// On X11, under a window manager: a link and a second start, with a link or without, bring the
// launcher's window back on top, from under another window and from minimised, and end the
// launch feedback the desktop showed for that start. A start that also got an xdg-activation
// token (from a desktop that gives both, each its own value) ends its own start's feedback: the
// token is Wayland's, and means nothing to X11. The first start's window is marked with its
// start's id, and ends its feedback, in the same way.
TEST_F(VesprinProcess, OnX11ALinkAndASecondStartBringTheWindowBackOnTop) {
    test_env::inOwnX11Process([this] {
        const Twm windowManager;
        X11Stack stack;
        ASSERT_TRUE(stack.connected());
        stack.listenForStartupMessages();
        ASSERT_TRUE(test_wait::until([&] { return stack.windowManagerRuns(); })) << "twm did not start";

        environment.insert("DESKTOP_STARTUP_ID", "desk/vesprin-0_TIME50");
        environment.insert("XDG_ACTIVATION_TOKEN", "wayland-token-0");
        QProcess& first = startFirstInstance();
        environment.remove("XDG_ACTIVATION_TOKEN");
        xcb_window_t window = 0;
        ASSERT_TRUE(test_wait::until([&] {
            window = stack.find("Zorvan");
            return window != 0 && stack.viewable(window);
        }));
        EXPECT_TRUE(test_wait::until([&] {
            return stack.startupMessages().contains("remove: ID=desk/vesprin-0_TIME50");
        })) << stack.startupMessages().join('|').toStdString();
        EXPECT_EQ(stack.text(window, "_NET_STARTUP_ID"), "desk/vesprin-0_TIME50");
        const struct {
            const char* what;
            bool minimised;
            QStringList arguments;
            const char* startupId;       // as the desktop gives a start of its entry
            const char* activationToken; // as a desktop gives it beside, or nullptr
            const char* ended;           // the message that ends its launch feedback
        } cases[] = {
            {"a link while covered",
             false,
             {"zorvan://vesprin/game/abc"},
             "desk/vesprin-1_TIME100",
             nullptr,
             "remove: ID=desk/vesprin-1_TIME100"},
            {"a second start while covered",
             false,
             {},
             "desk/vesprin-2_TIME200",
             nullptr,
             "remove: ID=desk/vesprin-2_TIME200"},
            {"a link while minimised",
             true,
             {"zorvan://vesprin/game/abc"},
             "a long id of \"the\" desk\\3_TIME300",
             nullptr,
             "remove: ID=\"a long id of \\\"the\\\" desk\\\\3_TIME300\""},
            {"a second start while minimised",
             true,
             {},
             "desk/vesprin-4_TIME400",
             nullptr,
             "remove: ID=desk/vesprin-4_TIME400"},
            {"a link with both tokens while covered",
             false,
             {"zorvan://vesprin/game/abc"},
             "desk/vesprin-5_TIME500",
             "wayland-token-5",
             "remove: ID=desk/vesprin-5_TIME500"},
            {"a second start with both tokens while minimised",
             true,
             {},
             "desk/vesprin-6_TIME600",
             "wayland-token-6",
             "remove: ID=desk/vesprin-6_TIME600"},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.what);
            if (c.minimised) {
                stack.minimise(window);
                ASSERT_TRUE(test_wait::until([&] { return !stack.viewable(window); }));
            } else {
                stack.cover(900, 700);
                ASSERT_TRUE(test_wait::until([&] { return !stack.onTop(window); }));
            }
            environment.insert("DESKTOP_STARTUP_ID", QString::fromUtf8(c.startupId));
            if (c.activationToken != nullptr) {
                environment.insert("XDG_ACTIVATION_TOKEN", QString::fromUtf8(c.activationToken));
            } else {
                environment.remove("XDG_ACTIVATION_TOKEN");
            }
            EXPECT_EQ(runToEnd(c.arguments), 0);
            EXPECT_TRUE(test_wait::until([&] { return stack.viewable(window) && stack.onTop(window); }))
                << "viewable " << stack.viewable(window) << ", on top " << stack.onTop(window);
            EXPECT_TRUE(test_wait::until([&] { return stack.startupMessages().contains(c.ended); }))
                << stack.startupMessages().join('|').toStdString();
            // What the window manager reads to let the start's window take the focus.
            EXPECT_EQ(stack.text(window, "_NET_STARTUP_ID"), c.startupId);
        }
        environment.remove("DESKTOP_STARTUP_ID");
        environment.remove("XDG_ACTIVATION_TOKEN");
        for (const QByteArray& message : stack.startupMessages()) {
            EXPECT_FALSE(message.contains("wayland-token")) << message.toStdString();
        }

        EXPECT_EQ(runToEnd({kCloseLink}), 0);
        EXPECT_EQ(exitCodeOf(first), 0);
    });
}

TEST(VesprinBundle, DesktopEntryRegistersTheZorvanUrlScheme) {
    QSettings entry(QStringLiteral(VESPRIN_DESKTOP_FILE), QSettings::IniFormat);
    entry.beginGroup("Desktop Entry");
    EXPECT_EQ(entry.value("Type").toString(), "Application");
    EXPECT_EQ(entry.value("Exec").toString(), "vesprin %u");
    EXPECT_TRUE(entry.value("MimeType").toString().split(';').contains("x-scheme-handler/zorvan"));
    // The desktop then gives a start its activation token, which a second start passes on.
    EXPECT_EQ(entry.value("StartupNotify").toString(), "true");
}

TEST(VesprinBundle, DesktopEntryNamesTheLogoIconDrawnInTheIconThemeLayout) {
    QSettings entry(QStringLiteral(VESPRIN_DESKTOP_FILE), QSettings::IniFormat);
    entry.beginGroup("Desktop Entry");
    const QString name = entry.value("Icon").toString();
    ASSERT_EQ(name, "vesprin");
    for (const int side : {48, 128, 256}) {
        const QString file =
            QStringLiteral(VESPRIN_ICON_ROOT "/hicolor/%1x%1/apps/%2.png").arg(side).arg(name);
        SCOPED_TRACE(file.toStdString());
        app_icon_probe::expectLogoPicture(QImage(file), side);
    }
}

// The user's folders for a desktop user of their own below `home`.
void useDesktopUserFolders(QProcessEnvironment& environment, const QString& home) {
    environment.insert("HOME", home);
    environment.insert("XDG_DATA_HOME", home + "/data");
    environment.insert("XDG_CONFIG_HOME", home + "/config");
}

// Runs the program to its end; its standard output, trimmed.
QString runTool(const QProcessEnvironment& environment, const QString& program,
                const QStringList& arguments) {
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(program, arguments);
    EXPECT_TRUE(process.waitForFinished(test_wait::scaledMs())) << program.toStdString();
    EXPECT_EQ(process.exitCode(), 0) << program.toStdString() << ": "
                                     << process.readAllStandardError().toStdString();
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

// What a desktop user runs for links to open the built bundle: its entry, naming the bundle's
// program through a link at a plain path, its icons in the user's theme folder, and the entry as
// the link handler.
TEST(VesprinBundle, InstallingTheEntryMakesTheBundleTheHandlerOfZorvanLinks) {
    const QString home = test_env::freshDir("desktop-user");
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    useDesktopUserFolders(environment, home);
    const QString bundle = QStringLiteral(VESPRIN_BUNDLE_DIR);
    runTool(environment, QStringLiteral(VESPRIN_INSTALL_SCRIPT), {bundle});

    const QString entry = QString::fromUtf8(test_env::readFile(home + "/data/applications/vesprin.desktop"));
    const QString program = home + "/data/zorvan-desktop/vesprin";
    EXPECT_TRUE(entry.split('\n').contains("Exec=" + program + " %u")) << entry.toStdString();
    EXPECT_EQ(QFileInfo(program).canonicalFilePath().toStdString(),
              QFileInfo(bundle + "/vesprin").canonicalFilePath().toStdString());
    EXPECT_TRUE(entry.contains("\nStartupNotify=true\n"));
    for (const int side : {48, 128, 256}) {
        const QString icon = QStringLiteral("/hicolor/%1x%1/apps/vesprin.png").arg(side);
        EXPECT_EQ(test_env::readFile(home + "/data/icons" + icon),
                  test_env::readFile(VESPRIN_ICON_ROOT + icon));
    }
    EXPECT_EQ(runTool(environment, "xdg-mime", {"query", "default", "x-scheme-handler/zorvan"}),
              "vesprin.desktop");
}

// Runs desktop-file-validate on the entry; what it says (nothing for a valid entry) and its exit code.
QString validationOf(const QString& entry) {
    QProcess validate;
    validate.setProcessChannelMode(QProcess::MergedChannels);
    validate.start(QStringLiteral("desktop-file-validate"), {entry});
    EXPECT_TRUE(validate.waitForFinished(test_wait::scaledMs())) << validate.errorString().toStdString();
    const QString said = QString::fromUtf8(validate.readAll());
    return validate.exitCode() == 0 ? said
                                    : said + " (exit code " + QString::number(validate.exitCode()) + ")";
}

// The data folder given to the install script as the shell gives it: the path's bytes as they
// stand, UTF-8 or not.
QProcess& startInstall(QProcess& install, const QProcessEnvironment& environment,
                       const QByteArray& dataPath) {
    QString escaped;
    for (const char byte : dataPath) {
        const auto code = static_cast<unsigned char>(byte);
        escaped += code < 0x20 || code >= 0x7f || byte == '\\' ? QString::asprintf("\\0%03o", code)
                                                               : QString(QLatin1Char(byte));
    }
    install.setProcessEnvironment(environment);
    install.start(QStringLiteral("/bin/sh"),
                  {"-c", "XDG_DATA_HOME=$(printf '%b' \"$1\") && export XDG_DATA_HOME && exec \"$2\" \"$3\"",
                   "sh", escaped, QStringLiteral(VESPRIN_INSTALL_SCRIPT),
                   QStringLiteral(VESPRIN_BUNDLE_DIR)});
    return install;
}

// Data folders of real users: their paths are written as they stand, and quoted only for the
// characters the entry format reserves (with a warning, since xdg-open's own reading cannot start
// such an entry); every entry written is valid. With a '%', a control character that the entry's
// strings cannot write (all but tab, line break and carriage return) or bytes that are not UTF-8
// (the entry's strings are UTF-8 text) no entry can name the folder, and nothing is installed.
TEST(VesprinBundle, AnInstallQuotesTheDataFolderOnlyForReservedCharactersOrFailsClearly) {
    const QString warning = QStringLiteral("xdg-open cannot pass on");
    const QString notUtf8 = QStringLiteral("is not UTF-8 text, which a desktop entry cannot name");
    const struct {
        QByteArray dataFolder;
        int exitCode;
        QString execLine; // empty: no entry
        QString message;  // empty: nothing on the error output
    } cases[] = {
        {"jürgen", 0, "Exec={data}/zorvan-desktop/vesprin %u", QString()},
        {"jane@corp.example", 0, "Exec={data}/zorvan-desktop/vesprin %u", QString()},
        {"José Ørsted", 0, "Exec=\"{data}/zorvan-desktop/vesprin\" %u", warning},
        {"it's #1 (a&b) $HOME `x` \"q\"", 0,
         "Exec=\"{home}/it's #1 (a&b) \\\\$HOME \\\\`x\\\\` \\\\\"q\\\\\"/zorvan-desktop/vesprin\" %u",
         warning},
        {"back\\slash ~a|b;c*d?e<f>", 0,
         "Exec=\"{home}/back\\\\\\\\slash ~a|b;c*d?e<f>/zorvan-desktop/vesprin\" %u", warning},
        {"tab\tand\nline", 0, "Exec=\"{home}/tab\\tand\\nline/zorvan-desktop/vesprin\" %u", warning},
        {"carriage\rreturn", 0, "Exec=\"{home}/carriage\\rreturn/zorvan-desktop/vesprin\" %u", warning},
        {"100% data", 1, QString(), "holds a '%', which a desktop entry cannot name"},
        {"start\x01of heading", 1, QString(), "holds a control character, which a desktop entry cannot name"},
        {"escape\x1b[0m", 1, QString(), "holds a control character, which a desktop entry cannot name"},
        {"delete\x7f", 1, QString(), "holds a control character, which a desktop entry cannot name"},
        // UTF-8 as the desktop's tools read it: up to U+10FFFF, with four-byte forms and the
        // last code point, but no surrogates, no overlong forms and nothing above U+10FFFF.
        {"smile\xf0\x9f\x98\x80", 0, "Exec={data}/zorvan-desktop/vesprin %u", QString()},
        {"last\xf4\x8f\xbf\xbf", 0, "Exec={data}/zorvan-desktop/vesprin %u", QString()},
        {"latin-1\xff", 1, QString(), notUtf8},
        {"above-U+10FFFF-\xf4\x90\x80\x80", 1, QString(), notUtf8},
        {"lead-F5-\xf5\x80\x80\x80", 1, QString(), notUtf8},
        {"five-bytes-\xf8\x88\x80\x80\x80", 1, QString(), notUtf8},
        {"surrogate-\xed\xa0\x80", 1, QString(), notUtf8},
        {"overlong-\xc0\xaf", 1, QString(), notUtf8},
        {"overlong-\xe0\x80\xaf", 1, QString(), notUtf8},
        {"overlong-\xf0\x80\x80\xaf", 1, QString(), notUtf8},
        {"cut-short-\xe2\x82", 1, QString(), notUtf8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dataFolder.toStdString());
        const QString home = test_env::freshDir("desktop-user");
        const QByteArray data = QFile::encodeName(home) + "/" + c.dataFolder;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        useDesktopUserFolders(environment, home);
        QProcess install;
        ASSERT_TRUE(startInstall(install, environment, data).waitForFinished(test_wait::scaledMs()));
        EXPECT_EQ(install.exitCode(), c.exitCode);
        const QString said = QString::fromUtf8(install.readAllStandardError());
        if (c.message.isEmpty()) {
            EXPECT_EQ(said.toStdString(), "");
        } else {
            EXPECT_TRUE(said.contains(c.message)) << said.toStdString();
        }
        if (c.execLine.isEmpty()) {
            EXPECT_NE(::access(data.constData(), F_OK), 0) << "nothing is installed";
            continue;
        }
        const QString dataPath = QString::fromUtf8(data);
        const QString entryFile = dataPath + "/applications/vesprin.desktop";
        const QString entry = QString::fromUtf8(test_env::readFile(entryFile));
        const QString execLine = QString(c.execLine).replace("{data}", dataPath).replace("{home}", home);
        EXPECT_TRUE(entry.split('\n').contains(execLine))
            << entry.toStdString() << "\nexpected " << execLine.toStdString();
        EXPECT_EQ(validationOf(entryFile).toStdString(), "");
    }
}

// A link the browser hands to the desktop's opener starts the installed launcher with it: xdg-open
// as it runs on desktops without an opener of their own (openbox, sway, i3), where it reads the
// entry itself, and GIO's opener. The bundle lies in a folder whose name holds a blank and a '%';
// the user's home, and with it the data folder, has letters outside ASCII and an '@'.
TEST_F(VesprinProcess, LinksOpenedByXdgOpenAndGioStartTheInstalledLauncherWithTheLink) {
    const QString home = test_env::freshDir("desktop-user") + "/jürgen/jane@corp.example";
    const QString bundle = home + "/Zorvan 100% bundle";
    ASSERT_TRUE(QDir().mkpath(bundle));
    // The runner copied, so the program's folder is this one; what it loads beside it is linked,
    // the application module the test bundle's.
    ASSERT_TRUE(QFile::copy(VESPRIN_BUNDLE_DIR "/vesprin", bundle + "/vesprin"));
    QFile::setPermissions(bundle + "/vesprin", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QString testBundle = QFileInfo(VESPRIN_TEST_PROGRAM).absolutePath();
    ASSERT_TRUE(QFile::link(testBundle + "/data", bundle + "/data"));
    for (const QString& library : QDir(VESPRIN_BUNDLE_DIR).entryList({"lib*.so"}, QDir::Files)) {
        ASSERT_TRUE(QFile::link(VESPRIN_BUNDLE_DIR "/" + library, bundle + "/" + library));
    }
    ASSERT_TRUE(QFile::copy(VESPRIN_DESKTOP_FILE, bundle + "/vesprin.desktop"));
    ASSERT_TRUE(QFile::link(VESPRIN_ICON_ROOT, bundle + "/icons"));

    useDesktopUserFolders(environment, home);
    // No desktop of its own: xdg-open reads the entry itself; it asks only for a display.
    for (const char* variable : {"XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION",
                                 "GNOME_DESKTOP_SESSION_ID", "MATE_DESKTOP_SESSION_ID", "BROWSER"}) {
        environment.remove(variable);
    }
    if (!environment.contains("DISPLAY") && !environment.contains("WAYLAND_DISPLAY")) {
        environment.insert("DISPLAY", ":0");
    }
    runTool(environment, QStringLiteral(VESPRIN_INSTALL_SCRIPT), {bundle});
    EXPECT_EQ(validationOf(home + "/data/applications/vesprin.desktop").toStdString(), "");

    const struct {
        QString opener;
        QStringList arguments;
        QString link;
    } cases[] = {
        {"xdg-open", {"zorvan://vesprin/game/by-xdg-open"}, "zorvan://vesprin/game/by-xdg-open"},
        {"gio", {"open", "zorvan://vesprin/draft/by-gio"}, "zorvan://vesprin/draft/by-gio"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.opener.toStdString());
        processes.push_back(std::make_unique<QProcess>());
        QProcess& opener = *processes.back();
        opener.setProcessEnvironment(environment);
        opener.setProcessChannelMode(QProcess::ForwardedChannels);
        opener.start(c.opener, c.arguments);
        EXPECT_TRUE(waitForRecord("link " + c.link)) << records().join('\n').toStdString();

        EXPECT_EQ(runToEnd({kCloseLink}), 0);
        // xdg-open waits for the program it started; GIO's opener has ended already.
        EXPECT_EQ(exitCodeOf(opener), 0);
        EXPECT_TRUE(test_wait::until([&] { return records().count("link " + kCloseLink) == 1; }));
        QFile::remove(recordFile);
    }
}
