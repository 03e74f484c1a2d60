// The launcher's real entry in an install whose program code and engine library a release replaces
// by stand-ins that do not fit the other release's: whatever stopped the real updater, and while
// it works, a start runs one release whole.
#include "tests/support/test_env.h"
#include "tests/support/wait_until.h"
#include "tests/updater/updater_fixture.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <csignal>
#include <gtest/gtest.h>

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
        for (const QString name : {"update_journal", "update_settled", "stopped", "held"}) {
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

    static int ended(QProcess& process) {
        if (!process.waitForFinished(test_wait::scaledMs(std::chrono::seconds(60)))) {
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

    Start endOf(QProcess& launcher) const {
        Start start;
        start.exitCode = ended(launcher);
        start.output = QString::fromUtf8(launcher.readAllStandardOutput()).trimmed();
        start.errors = QString::fromUtf8(launcher.readAllStandardError());
        return start;
    }

    Start runLauncher() const {
        QProcess launcher;
        startLauncher(launcher, environment());
        return endOf(launcher);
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

// A launcher run from a folder that is no install of its own (no signed configuration beside it)
// leaves the journal of the install's stopped run alone; that install's next start settles it.
TEST_F(SettledStart, OnlyAStartOfTheInstallItselfSettlesItsStoppedRun) {
    QProcess updater;
    holdUpdaterAfterItsCommit(updater, "60000");
    ASSERT_FALSE(HasFatalFailure());
    updater.kill();
    EXPECT_EQ(ended(updater), -1);
    ASSERT_TRUE(QFile::exists(support_ + "/update_journal"));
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

// A start while the updater holds just after its commit waits for it and runs the new release; a
// start while it hangs longer than the start's limit goes on without it and says so.
TEST_F(SettledStart, AStartWhileTheUpdaterWorksWaitsForItAndThenRunsTheNewRelease) {
    struct Row {
        const char* waitLimitMs;
        const char* release;
    };
    for (const Row row : {Row{"60000", "release B"}, Row{"200", "release A"}}) {
        QProcess updater;
        holdUpdaterAfterItsCommit(updater, "4000");
        ASSERT_FALSE(HasFatalFailure());
        QProcessEnvironment environment = this->environment();
        environment.insert("ZORVAN_UPDATE_WAIT_MS", row.waitLimitMs);
        QProcess launcher;
        startLauncher(launcher, environment);
        const Start start = endOf(launcher);
        EXPECT_EQ(start.exitCode, 0) << start.errors.toStdString();
        EXPECT_EQ(start.output.toStdString(), row.release) << row.waitLimitMs;
        if (QString(row.release) == "release A") {
            EXPECT_TRUE(
                start.errors.contains("vesprin: the updater still works after 200 ms: this start goes on "
                                      "without it"))
                << start.errors.toStdString();
        }
        EXPECT_EQ(ended(updater), 0);
        EXPECT_EQ(snapshot(), releaseB_);
    }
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

} // namespace
