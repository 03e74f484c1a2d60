// Updates that stop part-way, run through the stand-in launcher, the script it writes and the
// real updater on installs on disk: an update is in place whole or not at all, and a launcher
// that starts is left after whatever stopped it.
#include "platform/common/file_descriptor.h"
#include "tests/app/update/installed_launcher.h"
#include "tests/app/update/update_test_support.h"
#include "tests/support/test_env.h"
#include "tests/support/wait_until.h"
#include "updater/journal/install_journal.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <cerrno>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>

namespace {

using namespace update_test;

class InterruptedUpdate : public InstalledLauncher {};

// The updater is killed after each step of a release with new, changed and dropped files and
// links in turn (step 1, then 2, ... until a run ends by itself): the launcher starts after every
// kill, with release A or B whole, and the start after that leaves release B exactly.
TEST_F(InterruptedUpdate, AKillAfterAnyStepLeavesALauncherThatStartsAndThenTheNewRelease) {
    serveRelease(ZORVAN_STOPPING_UPDATER);
    serveNewLibrary();
    writeFile(served + "/desktop/plugins/tool.bin", "new in a new folder");
    const GetDesktopVersionReply reply = manifest();

    int step = 1;
    for (;; ++step) {
        const Install at = makeInstall("step" + QString::number(step), ZORVAN_STOPPING_UPDATER);
        installOldLibrary(at);
        writeFile(at.folder + "/old.txt", "dropped by B");
        const QStringList releaseA = snapshot(at.folder);
        const QStringList expected = releaseB(at);
        const QString stopped = at.base + "/stopped";

        ASSERT_EQ(runLauncher(at, reply,
                              {{"ZORVAN_TEST_STOP_AFTER_STEP", QString::number(step)},
                               {"ZORVAN_TEST_STOP_RECORD", stopped}}),
                  0)
            << step << test_env::readFile(at.support + "/log.txt").toStdString();
        ASSERT_TRUE(test_wait::until(
            [&] {
                return (QFile::exists(stopped) || record(at).contains("no update")) &&
                       journalFree(at.support);
            },
            kRunLimit))
            << step;
        if (!QFile::exists(stopped)) {
            // No step left to stop after: the run ended by itself.
            ASSERT_TRUE(awaitNoUpdate(at));
            EXPECT_TRUE(snapshot(at.folder) == expected) << differences(snapshot(at.folder), expected);
            break;
        }

        EXPECT_EQ(runLauncher(at, reply), 0) << step;
        EXPECT_TRUE(record(at).contains("no update")) << step << ": " << record(at).join('\n').toStdString();
        const QStringList afterKill = snapshot(at.folder);
        EXPECT_TRUE(afterKill == releaseA || afterKill == expected)
            << "after step " << step << ", from A: " << differences(afterKill, releaseA)
            << "; from B: " << differences(afterKill, expected);

        EXPECT_EQ(runLauncher(at, reply), 0) << step;
        ASSERT_TRUE(awaitNoUpdate(at)) << step << ": " << record(at).join('\n').toStdString();
        EXPECT_TRUE(snapshot(at.folder) == expected)
            << "after step " << step << ": " << differences(snapshot(at.folder), expected);
    }
    // Staging, putting in place and clearing up each take several steps.
    EXPECT_GT(step, 12);
}

// The updater is stopped while it puts release B in place (its journal records the commit and
// not yet that the run is in place); then the launcher that settles that run is killed before
// each of its own file-system changes and flushes in turn (1, 2, ... until a start ends by
// itself). After each, the next start has release A or release B exactly and goes on.
TEST_F(InterruptedUpdate, AKillWhileTheLauncherSettlesLeavesTheOldOrTheNewReleaseWhole) {
    serveRelease(ZORVAN_STOPPING_UPDATER);
    serveNewLibrary();
    // The file docs becomes a folder; a library takes the place of another.
    writeFile(served + "/desktop/docs/readme.txt", "the new docs");
    writeFile(served + "/desktop/lib_new.so", "new library");
    const GetDesktopVersionReply reply = manifest();
    const Install at = makeInstall("settling", ZORVAN_STOPPING_UPDATER);
    installOldLibrary(at);
    writeFile(at.folder + "/old.txt", "dropped by B");
    writeFile(at.folder + "/docs", "the old docs");
    writeFile(at.folder + "/lib_old.so", "old library");
    const QStringList releaseA = snapshot(at.folder);
    const QStringList expected = releaseB(at);
    const QString pristine = root + "/pristine";
    ASSERT_TRUE(QDir().mkpath(pristine));
    ASSERT_EQ(QProcess::execute("cp", {"-a", at.base + "/.", pristine}), 0);

    // The first step of the updater after which its run is going into place.
    const QString stopped = at.base + "/stopped";
    bool goingIntoPlace = false;
    for (int step = 1; step < 100 && !goingIntoPlace; ++step) {
        ASSERT_EQ(QProcess::execute("rm", {"-rf", at.base}), 0);
        ASSERT_EQ(QProcess::execute("cp", {"-a", pristine, at.base}), 0);
        ASSERT_EQ(runLauncher(at, reply,
                              {{"ZORVAN_TEST_STOP_AFTER_STEP", QString::number(step)},
                               {"ZORVAN_TEST_STOP_RECORD", stopped}}),
                  0);
        ASSERT_TRUE(
            test_wait::until([&] { return QFile::exists(stopped) && journalFree(at.support); }, kRunLimit))
            << step;
        const QByteArray journal = test_env::readFile(at.support + "/update_journal");
        goingIntoPlace = journal.contains("\ncommit\n") && !journal.contains("\nplaced\n");
    }
    ASSERT_TRUE(goingIntoPlace);
    const QString killed = root + "/killed";
    ASSERT_EQ(QProcess::execute("cp", {"-a", at.base, killed}), 0);

    int call = 1;
    for (;; ++call) {
        ASSERT_EQ(QProcess::execute("rm", {"-rf", at.base}), 0);
        ASSERT_EQ(QProcess::execute("cp", {"-a", killed, at.base}), 0);
        QFile::remove(stopped);
        runLauncher(at, GetDesktopVersionReply(),
                    {{"LD_PRELOAD", ZORVAN_FILE_STEP_SHIM},
                     {"ASAN_OPTIONS", qEnvironmentVariable("ASAN_OPTIONS") + ":verify_asan_link_order=0"},
                     {"ZORVAN_SHIM_KILL_AT", QString::number(call)},
                     {"ZORVAN_SHIM_STOPPED", stopped}});
        const bool wasKilled = QFile::exists(stopped);
        const QString where = QString::fromUtf8(test_env::readFile(stopped)).trimmed();
        EXPECT_EQ(runLauncher(at, GetDesktopVersionReply()), 0) << where.toStdString();
        EXPECT_TRUE(record(at).contains("no update")) << where.toStdString();
        const QStringList settled = snapshot(at.folder);
        EXPECT_TRUE(settled == releaseA || settled == expected)
            << "killed before " << where.toStdString() << ", from A: " << differences(settled, releaseA)
            << "; from B: " << differences(settled, expected);
        EXPECT_FALSE(QFile::exists(at.support + "/update_journal")) << where.toStdString();
        if (!wasKilled) {
            // No call left to stop before: that start settled the run by itself, forward.
            EXPECT_TRUE(settled == expected) << differences(settled, expected);
            break;
        }
    }
    // Putting the rest in place, flushing and clearing up take several calls.
    EXPECT_GT(call, 5);
}

// Journals the start must not act on as they stand: one naming a file beside the install folder,
// one of garbage, and one of another install folder. Each is moved aside with a line in log.txt
// that says why, the file beside the install stays, and the start goes on.
TEST_F(InterruptedUpdate, AStartMovesAsideAJournalItMayNotActOnAndSaysWhy) {
    const Install at = makeInstall("aside", ZORVAN_UPDATER_PROGRAM);
    const QString header = "zorvan-update-journal 1\ninstall " + at.folder + "\n";
    const struct {
        QString journal;
        const char* aside;
        const char* line;
    } cases[] = {
        {header + "remove 1 ../victim.txt\ncommit\ndrop 1\n", "refused",
         "is not acted on: it names what lies outside the install folder (line 3: "},
        {"this is no journal\n", "damaged", "is not acted on: it is damaged (line 1 is no record)"},
        {"zorvan-update-journal 1\ninstall " + root + "/elsewhere\nremove 1 victim.txt\ncommit\ndrop 1\n",
         "other-install", "belongs to the install in "},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.aside);
        writeFile(at.base + "/victim.txt", "beside the install");
        test_env::writeFile(at.support + "/update_journal", test.journal.toUtf8());
        EXPECT_EQ(runLauncher(at, GetDesktopVersionReply()), 0);
        EXPECT_TRUE(record(at).contains("no update"));
        EXPECT_EQ(test_env::readFile(at.base + "/victim.txt"), "beside the install");
        EXPECT_FALSE(QFile::exists(at.support + "/update_journal"));
        EXPECT_EQ(test_env::readFile(at.support + "/update_journal." + test.aside), test.journal.toUtf8());
        const QByteArray log = test_env::readFile(at.support + "/log.txt");
        EXPECT_TRUE(log.contains(test.line)) << log.toStdString();
        EXPECT_FALSE(log.contains("stopped before it changed anything")) << log.toStdString();
    }
}

// Journals that are no regular file, one longer than any run writes (sparse), and one whose
// committed run goes through a link inside the install: the start moves each aside once, says so
// once in log.txt (and never that the last update "was stopped before it changed anything"),
// leaves what the link leads to as it was, and goes on.
TEST_F(InterruptedUpdate, AStartMovesAsideAJournalThatIsNoFileTooLongOrRunThroughALink) {
    const Install at = makeInstall("strange", ZORVAN_UPDATER_PROGRAM);
    const QString journal = at.support + "/update_journal";
    const QString header = "zorvan-update-journal 1\ninstall " + at.folder + "\n";
    const struct {
        const char* name;
        std::function<bool()> make; // false when the journal cannot be made
        const char* aside;
        const char* line;
    } cases[] = {
        {"a FIFO", [&] { return ::mkfifo(journal.toUtf8().constData(), 0644) == 0; }, "not-a-file",
         "is not acted on: it is no regular file but a FIFO"},
        {"a link",
         [&] {
             writeFile(at.base + "/linked", (header + "remove 1 old.txt\ncommit\ndrop 1\n").toUtf8());
             return QFile::link(at.base + "/linked", journal);
         },
         "not-a-file", "is not acted on: it is no regular file but a symbolic link"},
        {"a folder", [&] { return QDir().mkpath(journal + "/inside"); }, "not-a-file",
         "is not acted on: it is no regular file but a folder"},
        {"too long",
         [&] {
             QFile file(journal);
             return file.open(QIODevice::WriteOnly) &&
                    file.write((header + "remove 1 old.txt\n").toUtf8()) > 0 &&
                    file.resize(static_cast<qint64>(install_journal::kMaxBytes) + 1);
         },
         "too-long", "is not acted on: it is longer than any update writes"},
        {"a run through a link",
         [&] {
             if (!QDir().mkpath(at.folder + "/real")) {
                 return false;
             }
             writeFile(at.folder + "/real/victim", "the victim");
             writeFile(at.folder + "/.zorvan-update-2.new", "staged");
             test_env::writeFile(
                 journal, (header + "file 1 sub/victim\nfile 2 extra\nadd 2\nreplace 1\ncommit\n").toUtf8());
             return QFile::link("real", at.folder + "/sub");
         },
         "unsettled",
         "The last update was stopped part-way and can be settled only in part (cannot put sub/victim "
         "back: "},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        writeFile(at.folder + "/old.txt", "the old file");
        // Whatever a row leaves, the next starts without it.
        const QString aside = journal + "." + test.aside;
        test_env::removeEntry(journal);
        test_env::removeEntry(aside);
        if (!test.make()) {
            ADD_FAILURE() << "cannot make the journal";
            continue;
        }
        EXPECT_EQ(runLauncher(at, GetDesktopVersionReply()), 0);
        EXPECT_TRUE(record(at).contains("no update"));
        EXPECT_FALSE(QFileInfo(journal).exists() || QFileInfo(journal).isSymLink());
        EXPECT_TRUE(QFileInfo(aside).exists() || QFileInfo(aside).isSymLink());
        EXPECT_EQ(test_env::readFile(at.folder + "/old.txt"), "the old file");
        const QByteArray log = test_env::readFile(at.support + "/log.txt");
        EXPECT_EQ(log.count(test.line), 1) << log.toStdString();
        EXPECT_FALSE(log.contains("stopped before it changed anything")) << log.toStdString();
    }
    EXPECT_EQ(test_env::readFile(at.folder + "/real/victim"), "the victim");
    EXPECT_FALSE(QFile::exists(at.folder + "/extra"));
    EXPECT_FALSE(QFile::exists(at.folder + "/.zorvan-update-2.new"));
}

// A copy the last update kept aside and could not remove is on record: a start that cannot
// remove it either says so and goes on, and the next start that can removes it and says so.
TEST_F(InterruptedUpdate, AStartRemovesWhatTheLastUpdateKeptAsideAndCouldNotRemove) {
    const Install at = makeInstall("left", ZORVAN_UPDATER_PROGRAM);
    const QString journal = at.support + "/update_journal";
    writeFile(at.folder + "/.zorvan-update-3.old", "the old launcher");
    test_env::writeFile(
        journal,
        ("zorvan-update-journal 1\ninstall " + at.folder + "\nleft .zorvan-update-3.old\n").toUtf8());

    EXPECT_EQ(
        runLauncher(at, GetDesktopVersionReply(),
                    {{"LD_PRELOAD", ZORVAN_FILE_STEP_SHIM},
                     {"ASAN_OPTIONS", qEnvironmentVariable("ASAN_OPTIONS") + ":verify_asan_link_order=0"},
                     {"ZORVAN_SHIM_FAIL_MATCHING", "unlink *.old"},
                     {"ZORVAN_SHIM_FAIL_ERRNO", QString::number(EPERM)}}),
        0);
    EXPECT_TRUE(record(at).contains("no update"));
    EXPECT_TRUE(QFile::exists(at.folder + "/.zorvan-update-3.old"));
    // Listed apart from the journal, which no longer needs settling.
    EXPECT_FALSE(QFile::exists(journal));
    EXPECT_TRUE(QFile::exists(at.support + "/update_left"));
    QByteArray log = test_env::readFile(at.support + "/log.txt");
    EXPECT_EQ(
        log.count("What the last update kept aside cannot be removed yet (updater.log says why); the next "
                  "start or updater run removes it"),
        1)
        << log.toStdString();

    EXPECT_EQ(runLauncher(at, GetDesktopVersionReply()), 0);
    EXPECT_TRUE(record(at).contains("no update"));
    EXPECT_FALSE(QFile::exists(at.folder + "/.zorvan-update-3.old"));
    EXPECT_FALSE(QFile::exists(journal));
    EXPECT_FALSE(QFile::exists(at.support + "/update_left"));
    log = test_env::readFile(at.support + "/log.txt");
    EXPECT_TRUE(log.contains("What the last update kept aside is removed now")) << log.toStdString();
    EXPECT_FALSE(log.contains("cannot be removed yet")) << log.toStdString();
}

// A copy the last update kept aside cannot be removed (a folder under a kept copy's name, which no
// unlink takes, as none takes an immutable copy), as the journal of the release before lists it:
// the settles of the starts before they load (`updater --settle`) note nothing as removed, and the
// launcher's starts say at each start that it stays, never that it is removed.
TEST_F(InterruptedUpdate, AKeptCopyThatStaysIsNeverLoggedAsRemoved) {
    const Install at = makeInstall("stays", ZORVAN_UPDATER_PROGRAM);
    const QString kept = at.folder + "/.zorvan-update-3.old";
    ASSERT_TRUE(QDir().mkpath(kept));
    writeFile(kept + "/inside", "the old launcher");
    test_env::writeFile(
        at.support + "/update_journal",
        ("zorvan-update-journal 1\ninstall " + at.folder + "\nleft .zorvan-update-3.old\n").toUtf8());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("XDG_DATA_HOME", at.base + "/data");
    for (int start = 0; start < 3; ++start) {
        QProcess updater;
        updater.setProcessEnvironment(environment);
        updater.start(at.support + "/updater/updater",
                      {"--settle", at.folder + "/vesprin", at.support + "/update_journal"});
        ASSERT_TRUE(updater.waitForFinished(test_wait::scaledMs()));
        EXPECT_EQ(updater.exitCode(), 0);
    }
    EXPECT_EQ(runLauncher(at, GetDesktopVersionReply()), 0);
    EXPECT_EQ(runLauncher(at, GetDesktopVersionReply()), 0);
    EXPECT_TRUE(QFileInfo(kept).isDir());
    const QByteArray log =
        test_env::readFile(at.support + "/log.txt") + test_env::readFile(at.support + "/previous-log.txt");
    EXPECT_FALSE(log.contains("is removed now")) << log.toStdString();
    EXPECT_EQ(log.count("What the last update kept aside cannot be removed yet"), 2) << log.toStdString();
    const QByteArray updaterLog = test_env::readFile(at.support + "/updater.log");
    EXPECT_FALSE(updaterLog.contains("is removed now")) << updaterLog.toStdString();
    EXPECT_TRUE(updaterLog.contains("Cannot remove .zorvan-update-3.old: ")) << updaterLog.toStdString();
    EXPECT_FALSE(updaterLog.contains(" beside ")) << updaterLog.toStdString();
}

// Release B renames a library (drops libpanelweb_plugin.so, adds libpanelweb_widget.so) and
// changes vesprin, which cannot be replaced (immutable): the updater undoes the whole run, so
// the old library stays beside the old vesprin, the launcher it starts again says why, and the
// user's later starts are release A whole without handing it over again. Once vesprin can be
// replaced and the release is handed over again (a day later), release B lands.
TEST_F(InterruptedUpdate, AReleaseWhoseLauncherCannotBeReplacedIsUndoneWhole) {
    serveRelease(ZORVAN_UPDATER_PROGRAM);
    writeFile(served + "/desktop/libpanelweb_widget.so", "the library under its new name");
    const GetDesktopVersionReply reply = manifest();
    const Install at = makeInstall("immutable", ZORVAN_UPDATER_PROGRAM);
    writeFile(at.folder + "/libpanelweb_plugin.so", "the library under its old name");
    const QStringList releaseA = snapshot(at.folder);
    const QString launcher = at.folder + "/vesprin";
    if (QProcess::execute("chattr", {"+i", launcher}) != 0) {
        GTEST_SKIP() << "the file system cannot make a file immutable";
    }
    auto mutableAgain = qScopeGuard([&launcher] { QProcess::execute("chattr", {"-i", launcher}); });

    // The hand-over, then two starts by the user.
    for (int start = 0; start < 3; ++start) {
        EXPECT_EQ(runLauncher(at, reply), 0) << start;
        ASSERT_TRUE(awaitNoUpdate(at)) << start << ": " << record(at).join('\n').toStdString();
        EXPECT_TRUE(snapshot(at.folder) == releaseA)
            << start << ": " << differences(snapshot(at.folder), releaseA);
        if (start == 0) {
            const QByteArray log = test_env::readFile(at.support + "/log.txt");
            EXPECT_TRUE(log.contains(
                "The updater could not apply the last update and put the launcher's files back as "
                "they were: vesprin cannot be replaced: Operation not permitted"))
                << log.toStdString();
        }
    }
    EXPECT_TRUE(test_env::readFile(at.support + "/updater.log").contains("The update is undone"));

    ASSERT_EQ(QProcess::execute("chattr", {"-i", launcher}), 0);
    EXPECT_EQ(runLauncher(at, reply, {{"ZORVAN_PROBE_CLOCK_SHIFT_MS", "90000000"}}), 0);
    ASSERT_TRUE(awaitNoUpdate(at));
    EXPECT_TRUE(snapshot(at.folder) == releaseB(at)) << differences(snapshot(at.folder), releaseB(at));
}

// A dropped file cannot be removed (immutable) when the first pass puts the release in place,
// after it staged the release's links: it undoes itself and asks for raised rights, and the pass
// with them (a command that lets the file go before it runs the updater) repeats the whole
// script, the links among it, and lands release B.
TEST_F(InterruptedUpdate, ThePassWithRaisedRightsRepeatsTheLinksOfTheFirst) {
    serveRelease(ZORVAN_UPDATER_PROGRAM);
    serveNewLibrary();
    const GetDesktopVersionReply reply = manifest();
    const Install at = makeInstall("rights", ZORVAN_UPDATER_PROGRAM);
    installOldLibrary(at);
    const QString locked = at.folder + "/locked.txt";
    writeFile(locked, "dropped by B");
    if (QProcess::execute("chattr", {"+i", locked}) != 0) {
        GTEST_SKIP() << "the file system cannot make a file immutable";
    }
    auto mutableAgain = qScopeGuard([&locked] { QProcess::execute("chattr", {"-i", locked}); });
    const QString elevate = at.base + "/elevate";
    test_env::writeFile(elevate, "#!/bin/sh\nchattr -i \"$ZORVAN_TEST_LOCKED\" && exec \"$@\"\n");
    QFile::setPermissions(elevate, kProgram);

    EXPECT_EQ(
        runLauncher(at, reply, {{"ZORVAN_UPDATER_ELEVATE_COMMAND", elevate}, {"ZORVAN_TEST_LOCKED", locked}}),
        0);
    ASSERT_TRUE(awaitNoUpdate(at)) << record(at).join('\n').toStdString();
    EXPECT_TRUE(snapshot(at.folder) == releaseB(at)) << differences(snapshot(at.folder), releaseB(at));
    const QByteArray log = test_env::readFile(at.support + "/updater.log");
    EXPECT_TRUE(log.contains("locked.txt cannot be removed: Operation not permitted")) << log.toStdString();
    EXPECT_TRUE(log.contains("The update is undone")) << log.toStdString();
    EXPECT_TRUE(log.contains("The update is in place")) << log.toStdString();
}

// A start while an updater holds the journal, at work on the launcher's files, leaves them alone:
// a staged link whose target is staged too is no dangling link for the start to clear away.
TEST_F(InterruptedUpdate, AStartWhileAnUpdaterIsAtWorkLeavesItsStagedEntriesAlone) {
    const Install at = makeInstall("busy", ZORVAN_UPDATER_PROGRAM);
    const QString staged = at.folder + "/" + QString::fromStdString(install_journal::stagedName(2));
    makeLink(QString::fromStdString(install_journal::stagedName(1)), staged);
    const std::string records = install_journal::formatHeader(at.folder.toStdString()) +
                                install_journal::format({install_journal::Kind::file, 1, "libz.so.1.2"}) +
                                install_journal::format({install_journal::Kind::link, 2, "libz.so"});
    test_env::writeFile(at.support + "/update_journal", QByteArray::fromStdString(records));
    const FileDescriptor journal(
        ::open(QFile::encodeName(at.support + "/update_journal").constData(), O_RDONLY | O_CLOEXEC));
    ASSERT_EQ(::flock(journal.get(), LOCK_EX | LOCK_NB), 0);

    EXPECT_EQ(runLauncher(at, GetDesktopVersionReply()), 0);
    EXPECT_TRUE(QFileInfo(staged).isSymLink());
    EXPECT_TRUE(QFile::exists(at.support + "/update_journal"));
    EXPECT_TRUE(test_env::readFile(at.support + "/log.txt")
                    .contains("An updater is at work on the launcher's files: this start leaves them alone"));
}

// Runs that the updater settled for a start before that start loaded the launcher (as `vesprin`
// has it do): one it undid, and two whose updater had undone it itself, one saying why. The
// launcher that then starts says in log.txt what became of each, once.
TEST_F(InterruptedUpdate, ARunTheUpdaterSettledBeforeTheStartIsLoggedByTheLauncher) {
    const Install at = makeInstall("settled", ZORVAN_UPDATER_PROGRAM);
    const QString staged = at.folder + "/" + QString::fromStdString(install_journal::stagedName(1));
    const std::string header = install_journal::formatHeader(at.folder.toStdString());
    const struct {
        std::string records;
        bool staged; // the journal records the staged file, which the settle removes
        const char* line;
    } cases[] = {
        {header + install_journal::format({install_journal::Kind::file, 1, "libz.so.1.2"}), true,
         "The last update was stopped part-way: its changes are undone and the launcher's files are as they "
         "were before it"},
        {header +
             install_journal::format({install_journal::Kind::failed, 0, "vesprin cannot be replaced:\nno"}),
         false,
         "The updater could not apply the last update and put the launcher's files back as they were: "
         "vesprin cannot be replaced:"},
        // An updater of an earlier release found no room left in its full journal for why.
        {header + install_journal::format({install_journal::Kind::failed, 0, ""}), false,
         "The updater could not apply the last update and put the launcher's files back as they were: "
         "updater.log says why"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.line);
        QFile::remove(at.support + "/log.txt");
        if (test.staged) {
            writeFile(staged, "staged, never put in place");
        }
        test_env::writeFile(at.support + "/update_journal", QByteArray::fromStdString(test.records));

        QProcess updater;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("XDG_DATA_HOME", at.base + "/data");
        updater.setProcessEnvironment(environment);
        updater.start(at.support + "/updater/updater",
                      {"--settle", at.folder + "/vesprin", at.support + "/update_journal"});
        ASSERT_TRUE(updater.waitForFinished(test_wait::scaledMs()));
        EXPECT_EQ(updater.exitCode(), 0);
        EXPECT_FALSE(QFile::exists(at.support + "/update_journal"));
        EXPECT_FALSE(QFile::exists(staged));

        EXPECT_EQ(runLauncher(at, GetDesktopVersionReply()), 0);
        EXPECT_EQ(runLauncher(at, GetDesktopVersionReply()), 0);
        const QString log = QString::fromUtf8(test_env::readFile(at.support + "/log.txt"));
        EXPECT_EQ(log.count(test.line), 1) << log.toStdString();
        EXPECT_FALSE(QFile::exists(at.support + "/update_settled"));
    }
}

} // namespace
