/*
 * Follows the update script from its text to its effect: the steps generateSelfUpdateScript
 * writes, what the updater's applyScript does with them in a real folder, and how the script
 * reaches an updater process. The script tests call the generator directly with small hand-made
 * file lists. The HandOver tests go through UpdateFilesManager, which has to plan before
 * updateDesktop is called, in an environment where starts and exits are only written to a log. The
 * UpdaterStart tests run real processes and judge them by what they print or record.
 */
#include "app/utils/logger.h"
#include "app/utils/path.h"
#include "app/utils/update/update_files_manager.h"
#include "app/utils/update/update_script.h"
#include "app/utils/update/updater_start.h"
#include "tests/app/update/update_test_support.h"
#include "tests/support/await_task.h"
#include "tests/support/test_env.h"
#include "tests/support/wait_until.h"
#include "updater/gate_hand_over.h"
#include "updater/gate_hold.h"
#include "updater/journal/install_folder.h"
#include "updater/script_pass.h"
#include "updater/start_gate.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

using namespace update_test;
using update_files_manager::generateSelfUpdateScript;
using update_files_manager::luaString;

// The error text the task ends with, or "" when it succeeds.
QString failureOf(QCoro::Task<UpdateFilesManager::HandOver> task) {
    // The outcome itself is dropped, so "" says only that nothing was thrown. An exception of a
    // type other than std::runtime_error passes through and fails the calling test.
    try {
        await_task::result(std::move(task));
    } catch (const std::runtime_error& error) {
        return QString::fromUtf8(error.what());
    }
    return {};
}

// Follows each step in the generated text. A step whose result does not read as 'true' marks the
// run as needing elevation and ends the script there, so no later step works on a half-made state.
const QByteArray kCheck =
    "if tostring(succeed) == 'true' then\nelse\n    mark_needs_elevate()\n    lua_exit()\nend\n";

// The dropped files go last: until every new file is in place the old release may need them.
TEST(UpdateScript, CopiesFirstThenDeletesEachStepChecked) {
    // The temp folder is written with "/../" in it and expected back in the same form: the
    // generator puts the paths it is given into the script as they are.
    const QString install = test_env::freshDir("script-install");
    const QByteArray script =
        generateSelfUpdateScript({"old.so"}, {file({"app.so"}, "x")}, {}, install + "/../tmp", install);
    // The whole text is compared, which also shows that a file directly in the install folder gets
    // no create_directory step.
    EXPECT_EQ(script, "local succeed\n"
                      "succeed = copy_file(\"" +
                          install.toUtf8() + "/../tmp/app.so\", \"" + install.toUtf8() + "/app.so\")\n" +
                          kCheck + "\n" + "succeed = delete_file(\"" + install.toUtf8() + "/old.so\")\n" +
                          kCheck + "\n");
}

// Six files in five different folders need only four folder steps, since making a/b/c makes a/b on
// its way.
TEST(UpdateScript, NewFoldersGetOneStepComparedByPathComponent) {
    const QString install = test_env::freshDir("script-folders");
    const QByteArray script = generateSelfUpdateScript(
        {},
        {file({"n", "one"}, "1"), file({"n", "two"}, "2"), file({"a", "b", "c", "deep"}, "3"),
         file({"a", "b", "shallow"}, "4"), file({"abc", "x"}, "5"), file({"ab", "y"}, "6")},
        {}, install + "/tmp", install);
    // Counts the steps for exactly this folder. The closing quote and bracket belong to the
    // searched text: without them "ab" would also count the step for "abc", and "a/b" the one for
    // "a/b/c".
    const auto folderStep = [&](const QString& folder) {
        return script.count("create_directory(\"" + (install + "/" + folder).toUtf8() + "\")");
    };
    EXPECT_EQ(folderStep("n"), 1);
    // The copy needs its folder, so the folder step has to come first. indexOf gives -1 for a
    // missing text, which would pass as the smaller number; the count above rules that out.
    EXPECT_LT(script.indexOf("create_directory(\"" + (install + "/n").toUtf8()),
              script.indexOf("copy_file(\"" + (install + "/tmp/n/one").toUtf8()));
    EXPECT_EQ(folderStep("a/b/c"), 1);
    EXPECT_EQ(folderStep("a/b"), 0); // made with a/b/c
    EXPECT_EQ(folderStep("abc"), 1);
    EXPECT_EQ(folderStep("ab"), 1); // "abc" contains the text "ab" but is not inside it
}

// Control bytes become a backslash and three decimal digits, quotes and backslashes get a
// backslash before them, and other bytes stay as UTF-8.
TEST(UpdateScript, LiteralsEscapeEveryControlByteAndRefuseNul) {
    EXPECT_EQ(luaString("a\\b\"c"), "\"a\\\\b\\\"c\"");
    // All three digits matter: Lua reads up to three after a backslash, so byte 1 followed by the
    // character 1 has to be \0011. Written short as \11 it would be read as the single byte 11.
    // The C++ literal is split for a like reason, as \x takes every hex digit that follows.
    EXPECT_EQ(luaString(QString("x\ny\r\x01"
                                "1\x7f")),
              "\"x\\010y\\013\\0011\\127\"");
    EXPECT_EQ(luaString(QString::fromUtf8("é")), "\"\xc3\xa9\"");
    // The text is joined from parts because a plain C string would end at the NUL and never bring
    // it to luaString.
    EXPECT_THROW(luaString(QString("a") + QChar(0) + "b"), std::invalid_argument);
}

// Generates a script with awkward names and lets the updater run it, so that writing and reading
// the literals are checked against each other and not only against an expected text.
TEST(UpdateScript, HostileNamesSurviveTheRoundTripThroughTheUpdater) {
    const QString base = test_env::freshDir("script-roundtrip");
    // Backslashes cannot come from the manifest's names, but folders may hold them.
    const QString install = base + "/in\\st\"all";
    const QString temp = base + "/t\\mp";
    // The last name would close the string and the call, and turn the rest of the line into a
    // comment, if its quote were not escaped.
    const QStringList names = {"quote\"d", "line\nbreak",
                               "ctl\x01"
                               "9",
                               "del\x7f", "end\")--"};
    // Each file holds its own name as content, so a copy that lands under another name is noticed
    // below.
    QList<ManifestFile> changed;
    for (const QString& name : names) {
        test_env::writeFile(temp + "/sub/" + name, name.toUtf8());
        changed.append(file({"sub", name}, name.toUtf8()));
    }
    test_env::writeFile(install + "/gone\"x", "old");
    const QByteArray script = generateSelfUpdateScript({"gone\"x"}, changed, {}, temp, install);
    const updater::InstallFolder folder(install.toStdString());
    // The journal lies beside the install folder, not in it. inPlace means that every step went
    // through.
    EXPECT_EQ(updater::applyScript(script.toStdString(), folder, (base + "/journal").toStdString(), {}),
              updater::PassEnd::inPlace);
    for (const QString& name : names) {
        EXPECT_EQ(test_env::readFile(install + "/sub/" + name), name.toUtf8()) << name.toStdString();
    }
    EXPECT_FALSE(QFile::exists(install + "/gone\"x"));
}

// The launcher's own links are made by the updater, confined to the install folder: missing or
// wrong ones are made, right ones left alone, and a target outside stops the script.
TEST(UpdateScript, LinksOfTheLauncherAreMadeByTheUpdater) {
    const QString install = test_env::freshDir("script-links");
    const QString temp = install + "/../script-links-tmp";
    test_env::writeFile(temp + "/lib/libz.so.1.2", "new library");
    test_env::writeFile(install + "/lib/libz.so.1.1", "old library");
    // The links start in different states: libz.so.1 points at the old library, libz.so is a plain
    // file, libraries is already right, and plugins/new/z.so is missing together with its folders.
    ASSERT_EQ(::symlink("libz.so.1.1", QFile::encodeName(install + "/lib/libz.so.1").constData()), 0);
    test_env::writeFile(install + "/lib/libz.so", "a file where a link belongs");
    ASSERT_EQ(::symlink("lib", QFile::encodeName(install + "/libraries").constData()), 0);
    const QList<ManifestFile> links = {
        linkFile({"lib", "libz.so.1"}, "libz.so.1.2"), linkFile({"lib", "libz.so"}, "libz.so.1"),
        linkFile({"libraries"}, "lib"), linkFile({"plugins", "new", "z.so"}, "../../lib/libz.so.1.2")};
    const QByteArray script =
        generateSelfUpdateScript({}, {file({"lib", "libz.so.1.2"}, "new library")}, links, temp, install);
    // The right link gets no step at all. The searched text is the start of the one it would have:
    // the install folder, then the target "lib".
    EXPECT_FALSE(script.contains("create_symbol(\"" + install.toUtf8() + "\", \"lib\""));
    const updater::InstallFolder folder(install.toStdString());
    const std::string journal = (test_env::freshDir("script-links-journal") + "/journal").toStdString();
    EXPECT_EQ(updater::applyScript(script.toStdString(), folder, journal, {}), updater::PassEnd::inPlace);
    const struct {
        const char* link;
        const char* target;
    } made[] = {{"lib/libz.so.1", "libz.so.1.2"},
                {"lib/libz.so", "libz.so.1"},
                {"libraries", "lib"},
                {"plugins/new/z.so", "../../lib/libz.so.1.2"}};
    for (const auto& m : made) {
        // symLinkTarget gives an absolute path, so the expected target is first resolved against
        // the folder of the link. For plugins/new/z.so, ../../lib/libz.so.1.2 leads to
        // lib/libz.so.1.2 in the install folder.
        EXPECT_EQ(
            QFileInfo(install + "/" + m.link).symLinkTarget(),
            QFileInfo(QFileInfo(install + "/" + m.link).absolutePath() + "/" + m.target).absoluteFilePath())
            << m.link;
        // Compares the text stored in the link. A link written with an absolute path would pass
        // the check above but fail here, and would break once the folder is moved.
        EXPECT_EQ(update_files_manager::linkTarget(install + "/" + m.link), std::string(m.target)) << m.link;
    }
    EXPECT_EQ(test_env::readFile(install + "/plugins/new/z.so"), "new library");

    // The link would sit directly in the install folder, so the first ".." of its target already
    // leaves it.
    const QByteArray escaping =
        generateSelfUpdateScript({}, {}, {linkFile({"passwd"}, "../../../../etc/passwd")}, temp, install);
    // No rights can make such a link: the run is undone without asking for them.
    EXPECT_EQ(updater::applyScript(escaping.toStdString(), folder, journal, {}), updater::PassEnd::failed);
    // Asks about the link itself: an existence check follows links and would miss one whose target
    // is not there.
    EXPECT_FALSE(QFileInfo(install + "/passwd").isSymLink());
}

// Runs updateDesktop against a scratch install. The callbacks in env write to log through its
// address, so a test may reset log by assignment but must not replace it with another object, and
// log is declared before env to outlive it.
class HandOver : public ::testing::Test {
protected:
    void SetUp() override {
        path::initialize();
        scratch = test_env::freshDir("hand-over");
        env = environment(scratch, &log);
    }

    // The launcher entry has the content that environment() wrote to install/vesprin, so it counts
    // as unchanged. The only possible change is data/new.txt, which the install lacks. The
    // updater's entry exists but lists no files.
    GetDesktopVersionReply manifest(bool launcherChanges) const {
        GetDesktopVersionReply reply;
        QList<ManifestFile> files = {file({"vesprin"}, "launcher")};
        if (launcherChanges) {
            files.append(file({"data", "new.txt"}, "new"));
        }
        *reply.mutable_desktopbitsversioninfo() = entry(files, "https://cdn.test/desktop/", "2.0.0");
        *reply.mutable_updaterbitsversioninfo() = entry({});
        return reply;
    }

    // The updater reads its arguments by position, so the order counts as much as the values. The
    // program comes first because the log puts it before its arguments.
    QStringList expectedStart() const {
        return {env.applicationSupportDirectory + "/updater/updater", "false",
                QString::number(QCoreApplication::applicationPid()),
                env.applicationSupportDirectory + "/update_script.lua", env.applicationPath};
    }

    QString scratch;
    HandOverLog log;
    UpdateEnvironment env;
};

TEST_F(HandOver, WithoutLauncherChangesAnEmptyPrivateScriptAndOneUpdaterStart) {
    installUpdater(env);
    // Old content must not survive: an updater that found it would run steps of another update.
    test_env::writeFile(env.applicationSupportDirectory + "/update_script.lua", "stale");
    UpdateFilesManager manager(manifest(false), env);
    plan(manager);
    await_task::result(manager.updateDesktop());
    const QString script = env.applicationSupportDirectory + "/update_script.lua";
    EXPECT_EQ(test_env::readFile(script), "");
    // Qt reports the owner's rights twice, as Owner bits in 0xf000 and as User bits in 0x0f00 for
    // the current user. The mask drops the first set; what is left must be read and write for the
    // user, with no bit for group or others.
    EXPECT_EQ(QFileInfo(script).permissions() & 0x0fff, QFileDevice::ReadUser | QFileDevice::WriteUser);
    EXPECT_EQ(log.started, QList<QStringList>({expectedStart()}));
    EXPECT_EQ(log.exits, QList<int>({0}));
}

// The new file is never put into the temp folder here: the script is written from the plan,
// without running it.
TEST_F(HandOver, LauncherChangesAreScriptedFromTheTempFolder) {
    installUpdater(env);
    UpdateFilesManager manager(manifest(true), env);
    plan(manager);
    await_task::result(manager.updateDesktop());
    const QByteArray script = test_env::readFile(env.applicationSupportDirectory + "/update_script.lua");
    // The script names folders with links resolved, so the expected paths are resolved too.
    // canonicalFilePath gives an empty string for a folder that does not exist, so both have to be
    // there by now.
    const QString temp = QFileInfo(env.temporaryDirectory + "/2.0.0/com.Zorvan.vesprin").canonicalFilePath();
    const QString install = QFileInfo(scratch + "/install").canonicalFilePath();
    EXPECT_TRUE(script.contains("copy_file(\"" + (temp + "/data/new.txt").toUtf8() + "\", \"" +
                                (install + "/data/new.txt").toUtf8() + "\")"));
    EXPECT_EQ(log.exits, QList<int>({0}));
}

TEST_F(HandOver, AFailedWriteRaisesAndTheLauncherKeepsRunning) {
    UpdateFilesManager manager(manifest(false), env);
    plan(manager);
    // A folder in the script's place makes the write fail whatever rights the test runs with. The
    // error has to come before the updater is started, as the empty log shows.
    QDir().mkpath(env.applicationSupportDirectory + "/update_script.lua");
    EXPECT_TRUE(failureOf(manager.updateDesktop()).startsWith("cannot write the update script"));
    EXPECT_TRUE(log.started.isEmpty());
    EXPECT_TRUE(log.exits.isEmpty());
}

// Without an updater that can run (none installed, one without its run bit, one that is not
// a program this system can start) there is nothing to retry: the hand-over says so and the
// launcher goes on.
TEST_F(HandOver, NoRunnableUpdaterEndsWithoutAnErrorAndWithoutExit) {
    const QString updater = env.applicationSupportDirectory + "/updater/updater";
    const struct {
        const char* name;
        const char* content; // none: no updater
        bool executable;
        const char* logged;
    } cases[] = {{"missing", nullptr, false, "No updater at "},
                 {"no run bit", "not a program", false, "is not runnable and cannot apply the update"},
                 {"cannot start", "not a program", true, "cannot be started to apply the update"}};
    for (const auto& c : cases) {
        // Clears what the case before left, so that "missing" and "no run bit" are not met by an
        // older program.
        QFile::remove(updater);
        if (c.content != nullptr) {
            test_env::writeFile(updater, c.content);
            QFile::setPermissions(updater,
                                  QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                      (c.executable ? QFileDevice::ExeOwner : QFileDevice::Permissions()));
        }
        log = {};
        // Refuses the start even for the case with a run bit, which the log would otherwise let
        // succeed. The other two are refused by the check for an executable file as well.
        log.startSucceeds = false;
        UpdateFilesManager manager(manifest(true), env);
        plan(manager);
        // Begins with a value the test does not accept, so a call that throws cannot pass the next
        // check by chance.
        UpdateFilesManager::HandOver outcome = UpdateFilesManager::HandOver::started;
        EXPECT_NO_THROW(outcome = await_task::result(manager.updateDesktop())) << c.name;
        EXPECT_EQ(outcome, UpdateFilesManager::HandOver::notApplied) << c.name;
        // The log notes a start before refusing it, so one entry means one attempt and no second
        // try.
        EXPECT_EQ(log.started.size(), 1) << c.name;
        EXPECT_TRUE(log.exits.isEmpty()) << c.name;
        // Lines may still be waiting in the logger, so they are written out before the file is
        // read.
        logger::flush();
        EXPECT_TRUE(test_env::readFile(path::applicationSupportDirectory() + "/log.txt").contains(c.logged))
            << c.name;
    }
}

} // namespace

namespace {

// A program that does not show that it runs is never taken for a running updater: the cause
// says what became of it.
TEST(UpdaterStart, AProgramThatDoesNotShowItRunsIsAFailedStart) {
    // Each case fails in its own way: no such file, an exit with a message on stderr, a shell that
    // kills itself ($$ is its own pid), and a program that stays quiet for longer than the 300 ms
    // allowed. Only the start of the cause is compared, since the system's own wording may follow.
    const struct {
        const char* name;
        QString program;
        QStringList arguments;
        const char* cause;
    } cases[] = {
        {"missing", test_env::freshDir("updater-start") + "/none", {}, "cannot start it: "},
        {"ends",
         "/bin/sh",
         {"-c", "echo 'cannot load liblua' >&2; exit 127"},
         "it ended with exit code 127 before it ran: cannot load liblua"},
        {"killed", "/bin/sh", {"-c", "kill -9 $$"}, "it was ended by signal 9 before it ran"},
        {"silent", "/bin/sleep", {"30"}, "it did not show within 300 ms that it runs"},
    };
    for (const auto& c : cases) {
        // Measured per case. The sleep lasts 30 seconds, so a call that waited for it to end would
        // go past the limit below.
        QElapsedTimer clock;
        clock.start();
        qint64 pid = 0;
        // The result is the cause of a failure; an empty one would mean that the program showed it
        // runs.
        const std::optional<QString> cause = start_process::startAndAwaitRunning(
            c.program, c.arguments, QProcessEnvironment::systemEnvironment().toStringList(),
            std::chrono::milliseconds(300), &pid);
        ASSERT_TRUE(cause.has_value()) << c.name;
        EXPECT_TRUE(cause->startsWith(c.cause)) << c.name << ": " << cause->toStdString();
        // A silent program is ended, never left to run on.
        EXPECT_LT(clock.elapsed(), test_wait::scaledMs(std::chrono::milliseconds(5000))) << c.name;
    }
}

} // namespace

namespace {

// The launcher hands the gate it holds on to the updater it starts. An updater of the release
// before takes its own instead: finding this one held, it changes nothing and ends, and is then
// started again, without the gate, which the launcher has let go; it takes it then. An updater
// that shows it holds the gate handed on is started once.
TEST(UpdaterStart, AnUpdaterThatTakesItsOwnGateIsStartedAgainWithoutTheOneHandedOn) {
    // The first two cases share one program and differ only in whether the gate is held when it
    // starts. It opens the lock file as descriptor 9, and flock -n fails at once instead of
    // waiting, so it writes "took" or "busy". The third never touches the lock and only reports
    // that it holds the gate.
    const struct {
        const char* name;
        // What the stand-in does with the gate, by the updater.lock beside the script.
        const char* program;
        QStringList record;
    } cases[] = {
        {"takes its own",
         "exec 9>>\"$GATE\"\n"
         "if flock -n 9; then echo took >>\"$RECORD\"; else echo busy >>\"$RECORD\"; "
         "printf 'zorvan updater running\\n' >&2; exit 1; fi\n"
         "printf 'zorvan updater running\\n' >&2\n",
         {"took"}},
        {"of the release before, which found it held", nullptr, {"busy", "took"}},
        {"holds the gate handed on",
         "echo held >>\"$RECORD\"\n"
         "printf 'zorvan updater holds the gate\\nzorvan updater running\\n' >&2\n",
         {"held"}},
    };
    path::initialize();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString folder = test_env::freshDir("gate-hand-over");
        const QString record = folder + "/record.txt";
        const QString updater = folder + "/updater";
        test_env::writeFile(updater, QByteArray("#!/bin/sh\n") +
                                         (c.program != nullptr ? c.program : cases[0].program));
        QFile::setPermissions(updater, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        qputenv("GATE", QFile::encodeName(folder + "/updater.lock"));
        qputenv("RECORD", QFile::encodeName(record));
        // With -1 nothing is handed on and the lock is free, so the first case takes it at the
        // first start. In the second the gate is held: the first run writes "busy" and exits with
        // 1, the next one writes "took".
        FileDescriptor gate(c.program != nullptr && c.record.first() == "took"
                                ? -1
                                : start_gate::hold(QFile::encodeName(folder).constData()));
        // Were the gate not really held, the second case would record "took" at once and prove
        // nothing about the second start.
        ASSERT_TRUE(c.program != nullptr || gate.isValid());
        UpdateEnvironment environment;
        // Only the real process start is taken over; the other members keep their defaults.
        environment.startDetached = UpdateEnvironment::fromProcess().startDetached;
        // The descriptor moves into the call, so the test keeps no copy that would hold the lock
        // through the second start.
        const std::optional<ProcessIdentity> started = await_task::result(start_process::startQxr(
            environment, updater, folder + "/update_script.lua", folder + "/vesprin", std::move(gate)));
        EXPECT_TRUE(started.has_value());
        // The program writes from its own process, possibly after the call has returned, so the
        // record is polled. All its lines are compared in order, so "took" without the "busy"
        // before it does not match.
        EXPECT_TRUE(test_wait::until([&] {
            return QString::fromUtf8(test_env::readFile(record)).split('\n', Qt::SkipEmptyParts) == c.record;
        })) << test_env::readFile(record).toStdString();
        qunsetenv("GATE");
        qunsetenv("RECORD");
    }
}

} // namespace
