// The updater program's command line, exit codes, waiting, elevation and restart.
#include "platform/common/file_descriptor.h"
#include "platform/common/spawn_setup.h"
#include "tests/support/wait_until.h"
#include "tests/updater/updater_fixture.h"
#include "updater/gate_hold.h"
#include "updater/start_gate.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const char* const kCreatesFolder = "create_directory('{install}/ran')";
const char* const kNeedsElevation =
    "debug_print('first line')\nmark_needs_elevate()\nlua_exit()\ndebug_print('after lua_exit')";

class UpdaterProgram : public UpdaterFixture {
public:
    int startsLogged() const { return updaterLog().count("Started the launcher " + launcher_); }
    bool scriptRan() const { return QFileInfo::exists(install_ + "/ran"); }

    // The stub exits with the code, or lets the immutable entry `unlock` change again and runs the
    // elevated run.
    QProcessEnvironment elevationEnvironment(const QString& exitCode, const QString& unlock = {}) const {
        QProcessEnvironment environment = this->environment();
        environment.insert("ZORVAN_TEST_ELEVATE_EXIT", exitCode);
        environment.insert("ZORVAN_TEST_ELEVATE_UNLOCK", unlock);
        return environment;
    }

    // A folder of the install that the system refuses to change until the stub grants the rights.
    std::optional<QString> lockedFolder() const {
        const QString folder = install_ + "/locked";
        if (!QDir().mkpath(folder) || !setImmutable(folder, true)) {
            return std::nullopt;
        }
        return folder;
    }

    // Where the first run's gate lies: beside its script.
    QString gatePath() const { return QFileInfo(firstRunArguments()[2]).absolutePath() + "/updater.lock"; }

    void TearDown() override {
        for (const QString& path : {install_ + "/locked", gatePath()}) {
            if (QFileInfo::exists(path)) {
                setImmutable(path, false);
            }
        }
    }

    // Polls the updater's log for a line while a started process keeps running.
    bool awaitLogLine(const QString& line) const {
        return test_wait::until([&] { return updaterLog().contains(line); });
    }
};

TEST_F(UpdaterProgram, WrongArgumentCountsExitWith1WithoutTouchingAnything) {
    writeScript(kCreatesFolder);
    const QStringList four = firstRunArguments();
    for (const QStringList& arguments : {QStringList{}, four.mid(0, 3), four + QStringList{"extra"}}) {
        EXPECT_EQ(runUpdater(arguments).exitCode, 1) << arguments.join(' ').toStdString();
    }
    EXPECT_FALSE(scriptRan());
    EXPECT_EQ(startsLogged(), 0);
    EXPECT_TRUE(launches().isEmpty());
}

TEST_F(UpdaterProgram, AMissingOrUnreadableScriptExitsWith1AndLeavesTheLauncherClosed) {
    QStringList missing = firstRunArguments();
    missing[2] = root_ + "/absent.lua";
    EXPECT_EQ(runUpdater(missing).exitCode, 1);
    QStringList folder = firstRunArguments();
    folder[2] = temp_;
    EXPECT_EQ(runUpdater(folder).exitCode, 1);
    EXPECT_EQ(startsLogged(), 0);
    EXPECT_TRUE(launches().isEmpty());
}

TEST_F(UpdaterProgram, ThePauseComesBeforeAnything) {
    QProcessEnvironment environment = this->environment();
    environment.insert("ZORVAN_UPDATER_PAUSE_MS", "300");
    QElapsedTimer elapsed;
    elapsed.start();
    EXPECT_EQ(runUpdater({}, environment).exitCode, 1);
    EXPECT_GE(elapsed.elapsed(), 300);
}

TEST_F(UpdaterProgram, OnlyTheExactMarkerTrueMakesAnElevatedRun) {
    writeScript(kCreatesFolder);
    for (const QString marker : {"false", "True", "true ", ""}) {
        QStringList arguments = firstRunArguments();
        arguments[0] = marker;
        EXPECT_EQ(runUpdater(arguments).exitCode, 0) << marker.toStdString();
    }
    EXPECT_EQ(startsLogged(), 4);

    QStringList elevated = firstRunArguments();
    elevated[0] = "true";
    QDir(install_).rmdir("ran");
    EXPECT_EQ(runUpdater(elevated).exitCode, 0);
    EXPECT_TRUE(scriptRan());
    // The elevated run leaves the restart to the first run that waits for it.
    EXPECT_EQ(startsLogged(), 4);
}

TEST_F(UpdaterProgram, AnElevatedRunThatStillNeedsRightsExitsWith1) {
    writeScript(kNeedsElevation);
    QStringList elevated = firstRunArguments();
    elevated[0] = "true";
    const Result result = runUpdater(elevated);
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.messages, QStringList{"first line"});
    EXPECT_TRUE(elevationRecord().isEmpty());
    EXPECT_EQ(startsLogged(), 0);
}

TEST_F(UpdaterProgram, AMarkedScriptRunsTheUpdaterAgainThroughTheElevationCommand) {
    writeScript(kNeedsElevation);
    QStringList arguments = firstRunArguments("4242x");
    const Result result = runUpdater(arguments, elevationEnvironment("0"));
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.messages, QStringList{"first line"});
    const QString updater = QFileInfo(ZORVAN_UPDATER_PROGRAM).canonicalFilePath();
    EXPECT_EQ(elevationRecord(),
              (QStringList{QFileInfo(updater).path(), updater, "true", "4242x", script_, launcher_}));
    ASSERT_TRUE(awaitLaunch().has_value());
    EXPECT_EQ(startsLogged(), 1);
}

TEST_F(UpdaterProgram, ARunawayScriptIsEndedWithItsReasonLoggedAndTheLauncherRestarted) {
    const struct {
        const char* name;
        const char* script;
        const char* timeMs;
        const char* logged;
    } cases[] = {
        {"endless loop", "while true do end", "300",
         "The update script stopped: the script ran longer than its limit of 300 ms"},
        {"pattern search that never ends", "string.find(string.rep('a', 100000), '.-.-.-.-.-.-.-.-b')", "300",
         "The update script was stopped: it ran longer than its limit of 300 ms"},
        {"huge string", "local s = string.rep('x', 1 << 30)", "60000",
         "not enough memory (the script may use at most 64 MB)"},
        {"growing table", "local t = {} local i = 0 while true do i = i + 1 t[i] = i end", "60000",
         "not enough memory (the script may use at most 64 MB)"},
    };
    int starts = 0;
    for (const auto& row : cases) {
        writeScript(QString("mark_needs_elevate()\n") + row.script);
        QFile::remove(elevationRecord_);
        QProcessEnvironment environment = elevationEnvironment("5");
        environment.insert("ZORVAN_UPDATER_SCRIPT_TIME_MS", row.timeMs);
        environment.insert("ZORVAN_UPDATER_SCRIPT_MEMORY_MB", "64");
        // The flag set before the script was ended still asks for the elevated run.
        const Result result = runUpdater(firstRunArguments(), environment);
        EXPECT_EQ(result.exitCode, 1) << row.name;
        EXPECT_FALSE(elevationRecord().isEmpty()) << row.name;
        EXPECT_TRUE(updaterLog().contains(row.logged)) << row.name << "\n" << updaterLog().toStdString();
        EXPECT_EQ(startsLogged(), ++starts) << row.name;
    }
}

// The system refuses a step; the stub grants the rights by letting the folder change again, and
// the elevated run then completes the script, from its first line, and the first run restarts the
// launcher once.
TEST_F(UpdaterProgram, TheElevatedRunCompletesTheScriptAndTheFirstRunRestartsTheLauncher) {
    const QString check =
        "if tostring(succeed) == 'true' then\nelse\n    mark_needs_elevate()\n    lua_exit()\nend\n";
    writeFile(temp_ + "/new.bin", "new contents", 0755);
    writeFile(install_ + "/old.bin", "old contents");
    const std::optional<QString> locked = lockedFolder();
    if (!locked) {
        GTEST_SKIP() << "the file system cannot make a folder immutable";
    }
    writeScript("local succeed = delete_file('{install}/old.bin')\n" + check +
                "succeed = copy_file('{temp}/new.bin', '{install}/locked/granted')\n" + check +
                "succeed = copy_file('{temp}/new.bin', '{install}/new.bin')\n");
    const Result result = runUpdater(firstRunArguments(), elevationEnvironment("", *locked));
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(readFile(install_ + "/new.bin"), "new contents");
    EXPECT_TRUE(QFileInfo::exists(*locked + "/granted"));
    EXPECT_FALSE(QFileInfo::exists(install_ + "/old.bin"));
    ASSERT_TRUE(awaitLaunch().has_value());
    EXPECT_EQ(startsLogged(), 1);
    EXPECT_EQ(launches().size(), 1);
}

// The launcher raised its descriptor limit from the 1,024 it was given (and says so in the
// updater's environment): the updater runs, and starts the launcher again, under 1,024.
TEST_F(UpdaterProgram, TheLauncherStartsAgainUnderTheDescriptorLimitItWasFirstGiven) {
    writeScript("");
    // Within the hard limit the tests run under (a plain `ulimit -n 1024` sets it as low), which
    // a process without the right to raise it cannot leave.
    rlimit current{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &current), 0);
    const rlim_t hard = current.rlim_max;
    const rlim_t start = std::min<rlim_t>(1024, hard / 4);
    descriptorLimits_ = rlimit{hard, hard};
    QProcessEnvironment raised = environment();
    raised.insert("ZORVAN_START_DESCRIPTOR_LIMIT", QString::number(start));
    const QString limits = root_ + "/launcher-limits.txt";
    raised.insert("ZORVAN_FAKE_LAUNCHER_LIMITS", limits);
    EXPECT_EQ(runUpdater(firstRunArguments(), raised).exitCode, 0);
    ASSERT_TRUE(awaitLaunch().has_value());
    ASSERT_TRUE(test_wait::until([&] { return !readFile(limits).isEmpty(); }));
    EXPECT_EQ(readFile(limits).toStdString(), std::to_string(start) + " " + std::to_string(hard));
}

// The link the launcher held when it handed over reaches the launcher started again as its one
// argument, and nothing else: neither its environment nor the updater's log. A text of another
// form is not passed on.
TEST_F(UpdaterProgram, TheLinkTheLauncherHeldIsTheArgumentOfTheLauncherStartedAgain) {
    writeScript("");
    const struct {
        const char* link;
        bool passed;
    } cases[] = {
        {"zorvan://vesprin/draft/draft-7", true},
        {"zorvan://vesprin/game/a_b-9", true},
        {"zorvan://vesprin/game/a b", false},
        {"zorvan://vesprin/game/x\n2024-01-04 09:05:03 [SEVE] forged", false},
        {"https://vesprin/game/g-1", false},
        {"--help", false},
    };
    const QString environmentFile = root_ + "/launcher-environment.txt";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.link);
        QFile::remove(launchRecord_);
        QFile::remove(environmentFile);
        QProcessEnvironment handedOver = environment();
        handedOver.insert("ZORVAN_UPDATER_LINK", c.link);
        handedOver.insert("ZORVAN_FAKE_LAUNCHER_ENVIRONMENT", environmentFile);
        EXPECT_EQ(runUpdater(firstRunArguments(), handedOver).exitCode, 0);
        const std::optional<QStringList> launch = awaitLaunch();
        ASSERT_TRUE(launch.has_value());
        EXPECT_EQ(launch->mid(2), c.passed ? QStringList{c.link} : QStringList());
        ASSERT_TRUE(test_wait::until([&] { return !readFile(environmentFile).isEmpty(); }));
        EXPECT_FALSE(readFile(environmentFile).contains("ZORVAN_UPDATER_LINK"));
        EXPECT_FALSE(updaterLog().contains(QString::fromUtf8(c.link)));
    }
}

// The first run stages a folder, a file and links before a step fails for want of rights, and
// undoes them; the elevated run repeats the script from its first line and completes it.
TEST_F(UpdaterProgram, TheElevatedRunRepeatsTheFoldersAndLinksOfTheFirstRun) {
    const QString check =
        "if tostring(succeed) == 'true' then\nelse\n    mark_needs_elevate()\n    lua_exit()\nend\n";
    writeFile(temp_ + "/libz.so.2", "library", 0755);
    const std::optional<QString> locked = lockedFolder();
    if (!locked) {
        GTEST_SKIP() << "the file system cannot make a folder immutable";
    }
    writeScript("local succeed = create_directory('{install}/lib/new')\n" + check +
                "succeed = copy_file('{temp}/libz.so.2', '{install}/lib/new/libz.so.2')\n" + check +
                "succeed = create_symbol('{install}/lib/new', 'libz.so.2', 'libz.so')\n" + check +
                "succeed = create_symbol('{install}', 'lib/new/libz.so', 'current')\n" + check +
                "succeed = copy_file('{temp}/libz.so.2', '{install}/locked/granted')\n" + check);
    const Result result = runUpdater(firstRunArguments(), elevationEnvironment("", *locked));
    EXPECT_EQ(result.exitCode, 0) << updaterLog().toStdString();
    EXPECT_EQ(readFile(install_ + "/current"), "library");
    EXPECT_EQ(QFileInfo(install_ + "/lib/new/libz.so").symLinkTarget(), install_ + "/lib/new/libz.so.2");
    EXPECT_EQ(QFileInfo(install_ + "/current").symLinkTarget(), install_ + "/lib/new/libz.so");
    EXPECT_TRUE(QFileInfo::exists(*locked + "/granted"));
    EXPECT_EQ(QDir(install_ + "/lib/new").entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              (QStringList{"libz.so", "libz.so.2"}));
    ASSERT_TRUE(awaitLaunch().has_value());
    EXPECT_EQ(launches().size(), 1);
}

// Declined (126) and failed (127) elevations and a failed elevated run all end with 1.
TEST_F(UpdaterProgram, AFailedElevationEndsWith1AndStillRestartsTheLauncher) {
    writeScript(kNeedsElevation);
    int starts = 0;
    for (const QString code : {"126", "127", "3"}) {
        EXPECT_EQ(runUpdater(firstRunArguments(), elevationEnvironment(code)).exitCode, 1)
            << code.toStdString();
        EXPECT_TRUE(updaterLog().contains("The elevated run failed with exit code " + code));
        EXPECT_EQ(startsLogged(), ++starts);
    }

    QProcessEnvironment missingCommand = environment();
    missingCommand.insert("ZORVAN_UPDATER_ELEVATE_COMMAND", root_ + "/no-such-command");
    EXPECT_EQ(runUpdater(firstRunArguments(), missingCommand).exitCode, 1);
    EXPECT_EQ(startsLogged(), ++starts);
}

// The launcher hands its own standard error to the updater by a descriptor named in the
// environment. When the line that shows the updater runs cannot be written, that descriptor is
// closed all the same: the run with raised rights never inherits it.
TEST_F(UpdaterProgram, TheLaunchersStandardErrorIsNotHandedOnWhenTheFirstLineCannotBeWritten) {
    writeScript(kNeedsElevation);
    int ends[2] = {-1, -1};
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    const FileDescriptor readEnd(ends[0]);
    const FileDescriptor writeEnd(ends[1]);
    constexpr int kNamed = 9;
    SpawnSetup setup;
    ::posix_spawn_file_actions_addopen(&setup.actions, STDERR_FILENO, "/dev/null", O_RDONLY, 0);
    ::posix_spawn_file_actions_adddup2(&setup.actions, writeEnd.get(), kNamed);
    QProcessEnvironment environment = elevationEnvironment("0");
    environment.insert("ZORVAN_UPDATER_STDERR_FD", QString::number(kNamed));
    environment.insert("ZORVAN_TEST_ELEVATE_FD", QString::number(kNamed));
    std::vector<std::string> arguments{ZORVAN_UPDATER_PROGRAM};
    for (const QString& argument : firstRunArguments()) {
        arguments.push_back(argument.toStdString());
    }
    std::vector<std::string> variables;
    for (const QString& variable : environment.toStringList()) {
        variables.push_back(variable.toStdString());
    }
    pid_t updater = 0;
    ASSERT_EQ(::posix_spawn(&updater, ZORVAN_UPDATER_PROGRAM, &setup.actions, &setup.attributes,
                            spawnList(arguments).data(), spawnList(variables).data()),
              0);
    int status = 0;
    ASSERT_EQ(::waitpid(updater, &status, 0), updater);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    ASSERT_FALSE(elevationRecord().isEmpty());
    EXPECT_FALSE(elevationRecord().contains("descriptor 9 open"))
        << elevationRecord().join('\n').toStdString();
}

// An updater killed part-way leaves its journal beside the script; the next updater run first
// undoes that run (killed while it staged) or finishes it (killed while it went into place), and
// then applies its script whole.
TEST_F(UpdaterProgram, TheNextRunSettlesARunThatWasKilledPartWay) {
    const QString check =
        "if tostring(succeed) == 'true' then\nelse\n    mark_needs_elevate()\n    lua_exit()\nend\n";
    writeFile(temp_ + "/new.bin", "new");
    // Noted steps: the two copies and the removal, the plan, then add, replace and drop.
    writeScript("local succeed = copy_file('{temp}/new.bin', '{install}/added.bin')\n" + check +
                "succeed = copy_file('{temp}/new.bin', '{install}/replaced.bin')\n" + check +
                "succeed = delete_file('{install}/dropped.txt')\n" + check);
    const struct {
        int step;
        const char* settled;
    } cases[] = {
        {2, "An earlier updater run was stopped part-way; it is undone now"},
        {6, "An earlier updater run was stopped while it put its update in place; it is finished now"}};
    for (const auto& row : cases) {
        QFile::remove(install_ + "/added.bin");
        writeFile(install_ + "/replaced.bin", "old");
        writeFile(install_ + "/dropped.txt", "dropped");
        QProcess stopped;
        QProcessEnvironment environment = this->environment();
        environment.insert("ZORVAN_TEST_STOP_AFTER_STEP", QString::number(row.step));
        environment.insert("ZORVAN_TEST_STOP_RECORD", root_ + "/stopped");
        stopped.setProcessEnvironment(environment);
        stopped.start(ZORVAN_STOPPING_UPDATER, firstRunArguments());
        ASSERT_TRUE(stopped.waitForFinished(test_wait::scaledMs()));
        EXPECT_EQ(stopped.exitStatus(), QProcess::CrashExit) << row.step;
        ASSERT_TRUE(QFile::exists(root_ + "/stopped"));

        EXPECT_EQ(runUpdater(firstRunArguments()).exitCode, 0) << row.step;
        EXPECT_EQ(readFile(install_ + "/added.bin"), "new") << row.step;
        EXPECT_EQ(readFile(install_ + "/replaced.bin"), "new") << row.step;
        EXPECT_FALSE(QFileInfo::exists(install_ + "/dropped.txt")) << row.step;
        EXPECT_EQ(QDir(install_).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                  (QStringList{"added.bin", "replaced.bin", "zorvan launcher"}))
            << row.step;
        EXPECT_TRUE(updaterLog().contains(row.settled)) << row.step << updaterLog().toStdString();
        EXPECT_FALSE(QFileInfo::exists(QFileInfo(script_).path() + "/update_journal")) << row.step;
        QFile::remove(root_ + "/stopped");
        QFile::remove(updaterLogPath());
    }
}

TEST_F(UpdaterProgram, ALauncherThatCannotBeStartedIsAFailure) {
    writeScript(kCreatesFolder);
    QStringList arguments = firstRunArguments();
    arguments[3] = install_ + "/missing launcher";
    EXPECT_EQ(runUpdater(arguments).exitCode, 1);
    EXPECT_TRUE(scriptRan());
}

TEST_F(UpdaterProgram, WaitsForTheLaunchersProcessBeforeRunningTheScript) {
    writeScript(kCreatesFolder);
    const QString release = root_ + "/release";
    QProcess oldLauncher;
    QProcessEnvironment holding = environment();
    holding.remove("ZORVAN_FAKE_LAUNCHER_RECORD");
    holding.insert("ZORVAN_FAKE_LAUNCHER_HOLD", release);
    oldLauncher.setProcessEnvironment(holding);
    oldLauncher.start(launcher_, {});
    ASSERT_TRUE(oldLauncher.waitForStarted());
    const QString processId = QString::number(oldLauncher.processId());

    QProcess updater;
    updater.setProcessEnvironment(environment());
    updater.start(ZORVAN_UPDATER_PROGRAM, firstRunArguments(processId));
    ASSERT_TRUE(updater.waitForStarted());
    ASSERT_TRUE(awaitLogLine("Waiting for the launcher's process " + processId + " to end"));
    EXPECT_FALSE(scriptRan());
    EXPECT_EQ(updater.state(), QProcess::Running);

    writeFile(release, {});
    ASSERT_TRUE(oldLauncher.waitForFinished(test_wait::scaledMs()));
    ASSERT_TRUE(updater.waitForFinished(test_wait::scaledMs()));
    EXPECT_EQ(updater.exitCode(), 0);
    EXPECT_TRUE(scriptRan());
    EXPECT_TRUE(awaitLaunch().has_value());
}

TEST_F(UpdaterProgram, DoesNotWaitForAProcessThatIsNotTheLauncher) {
    writeScript(kCreatesFolder);
    QProcess other;
    other.start("sleep", {"60"});
    ASSERT_TRUE(other.waitForStarted());
    const Result result = runUpdater(firstRunArguments(QString::number(other.processId())));
    EXPECT_EQ(other.state(), QProcess::Running);
    other.kill();
    other.waitForFinished();
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_TRUE(scriptRan());
}

// Two updaters on one install: the one that finds the other at work changes nothing and starts no
// launcher of its own; the one at work starts the launcher once it is done.
TEST_F(UpdaterProgram, AnUpdaterThatFindsAnotherAtWorkStartsNoLauncher) {
    writeScript(kCreatesFolder);
    const QString held = root_ + "/held";
    QProcessEnvironment holding = environment();
    holding.insert("LD_PRELOAD", ZORVAN_FILE_STEP_SHIM);
    holding.insert("ASAN_OPTIONS", holding.value("ASAN_OPTIONS") + ":verify_asan_link_order=0");
    holding.insert("ZORVAN_SHIM_HOLD_BEFORE", "mkdir ");
    holding.insert("ZORVAN_SHIM_HOLD_MS", "3000");
    holding.insert("ZORVAN_SHIM_HELD", held);
    QProcess atWork;
    atWork.setProcessEnvironment(holding);
    atWork.start(ZORVAN_UPDATER_PROGRAM, firstRunArguments());
    ASSERT_TRUE(test_wait::until([&] { return QFile::exists(held); }));

    EXPECT_EQ(runUpdater(firstRunArguments()).exitCode, 1);
    EXPECT_TRUE(
        updaterLog().contains("Another updater is at work on the install folder; this one changes nothing"))
        << updaterLog().toStdString();
    EXPECT_TRUE(launches().isEmpty()) << launches().join('\n').toStdString();

    ASSERT_TRUE(atWork.waitForFinished(test_wait::scaledMs()));
    EXPECT_EQ(atWork.exitCode(), 0);
    EXPECT_TRUE(scriptRan());
    ASSERT_TRUE(awaitLaunch().has_value());
    EXPECT_EQ(launches().size(), 1);
}

} // namespace

// The launcher that hands over takes the gate and hands it on with every link it held or received:
// the updater holds that very gate on (no start runs a launcher once the launcher's copy is gone),
// shows the launcher that it does, and starts the launcher again with the links, in their order.
TEST_F(UpdaterProgram, AnUpdaterHandedTheGateAndTheLinksHoldsItOnAndPassesEveryLinkInOrder) {
    writeScript("");
    const QString folder = QFileInfo(firstRunArguments()[2]).absolutePath();
    const QString gatePath = folder + "/updater.lock";
    FileDescriptor gate(start_gate::hold(QFile::encodeName(folder).constData()));
    ASSERT_TRUE(gate.isValid());
    int ends[2] = {-1, -1};
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    FileDescriptor linksRead(ends[0]);
    FileDescriptor linksWrite(ends[1]);
    const QByteArray links = "zorvan://vesprin/game/one\nzorvan://vesprin/draft/two\nno link\n"
                             "zorvan://vesprin/signup-completed\nzorvan://vesprin/game/three\n";
    ASSERT_EQ(::write(linksWrite.get(), links.constData(), links.size()), links.size());
    linksWrite.reset();

    const QString held = root_ + "/held";
    QProcessEnvironment handedOver = environment();
    handedOver.insert("ZORVAN_UPDATER_GATE_FD", QString::number(gate.get()));
    handedOver.insert("ZORVAN_UPDATER_LINKS_FD", QString::number(linksRead.get()));
    handedOver.insert("ZORVAN_UPDATER_LINK", "zorvan://vesprin/game/three");
    handedOver.insert("LD_PRELOAD", ZORVAN_FILE_STEP_SHIM);
    handedOver.insert("ASAN_OPTIONS", handedOver.value("ASAN_OPTIONS") + ":verify_asan_link_order=0");
    handedOver.insert("ZORVAN_SHIM_HOLD_BEFORE", "update_journal");
    handedOver.insert("ZORVAN_SHIM_HOLD_MS", "1500");
    handedOver.insert("ZORVAN_SHIM_HELD", held);
    // As the launcher starts it: its running line on the standard error, which it then gives back.
    constexpr int kOwnError = 9;
    handedOver.insert("ZORVAN_UPDATER_STDERR_FD", QString::number(kOwnError));
    QProcess updater;
    updater.setProcessEnvironment(handedOver);
    updater.setChildProcessModifier([gate = gate.get(), read = linksRead.get()] {
        ::fcntl(gate, F_SETFD, 0);
        ::fcntl(read, F_SETFD, 0);
        ::dup2(STDERR_FILENO, kOwnError);
    });
    updater.start(ZORVAN_UPDATER_PROGRAM, firstRunArguments());
    ASSERT_TRUE(updater.waitForStarted());
    gate.reset();
    linksRead.reset();

    ASSERT_TRUE(test_wait::until([&] { return QFile::exists(held); }));
    EXPECT_EQ(start_gate::look(QFile::encodeName(gatePath).constData()), start_gate::Seen::held)
        << "the gate was let go";
    ASSERT_TRUE(updater.waitForFinished(test_wait::scaledMs(std::chrono::seconds(60))));
    EXPECT_EQ(updater.exitCode(), 0) << updaterLog().toStdString();
    EXPECT_TRUE(
        updater.readAllStandardError().contains("zorvan updater holds the gate\nzorvan updater running\n"));
    const std::optional<QStringList> launch = awaitLaunch();
    ASSERT_TRUE(launch.has_value());
    EXPECT_EQ(launch->mid(2),
              (QStringList{"zorvan://vesprin/game/one", "zorvan://vesprin/draft/two",
                           "zorvan://vesprin/signup-completed", "zorvan://vesprin/game/three"}));
    EXPECT_TRUE(updaterLog().contains("with the 4 links it was handed")) << updaterLog().toStdString();
    EXPECT_FALSE(updaterLog().contains("vesprin/game")) << updaterLog().toStdString();
}

// A gate that cannot be written (immutable, say) is taken by the launcher for reading and handed on
// so: the updater holds it on all the same and says, as when it takes such a gate itself, that the
// starts waiting at it cannot note their order there.
TEST_F(UpdaterProgram, AnUpdaterHandedAGateThatCannotBeWrittenHoldsItOnAndSaysSo) {
    writeScript("");
    const QString gatePath = this->gatePath();
    writeFile(gatePath, {});
    if (!setImmutable(gatePath, true)) {
        GTEST_SKIP() << "the file system cannot make a file immutable here (it needs root)";
    }
    FileDescriptor gate(start_gate::hold(QFile::encodeName(QFileInfo(gatePath).absolutePath()).constData()));
    ASSERT_TRUE(gate.isValid()) << std::strerror(errno);
    ASSERT_EQ(::fcntl(gate.get(), F_GETFL) & O_ACCMODE, O_RDONLY);

    QProcessEnvironment handedOver = environment();
    handedOver.insert("ZORVAN_UPDATER_GATE_FD", QString::number(gate.get()));
    constexpr int kOwnError = 9;
    handedOver.insert("ZORVAN_UPDATER_STDERR_FD", QString::number(kOwnError));
    QProcess updater;
    updater.setProcessEnvironment(handedOver);
    updater.setChildProcessModifier([gate = gate.get()] {
        ::fcntl(gate, F_SETFD, 0);
        ::dup2(STDERR_FILENO, kOwnError);
    });
    updater.start(ZORVAN_UPDATER_PROGRAM, firstRunArguments());
    ASSERT_TRUE(updater.waitForStarted());
    gate.reset();
    ASSERT_TRUE(updater.waitForFinished(test_wait::scaledMs(std::chrono::seconds(60))));
    EXPECT_EQ(updater.exitCode(), 0) << updaterLog().toStdString();
    EXPECT_TRUE(updater.readAllStandardError().contains("zorvan updater holds the gate\n"));
    EXPECT_TRUE(updaterLog().contains(
        "The start gate " + gatePath +
        " cannot be written: it is held for reading, at which starts of the launcher wait for this "
        "update all the same"))
        << updaterLog().toStdString();
    EXPECT_TRUE(awaitLaunch().has_value());
}
