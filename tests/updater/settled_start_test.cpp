// The launcher's real entry in an install whose program code and engine library a release replaces
// by stand-ins that do not fit the other release's: whatever stopped the real updater, and while
// it works, a start runs one release whole.
#include "platform/common/file_descriptor.h"
#include "tests/support/loop_disk.h"
#include "tests/support/small_disk.h"
#include "tests/support/test_env.h"
#include "tests/support/wait_until.h"
#include "tests/updater/updater_fixture.h"
#include "updater/settled_record.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QThread>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <sys/file.h>
#include <sys/stat.h>
#include <vector>

namespace {

const QByteArray kConfiguration = R"({"environment": "dev"})";
const char* const kCheck = "if tostring(succeed) ~= 'true' then error('step failed') end\n";

class SettledStart : public ::testing::Test {
public:
    struct Start {
        int exitCode = -1; // -1: ended by a signal, or not in time
        QString output;
        QString errors;
    };

    void SetUp() override {
        root_ = test_env::freshDir("settled-start");
        prepare();
    }

    // The install, the application-support folder and the runtime folder below root_.
    void prepare() {
        data_ = root_ + "/data";
        support_ = data_ + "/Zorvan/Zorvan";
        install_ = root_ + "/install";
        temp_ = root_ + "/temp";
        runtime_ = root_ + "/runtime";
        for (const QString& folder : {support_ + "/updater", temp_, runtime_}) {
            ASSERT_TRUE(QDir().mkpath(folder));
        }
        QFile::setPermissions(runtime_, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // The updater is installed in the application-support folder's updater tree.
        ASSERT_TRUE(QFile::link(ZORVAN_UPDATER_PROGRAM, support_ + "/updater/updater"));
        for (const QString name : {"libvesprin.so", "libzorvan_engine.so"}) {
            ASSERT_TRUE(QFile::copy(release("B") + name, temp_ + "/" + name));
        }
        QString script = "local succeed\n";
        for (const QString name : {"libvesprin.so", "libzorvan_engine.so"}) {
            script += "succeed = copy_file('" + temp_ + "/" + name + "', '" + install_ + "/" + name + "')\n" +
                      kCheck;
        }
        UpdaterFixture::writeFile(support_ + "/update_script.lua", script.toUtf8());
        releaseA_ = releaseSnapshot("A");
        releaseB_ = releaseSnapshot("B");
    }

    // A test may leave the gate immutable, and the test's folders must go.
    void TearDown() override { mutableAgain(support_ + "/updater.lock"); }

    static void mutableAgain(const QString& path) {
        const QFileInfo file(path);
        if (file.isFile() && !file.isSymLink()) {
            UpdaterFixture::setImmutable(path, false);
        }
    }

    static QString release(const QString& name) {
        return QString(ZORVAN_STANDIN_RELEASES) + "/" + name + "/";
    }

    void installReleaseA() const {
        QDir(install_).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(install_));
        ASSERT_TRUE(QFile::copy(ZORVAN_ENTRY_PROGRAM, install_ + "/vesprin"));
        // An install of its own: only such a one is updated.
        UpdaterFixture::writeFile(install_ + "/wardle.json", kConfiguration);
        for (const QString name : {"libvesprin.so", "libzorvan_engine.so"}) {
            ASSERT_TRUE(QFile::copy(release("A") + name, install_ + "/" + name));
        }
        for (const QString name : {"update_journal", "update_settled", "update_left", "stopped", "held",
                                   "log.txt", "updater.log"}) {
            QFile::remove(support_ + "/" + name);
        }
    }

    QProcessEnvironment environment() const {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("XDG_DATA_HOME", data_);
        environment.insert("XDG_RUNTIME_DIR", runtime_);
        environment.insert("ZORVAN_UPDATER_PAUSE_MS", "0");
        return environment;
    }

    // The first run of the updater on the script, with the file-step shim and its settings.
    void startUpdater(QProcess& updater, const QHash<QString, QString>& shim) const {
        QProcessEnvironment environment = this->environment();
        environment.insert("LD_PRELOAD", ZORVAN_FILE_STEP_SHIM);
        environment.insert("ASAN_OPTIONS", environment.value("ASAN_OPTIONS") + ":verify_asan_link_order=0");
        for (auto it = shim.cbegin(); it != shim.cend(); ++it) {
            environment.insert(it.key(), it.value());
        }
        updater.setProcessEnvironment(environment);
        updater.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        updater.start(ZORVAN_UPDATER_PROGRAM,
                      {"false", "0", support_ + "/update_script.lua", install_ + "/vesprin"});
    }

    // Release A installed, and the updater on its way to release B held for the time just after
    // its commit, before it renames anything into place.
    void holdUpdaterAfterItsCommit(QProcess& updater, const QString& holdMs) const {
        installReleaseA();
        ASSERT_FALSE(HasFatalFailure());
        const QString held = support_ + "/held";
        startUpdater(updater, {{"ZORVAN_SHIM_HOLD_BEFORE", "/libvesprin.so"},
                               {"ZORVAN_SHIM_HOLD_MS", holdMs},
                               {"ZORVAN_SHIM_HELD", held}});
        ASSERT_TRUE(test_wait::until([&] { return QFile::exists(held); }));
    }

    static int ended(QProcess& process, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
        if (!process.waitForFinished(test_wait::scaledMs(limit))) {
            process.kill();
            process.waitForFinished();
            return -1;
        }
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    }

    void startLauncher(QProcess& launcher, const QProcessEnvironment& environment) const {
        launcher.setProcessEnvironment(environment);
        launcher.start(install_ + "/vesprin", {});
    }

    Start endOf(QProcess& launcher, std::chrono::milliseconds limit = std::chrono::seconds(60)) const {
        Start start;
        start.exitCode = ended(launcher, limit);
        start.output = QString::fromUtf8(launcher.readAllStandardOutput()).trimmed();
        start.errors = QString::fromUtf8(launcher.readAllStandardError());
        return start;
    }

    Start runLauncher() const {
        QProcess launcher;
        startLauncher(launcher, environment());
        return endOf(launcher);
    }

    // Release A installed, and the updater on its way to release B killed just after its commit:
    // its journal records a run that a start must finish before it loads anything.
    void killUpdaterAfterItsCommit() const {
        QProcess updater;
        holdUpdaterAfterItsCommit(updater, "60000");
        ASSERT_FALSE(HasFatalFailure());
        updater.kill();
        ASSERT_EQ(ended(updater), -1);
        ASSERT_TRUE(QFile::exists(support_ + "/update_journal"));
    }

    // The installed updater becomes a script that runs the real one; the first `times` runs
    // through it have the file-step shim preloaded, which kills it before its call `killAt`.
    void installKilledUpdater(int killAt, int times) const {
        const QString installed = support_ + "/updater/updater";
        const QString count = support_ + "/updater/runs";
        QFile::remove(installed);
        QFile::remove(count);
        UpdaterFixture::writeFile(installed,
                                  ("#!/bin/sh\n"
                                   "echo run >> '" +
                                   count +
                                   "'\n"
                                   "if [ $(wc -l < '" +
                                   count + "') -le " + QString::number(times) +
                                   " ]; then\n"
                                   "  export LD_PRELOAD='" +
                                   ZORVAN_FILE_STEP_SHIM + "' ZORVAN_SHIM_KILL_AT=" +
                                   QString::number(killAt) + " ZORVAN_SHIM_STOPPED='" + support_ +
                                   "/stopped'\n"
                                   "  export ASAN_OPTIONS=\"$ASAN_OPTIONS:verify_asan_link_order=0\"\n"
                                   "fi\n"
                                   "exec '" +
                                   ZORVAN_UPDATER_PROGRAM + "' \"$@\"\n")
                                      .toUtf8(),
                                  0755);
    }

    // The installed updater is one of the release before, which knows no settle for a start: it
    // refuses the call as that release's updater does. A stand-in, since that program is no part of
    // this build.
    void installUpdaterOfTheReleaseBefore() const {
        const QString installed = support_ + "/updater/updater";
        QFile::remove(installed);
        UpdaterFixture::writeFile(installed, "#!/bin/sh\necho 'Expected 4 arguments but got 3' >&2\nexit 1\n",
                                  0755);
    }

    void installRealUpdater() const {
        QFile::remove(support_ + "/updater/updater");
        ASSERT_TRUE(QFile::link(ZORVAN_UPDATER_PROGRAM, support_ + "/updater/updater"));
    }

    QString logText() const { return QString::fromUtf8(test_env::readFile(support_ + "/log.txt")); }

    QString updaterLogText() const {
        return QString::fromUtf8(test_env::readFile(support_ + "/updater.log"));
    }

    // A start that loaded nothing because the last update could not be settled: it said so on the
    // standard error and in log.txt, in the launcher's log format, and ended with status 1.
    void expectRefused(const Start& start, const QString& why, const std::string& where) const {
        EXPECT_EQ(start.exitCode, 1) << where << ": " << start.errors.toStdString();
        EXPECT_EQ(start.output.toStdString(), "") << where;
        EXPECT_FALSE(start.errors.contains("cannot load the program")) << where;
        EXPECT_TRUE(
            start.errors.contains("vesprin: the last update can be neither finished nor undone now (" + why +
                                  "): this start loads nothing"))
            << where << ": " << start.errors.toStdString();
        const QRegularExpression line(
            "^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d \\[ERRO\\] The last update can be neither "
            "finished nor undone now \\(" +
                QRegularExpression::escape(why) +
                "\\): this start loads nothing, and the next start tries again$",
            QRegularExpression::MultilineOption);
        EXPECT_TRUE(line.match(logText()).hasMatch()) << where << ": " << logText().toStdString();
    }

    QStringList snapshot() const { return UpdaterFixture::snapshot(install_); }

    static QStringList releaseSnapshot(const QString& name) {
        QStringList entries;
        for (const QString part : {"libvesprin.so", "libzorvan_engine.so"}) {
            entries << part + " 755 " + UpdaterFixture::md5(test_env::readFile(release(name) + part));
        }
        entries << "vesprin 755 " + UpdaterFixture::md5(test_env::readFile(ZORVAN_ENTRY_PROGRAM));
        entries << "wardle.json 644 " + UpdaterFixture::md5(kConfiguration);
        entries.sort();
        return entries;
    }

    QString root_;
    QString data_;
    QString support_;
    QString install_;
    QString temp_;
    QString runtime_;
    QStringList releaseA_;
    QStringList releaseB_;
};

// The updater is killed before each of its file-system changes and flushes in turn (1, 2, ...
// until a run ends by itself): the next start settles what it left before it loads anything, and
// runs release A or release B whole, with the tree that release's and no journal.
TEST_F(SettledStart, AStartAfterAKillAtAnyStepRunsTheOldOrTheNewReleaseWhole) {
    const QString stopped = support_ + "/stopped";
    int call = 1;
    for (;; ++call) {
        installReleaseA();
        ASSERT_FALSE(HasFatalFailure());
        QProcess updater;
        startUpdater(updater,
                     {{"ZORVAN_SHIM_KILL_AT", QString::number(call)}, {"ZORVAN_SHIM_STOPPED", stopped}});
        const int exitCode = ended(updater);
        if (!QFile::exists(stopped)) {
            // No call left to stop before: the run ended by itself.
            EXPECT_EQ(exitCode, 0);
            EXPECT_EQ(snapshot(), releaseB_);
            break;
        }
        const std::string where = test_env::readFile(stopped).trimmed().toStdString();
        const Start start = runLauncher();
        EXPECT_EQ(start.exitCode, 0) << "killed before " << where << ": " << start.errors.toStdString();
        const QStringList settled = snapshot();
        EXPECT_TRUE((settled == releaseA_ && start.output == "release A") ||
                    (settled == releaseB_ && start.output == "release B"))
            << "killed before " << where << ", ran " << start.output.toStdString() << " in\n"
            << settled.join('\n').toStdString();
        EXPECT_FALSE(QFile::exists(support_ + "/update_journal")) << where;
    }
    // Staging, putting in place and clearing up take many calls.
    EXPECT_GT(call, 15);
}

// The updater is killed before each of its file-system changes and flushes in turn, and the
// installed updater is one of the release before, which cannot settle for a start, or none is
// installed (removed since): the start settles the run itself, as that updater would, and runs
// release A or release B whole; the updater's log and the record for the launcher's log say what
// became of the run.
TEST_F(SettledStart, AStartWhoseUpdaterCannotSettleSettlesTheRunItself) {
    const QString stopped = support_ + "/stopped";
    for (const bool updaterInstalled : {true, false}) {
        SCOPED_TRACE(updaterInstalled ? "an updater of the release before" : "no updater");
        for (int call = 1;; ++call) {
            installReleaseA();
            ASSERT_FALSE(HasFatalFailure());
            QProcess updater;
            startUpdater(updater,
                         {{"ZORVAN_SHIM_KILL_AT", QString::number(call)}, {"ZORVAN_SHIM_STOPPED", stopped}});
            ended(updater);
            if (!QFile::exists(stopped)) {
                EXPECT_GT(call, 15);
                break;
            }
            const std::string where = "killed before " + test_env::readFile(stopped).trimmed().toStdString();
            const bool journal = QFile::exists(support_ + "/update_journal");
            if (updaterInstalled) {
                installUpdaterOfTheReleaseBefore();
            } else {
                QFile::remove(support_ + "/updater/updater");
            }
            const Start start = runLauncher();
            EXPECT_EQ(start.exitCode, 0) << where << ": " << start.errors.toStdString();
            const QStringList settled = snapshot();
            EXPECT_TRUE((settled == releaseA_ && start.output == "release A") ||
                        (settled == releaseB_ && start.output == "release B"))
                << where << ", ran " << start.output.toStdString() << " in\n"
                << settled.join('\n').toStdString();
            EXPECT_FALSE(QFile::exists(support_ + "/update_journal")) << where;
            if (journal) {
                const QString log = updaterLogText();
                EXPECT_EQ(log.count("A start of the launcher "), 1) << where << ": " << log.toStdString();
                // The killed updater's lines and the start's alike, in the launcher's log format.
                const QRegularExpression line(
                    "^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d \\[(INFO|WARN|ERRO|SEVE)\\] \\S");
                for (const QString& written : log.split('\n', Qt::SkipEmptyParts)) {
                    EXPECT_TRUE(line.match(written).hasMatch()) << where << ": " << written.toStdString();
                }
                EXPECT_EQ(settled_record::take(support_.toStdString()).size(), 1U) << where;
            }
            installRealUpdater();
        }
    }
}

// A launcher run from a folder that is no install of its own (no signed configuration beside it)
// leaves the journal of the install's stopped run alone; that install's next start settles it.
TEST_F(SettledStart, OnlyAStartOfTheInstallItselfSettlesItsStoppedRun) {
    killUpdaterAfterItsCommit();
    ASSERT_FALSE(HasFatalFailure());
    const QByteArray journal = test_env::readFile(support_ + "/update_journal");

    ASSERT_TRUE(QFile::rename(install_ + "/wardle.json", root_ + "/wardle.json"));
    runLauncher();
    EXPECT_EQ(test_env::readFile(support_ + "/update_journal"), journal);

    ASSERT_TRUE(QFile::rename(root_ + "/wardle.json", install_ + "/wardle.json"));
    const Start start = runLauncher();
    EXPECT_EQ(start.exitCode, 0) << start.errors.toStdString();
    EXPECT_EQ(start.output.toStdString(), "release B");
    EXPECT_EQ(snapshot(), releaseB_);
    EXPECT_FALSE(QFile::exists(support_ + "/update_journal"));
}

// The install with its folders on a file system of a kind ("plain": the test's own folder), where
// the gate must hold as anywhere: each kind names the gate's file in its own way.
class GateOnFileSystem : public SettledStart, public ::testing::WithParamInterface<const char*> {
public:
    void SetUp() override {
        root_ = test_env::freshDir("settled-start");
        const QString kind = GetParam();
        QString failure;
        if (kind == "tmpfs") {
            smallDisk_ = std::make_unique<SmallDisk>(root_, 64 << 20);
            failure = smallDisk_->failure();
        } else if (kind != "plain") {
            loopDisk_ = std::make_unique<LoopDisk>(root_, kind);
            failure = loopDisk_->failure();
        }
        if (!failure.isEmpty()) {
            GTEST_SKIP() << failure.toStdString();
        }
        prepare();
    }

    std::unique_ptr<SmallDisk> smallDisk_;
    std::unique_ptr<LoopDisk> loopDisk_;
};

// A start while the updater holds just after its commit waits for it and runs the new release; a
// start while it hangs longer than the start's limit goes on without it and says so, and loads
// nothing while that updater holds the run's journal.
TEST_P(GateOnFileSystem, AStartWhileTheUpdaterWorksWaitsForItAndThenRunsTheNewRelease) {
    struct Row {
        const char* waitLimitMs;
        const char* release;
    };
    for (const Row row : {Row{"60000", "release B"}, Row{"200", ""}}) {
        QProcess updater;
        holdUpdaterAfterItsCommit(updater, "2000");
        ASSERT_FALSE(HasFatalFailure());
        QProcessEnvironment environment = this->environment();
        environment.insert("ZORVAN_UPDATE_WAIT_MS", row.waitLimitMs);
        QProcess launcher;
        startLauncher(launcher, environment);
        const Start start = endOf(launcher);
        if (QString(row.release).isEmpty()) {
            EXPECT_TRUE(
                start.errors.contains("vesprin: the updater still works after 200 ms: this start goes on "
                                      "without it"))
                << start.errors.toStdString();
            expectRefused(start, "an updater that does not end holds its journal", row.waitLimitMs);
        } else {
            EXPECT_EQ(start.exitCode, 0) << start.errors.toStdString();
            EXPECT_EQ(start.output.toStdString(), row.release) << row.waitLimitMs;
        }
        EXPECT_EQ(ended(updater), 0);
        EXPECT_EQ(snapshot(), releaseB_);
    }
}

INSTANTIATE_TEST_SUITE_P(FileSystems, GateOnFileSystem, ::testing::Values("plain", "tmpfs", "btrfs"));

// Something else than a file at the gate's path: a start alone goes on at once and says that it
// cannot see the gate; the updater moves it aside once, says so, and holds a gate of its own that a
// start during its work waits at. A start that would hang fails the test at its limit.
TEST_F(SettledStart, AnOddGateNeitherTurnsTheGateOffNorStallsAStart) {
    const QString gate = support_ + "/updater.lock";
    const QString aside = gate + ".not-a-file";
    const QString lockedElsewhere = root_ + "/locked-elsewhere";
    const QByteArray gateName = QFile::encodeName(gate);
    const auto locked = [](int descriptor) {
        struct flock whole {};
        whole.l_type = F_WRLCK;
        whole.l_whence = SEEK_SET;
        return ::flock(descriptor, LOCK_EX | LOCK_NB) == 0 && ::fcntl(descriptor, F_OFD_SETLK, &whole) == 0;
    };
    using Held = std::vector<FileDescriptor>;
    struct Row {
        const char* kind;
        // Makes it; false when this machine cannot. What stays open keeps its locks.
        std::function<bool(Held&)> make;
        QString logged;
    };
    const QString movedAside = " is no regular file but %1; it is moved aside to " + aside;
    const Row rows[] = {
        {"a FIFO", [&](Held&) { return ::mkfifo(gateName.constData(), 0600) == 0; },
         movedAside.arg("a FIFO")},
        {"a FIFO that another process locks",
         [&](Held& held) {
             held.emplace_back(::mkfifo(gateName.constData(), 0600) == 0
                                   ? ::open(gateName.constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC)
                                   : -1);
             return held.back().isValid() && ::flock(held.back().get(), LOCK_EX | LOCK_NB) == 0;
         },
         movedAside.arg("a FIFO")},
        {"a FIFO whose lock a process that only writes holds",
         [&](Held& held) {
             if (::mkfifo(gateName.constData(), 0600) != 0) {
                 return false;
             }
             // The writer can open it only while there is a reader, which then goes.
             const FileDescriptor reader(::open(gateName.constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
             held.emplace_back(::open(gateName.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
             return reader.isValid() && held.back().isValid() &&
                    ::flock(held.back().get(), LOCK_EX | LOCK_NB) == 0;
         },
         movedAside.arg("a FIFO")},
        {"a folder", [&](Held&) { return QDir().mkpath(gate); }, movedAside.arg("a folder")},
        {"a link to a file that another process locks",
         [&](Held& held) {
             UpdaterFixture::writeFile(lockedElsewhere, {});
             held.emplace_back(::open(QFile::encodeName(lockedElsewhere).constData(), O_RDWR | O_CLOEXEC));
             return held.back().isValid() && locked(held.back().get()) && QFile::link(lockedElsewhere, gate);
         },
         movedAside.arg("a symbolic link")},
        {"a file that cannot be written",
         [&](Held&) {
             UpdaterFixture::writeFile(gate, {});
             return UpdaterFixture::setImmutable(gate, true);
         },
         " cannot be written"},
    };
    QStringList notMade;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.kind);
        mutableAgain(gate);
        for (const QString& path : {gate, aside}) {
            QFile::remove(path);
            QDir(path).removeRecursively();
        }
        QFile::remove(support_ + "/updater.log");
        installReleaseA();
        ASSERT_FALSE(HasFatalFailure());
        Held held;
        if (!row.make(held)) {
            notMade << row.kind;
            continue;
        }
        const bool regular = QString(row.kind) == "a file that cannot be written";

        QProcess alone;
        startLauncher(alone, environment());
        const Start lone = endOf(alone, std::chrono::seconds(20));
        EXPECT_EQ(lone.exitCode, 0) << lone.errors.toStdString();
        EXPECT_EQ(lone.output.toStdString(), "release A");
        EXPECT_EQ(lone.errors.contains("this start cannot see whether an updater is at work"), !regular)
            << lone.errors.toStdString();

        QProcess updater;
        holdUpdaterAfterItsCommit(updater, "2000");
        ASSERT_FALSE(HasFatalFailure());
        QProcess during;
        startLauncher(during, environment());
        const Start waited = endOf(during, std::chrono::seconds(20));
        EXPECT_EQ(waited.exitCode, 0) << waited.errors.toStdString();
        EXPECT_EQ(waited.output.toStdString(), "release B") << waited.errors.toStdString();
        EXPECT_TRUE(waited.errors.contains("this start waits for it")) << waited.errors.toStdString();
        EXPECT_EQ(ended(updater), 0);
        EXPECT_EQ(snapshot(), releaseB_);
        const QString log = QString::fromUtf8(test_env::readFile(support_ + "/updater.log"));
        EXPECT_TRUE(log.contains("The start gate " + gate + row.logged)) << log.toStdString();
        if (!regular) {
            const QFileInfo now(gate);
            EXPECT_TRUE(now.isFile() && !now.isSymLink());
            EXPECT_TRUE(QFileInfo(aside).exists() || QFileInfo(aside).isSymLink());
        }
        mutableAgain(gate);
    }
    if (!notMade.isEmpty()) {
        GTEST_SKIP() << "this machine cannot make " << notMade.join(", ").toStdString()
                     << " at the gate's path (an immutable file needs root and a file system that "
                        "allows it)";
    }
}

// A start in a process namespace of its own, with its own /proc (as in a sandbox that shares the
// user's folders), sees the updater at work too.
TEST_F(SettledStart, AStartInAProcessNamespaceOfItsOwnWaitsForTheUpdaterToo) {
    QProcess updater;
    holdUpdaterAfterItsCommit(updater, "2000");
    ASSERT_FALSE(HasFatalFailure());
    QProcess launcher;
    launcher.setProcessEnvironment(environment());
    launcher.start("unshare", {"--pid", "--fork", "--mount-proc", install_ + "/vesprin"});
    const Start start = endOf(launcher);
    EXPECT_EQ(ended(updater), 0);
    if (start.exitCode != 0 && start.errors.startsWith("unshare:")) {
        GTEST_SKIP() << "cannot start a process in a namespace of its own, as root can: "
                     << start.errors.toStdString();
    }
    EXPECT_EQ(start.exitCode, 0) << start.errors.toStdString();
    EXPECT_EQ(start.output.toStdString(), "release B");
    EXPECT_TRUE(start.errors.contains("this start waits for it")) << start.errors.toStdString();
}

// A start asked to quit while it waits for the updater ends with status 0 and loads nothing.
TEST_F(SettledStart, AStartAskedToQuitWhileItWaitsEndsWithStatusZeroAndLoadsNothing) {
    QProcess updater;
    holdUpdaterAfterItsCommit(updater, "3000");
    ASSERT_FALSE(HasFatalFailure());
    QProcess launcher;
    startLauncher(launcher, environment());
    QByteArray said;
    ASSERT_TRUE(test_wait::until([&] {
        said += launcher.readAllStandardError();
        return said.contains("this start waits for it");
    }));
    ASSERT_EQ(::kill(static_cast<pid_t>(launcher.processId()), SIGTERM), 0);
    const Start start = endOf(launcher);
    EXPECT_EQ(start.exitCode, 0);
    EXPECT_EQ(start.output.toStdString(), "");
    EXPECT_EQ(ended(updater), 0);
}

// The updater of the hand-over is killed just after its commit, and the updater a start runs to
// settle that (`updater --settle`) is killed before each of its file-system changes and flushes
// in turn. Killed once, the start settles the run again; killed at every try, the start settles it
// itself. Either way it runs release A or B whole, and so does the next start.
TEST_F(SettledStart, AStartWhoseSettleIsKilledSettlesAgain) {
    for (const int times : {1, 2}) {
        int call = 1;
        for (;; ++call) {
            killUpdaterAfterItsCommit();
            ASSERT_FALSE(HasFatalFailure());
            QFile::remove(support_ + "/stopped");
            installKilledUpdater(call, times);
            const Start start = runLauncher();
            if (!QFile::exists(support_ + "/stopped")) {
                // No call left to stop before: the settle ended by itself.
                EXPECT_EQ(start.exitCode, 0) << start.errors.toStdString();
                EXPECT_EQ(start.output.toStdString(), "release B");
                EXPECT_EQ(snapshot(), releaseB_);
                break;
            }
            const std::string where = "killed " + std::to_string(times) + " times before " +
                                      test_env::readFile(support_ + "/stopped").trimmed().toStdString();
            const QStringList settled = snapshot();
            EXPECT_EQ(start.exitCode, 0) << where << ": " << start.errors.toStdString();
            EXPECT_TRUE((settled == releaseA_ && start.output == "release A") ||
                        (settled == releaseB_ && start.output == "release B"))
                << where << ", ran " << start.output.toStdString() << " in\n"
                << settled.join('\n').toStdString();
            EXPECT_FALSE(QFile::exists(support_ + "/update_journal")) << where;
            installRealUpdater();
            const Start next = runLauncher();
            EXPECT_EQ(next.exitCode, 0) << where << ": " << next.errors.toStdString();
            EXPECT_TRUE((snapshot() == releaseA_ && next.output == "release A") ||
                        (snapshot() == releaseB_ && next.output == "release B"))
                << where << ", then ran " << next.output.toStdString();
            EXPECT_FALSE(QFile::exists(support_ + "/update_journal")) << where;
        }
        // Putting the run in place and clearing up take several calls.
        EXPECT_GT(call, 5) << times;
    }
}

// An updater hung between its renames into place holds the journal: a start waits its limit for
// it, then loads nothing and says why, even when the installed updater cannot settle (one of the
// release before); once the updater has ended, a start runs the new release.
TEST_F(SettledStart, AStartThatCannotSettleTheRunLoadsNothingAndSaysWhy) {
    QProcess updater;
    installReleaseA();
    ASSERT_FALSE(HasFatalFailure());
    const QString held = support_ + "/held";
    startUpdater(updater,
                 {{"ZORVAN_SHIM_HOLD_BEFORE",
                   "rename " + QFileInfo(install_).canonicalFilePath() + "/.zorvan-update-2.new"},
                  {"ZORVAN_SHIM_HOLD_MS", QString::number(test_wait::scaledMs(std::chrono::seconds(5)))},
                  {"ZORVAN_SHIM_HELD", held}});
    ASSERT_TRUE(test_wait::until([&] { return QFile::exists(held); }));
    QProcessEnvironment environment = this->environment();
    environment.insert("ZORVAN_UPDATE_WAIT_MS", "200");
    for (const bool releaseBefore : {false, true}) {
        if (releaseBefore) {
            installUpdaterOfTheReleaseBefore();
        }
        QProcess launcher;
        QElapsedTimer starting;
        starting.start();
        startLauncher(launcher, environment);
        const Start start = endOf(launcher);
        const std::string where = releaseBefore ? "hung, updater of the release before" : "hung";
        // The limit is the start's in all: nothing waits for the journal after the updater's.
        EXPECT_LT(starting.elapsed(), test_wait::scaledMs(std::chrono::milliseconds(4000))) << where;
        EXPECT_TRUE(start.errors.contains("vesprin: the updater still works after 200 ms"))
            << where << ": " << start.errors.toStdString();
        expectRefused(start, "an updater that does not end holds its journal", where);
    }
    EXPECT_EQ(ended(updater), 0);
    installRealUpdater();
    EXPECT_EQ(runLauncher().output.toStdString(), "release B");
    EXPECT_EQ(snapshot(), releaseB_);
}

// The installed updater that a start runs to settle the journal stops before its first step: the
// start waits for it no longer than its limit, ends it, loads nothing and says why; asked to quit
// meanwhile, it ends it too and ends with status 0. It runs no second settle either way, and the
// next start settles the run.
TEST_F(SettledStart, AStartWhoseSettlingUpdaterIsStoppedEndsWithinItsBoundAndSaysWhy) {
    for (const bool quit : {false, true}) {
        const std::string where = quit ? "asked to quit" : "out of time";
        killUpdaterAfterItsCommit();
        ASSERT_FALSE(HasFatalFailure());
        const QString runs = support_ + "/updater/runs";
        QFile::remove(runs);
        QFile::remove(support_ + "/updater/updater");
        UpdaterFixture::writeFile(support_ + "/updater/updater",
                                  ("#!/bin/sh\necho $$ >> '" + runs + "'\nkill -STOP $$\nexec '" +
                                   ZORVAN_UPDATER_PROGRAM + "' \"$@\"\n")
                                      .toUtf8(),
                                  0755);
        QProcessEnvironment environment = this->environment();
        environment.insert("ZORVAN_UPDATE_WAIT_MS", quit ? "600000" : "1000");
        QProcess launcher;
        QElapsedTimer starting;
        starting.start();
        startLauncher(launcher, environment);
        if (quit) {
            ASSERT_TRUE(test_wait::until([&] { return QFile::exists(runs); }));
            ASSERT_EQ(::kill(static_cast<pid_t>(launcher.processId()), SIGTERM), 0);
        }
        const Start start = endOf(launcher);
        // Only a guard against a start that waits on.
        EXPECT_LT(starting.elapsed(), test_wait::scaledMs(std::chrono::milliseconds(10000))) << where;
        if (quit) {
            EXPECT_EQ(start.exitCode, 0) << where << ": " << start.errors.toStdString();
            EXPECT_EQ(start.output.toStdString(), "") << where;
        } else {
            expectRefused(start, "the updater that settles it did not end within 1000 ms", where);
        }
        const QList<QByteArray> settles = test_env::readFile(runs).trimmed().split('\n');
        EXPECT_EQ(settles.size(), 1) << where;
        EXPECT_FALSE(QFileInfo::exists("/proc/" + QString::fromLatin1(settles.first()))) << where;
        installRealUpdater();
        const Start next = runLauncher();
        EXPECT_EQ(next.exitCode, 0) << where << ": " << next.errors.toStdString();
        EXPECT_EQ(next.output.toStdString(), "release B") << where;
    }
}

// Another start's settle holds the journal: a start waits on while it works, within its limit, and
// then settles what is left itself; when that settle holds it past the limit, the start loads
// nothing and says what holds it.
TEST_F(SettledStart, AStartWaitsOnWhileAnotherStartsSettleHoldsTheJournalAndSaysWhatHoldsIt) {
    for (const bool pastTheLimit : {true, false}) {
        const std::string where = pastTheLimit ? "held past the limit" : "held a moment";
        killUpdaterAfterItsCommit();
        ASSERT_FALSE(HasFatalFailure());
        // Held as a settle holds it.
        FileDescriptor journal(
            ::open(QFile::encodeName(support_ + "/update_journal").constData(), O_RDONLY | O_CLOEXEC));
        ASSERT_EQ(::flock(journal.get(), LOCK_EX | LOCK_NB), 0);
        QProcessEnvironment environment = this->environment();
        environment.insert("ZORVAN_UPDATE_WAIT_MS", pastTheLimit ? "500" : "60000");
        QProcess launcher;
        startLauncher(launcher, environment);
        if (!pastTheLimit) {
            QThread::msleep(300);
            journal.reset();
        }
        const Start start = endOf(launcher);
        if (pastTheLimit) {
            expectRefused(start, "another start's settle still holds its journal", where);
            journal.reset();
        } else {
            EXPECT_EQ(start.exitCode, 0) << where << ": " << start.errors.toStdString();
            EXPECT_EQ(start.output.toStdString(), "release B") << where;
        }
    }
    EXPECT_EQ(runLauncher().output.toStdString(), "release B");
}

// A copy that the last update kept aside cannot be removed (a folder under a kept copy's name,
// which no unlink takes; so the system treats an immutable copy): starts spawn no updater for it
// beyond the one that settles the journal of a release that kept it there, the updater's log names
// it once a line, and no record says it is removed.
TEST_F(SettledStart, AKeptCopyThatCannotBeRemovedCostsStartsNoUpdater) {
    installReleaseA();
    ASSERT_FALSE(HasFatalFailure());
    const QString kept = install_ + "/.zorvan-update-1.old";
    ASSERT_TRUE(QDir().mkpath(kept));
    UpdaterFixture::writeFile(kept + "/inside", "the old library");
    // As the release before wrote it: the journal lists only what stays to remove.
    UpdaterFixture::writeFile(
        support_ + "/update_journal",
        ("zorvan-update-journal 1\ninstall " + install_ + "\nleft .zorvan-update-1.old\n").toUtf8());
    for (int start = 0; start < 3; ++start) {
        const Start ran = runLauncher();
        EXPECT_EQ(ran.exitCode, 0) << ran.errors.toStdString();
        EXPECT_EQ(ran.output.toStdString(), "release A");
    }
    EXPECT_TRUE(QFileInfo(kept).isDir());
    EXPECT_FALSE(QFile::exists(support_ + "/update_journal"));
    const QString log = updaterLogText();
    EXPECT_LE(log.count("A start of the launcher "), 1) << log.toStdString();
    EXPECT_FALSE(log.contains("is removed now")) << log.toStdString();
    EXPECT_FALSE(log.contains("beside .zorvan-update-1.old")) << log.toStdString();
    EXPECT_TRUE(log.contains("Cannot remove .zorvan-update-1.old: ")) << log.toStdString();
    for (const install_run::Settled& record : settled_record::take(support_.toStdString())) {
        EXPECT_NE(record.state, install_run::Settled::State::cleared);
    }
}

// An installed updater that cannot settle (one of a release that does not know how) and a journal
// that records no run, only why the last one was undone or what it left to remove: the install is
// one release whole, and the start loads it.
TEST_F(SettledStart, AJournalOfARunThatIsOverIsNoReasonToLoadNothing) {
    for (const QString records : {"failed vesprin cannot be replaced\n", "left .zorvan-update-1.old\n"}) {
        installReleaseA();
        ASSERT_FALSE(HasFatalFailure());
        QFile::remove(support_ + "/updater/updater");
        UpdaterFixture::writeFile(support_ + "/updater/updater", "#!/bin/sh\nexit 1\n", 0755);
        UpdaterFixture::writeFile(support_ + "/update_journal",
                                  ("zorvan-update-journal 1\ninstall " + install_ + "\n" + records).toUtf8());
        const Start start = runLauncher();
        EXPECT_EQ(start.exitCode, 0) << start.errors.toStdString();
        EXPECT_EQ(start.output.toStdString(), "release A") << records.toStdString();
        EXPECT_FALSE(start.errors.contains("this start loads nothing")) << start.errors.toStdString();
    }
}

} // namespace
