// Releases and installs that an update must not get wrong, run through the stand-in launcher, the
// script it writes and the real updater on trees on disk: the updater's own staging names, a disk
// that fills, and a start that finds the update's journal held or foreign.
#include "app/utils/update/hand_over_note.h"
#include "platform/common/file_descriptor.h"
#include "tests/app/update/installed_launcher.h"
#include "tests/app/update/update_test_support.h"
#include "tests/support/small_disk.h"
#include "tests/support/test_env.h"
#include "updater/journal/install_journal.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/statvfs.h>

namespace {

using namespace update_test;

class UpdateFaults : public InstalledLauncher {
protected:
    // Serves release A's own files of the launcher's tree and the updater as installed, so that only
    // what a test adds to served/desktop changes.
    void serveReleaseA() const {
        QDir(served).removeRecursively();
        copyFile(ZORVAN_UPDATER_PROGRAM, served + "/updater/updater", kProgram);
        copyFile(ZORVAN_UPDATE_PROBE, served + "/desktop/vesprin", kProgram);
        copyFile(ZORVAN_UVK_LIBRARY, served + "/desktop/libuvk.so", kProgram);
        copyFile(ZORVAN_UVK_TRANSFERS_MODULE, served + "/desktop/libuvk_transfers.so", kProgram);
    }

    // A raised-rights command that notes each time it is asked and then declines, as a user who
    // dismisses the password prompt.
    QString decliningElevation(const Install& at) const {
        const QString command = at.base + "/elevate";
        test_env::writeFile(command, "#!/bin/sh\necho asked >> \"$ZORVAN_TEST_ASKED\"\nexit 126\n");
        QFile::setPermissions(command, kProgram);
        return command;
    }

    static QByteArray log(const Install& at) { return test_env::readFile(at.support + "/log.txt"); }
};

bool setImmutable(const QString& path, bool immutable) {
    return QProcess::execute("chattr", {immutable ? "+i" : "-i", path}) == 0;
}

// Takes all but `room` bytes of what the disk of the file's folder still takes with the file.
bool leaveRoom(const QString& path, qint64 room) {
    struct statvfs disk {};
    if (::statvfs(QFile::encodeName(QFileInfo(path).absolutePath()).constData(), &disk) != 0) {
        return false;
    }
    const qint64 free = static_cast<qint64>(disk.f_bavail) * static_cast<qint64>(disk.f_frsize);
    const qint64 taken = (free - room) / 4096 * 4096;
    const FileDescriptor file(
        ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
    return taken > 0 && file.isValid() && ::posix_fallocate(file.get(), 0, taken) == 0;
}

// Entries named as the updater stages and keeps entries beside their places, installed by an
// earlier release or left by hand: no release takes them for a file of its own, so one that lands
// leaves them beside its files, and a run that is undone leaves them, with every other file, as
// they were.
TEST_F(UpdateFaults, TheUpdatersOwnNamesInTheInstallAreNeverTaken) {
    serveReleaseA();
    writeFile(served + "/desktop/data.txt", "B");
    writeFile(served + "/desktop/sub/new.txt", "new in B");
    const GetDesktopVersionReply reply = manifest();
    for (const bool undone : {false, true}) {
        const Install at = makeInstall(undone ? "undone" : "lands", ZORVAN_UPDATER_PROGRAM);
        writeFile(at.folder + "/data.txt", "A");
        writeFile(at.folder + "/gone.txt", "dropped by B");
        for (int number = 1; number <= 8; ++number) {
            for (const QString& folder : {at.folder, at.folder + "/sub"}) {
                for (const std::string& name :
                     {install_journal::stagedName(number), install_journal::keptName(number)}) {
                    writeFile(folder + "/" + QString::fromStdString(name),
                              "installed " + QByteArray(name.c_str()));
                }
            }
        }
        const QStringList releaseA = snapshot(at.folder);
        const QString locked = at.folder + "/gone.txt";
        if (undone && !setImmutable(locked, true)) {
            GTEST_SKIP() << "the file system cannot make a file immutable";
        }
        auto mutableAgain = qScopeGuard([&] {
            if (undone) {
                setImmutable(locked, false);
            }
        });

        EXPECT_EQ(runLauncher(at, reply), 0) << undone;
        ASSERT_TRUE(awaitNoUpdate(at)) << undone << ": " << record(at).join('\n').toStdString();
        // Named by their paths: a program's bytes hold the names too.
        QStringList expected =
            undone ? releaseA : releaseB(at) + releaseA.filter(QRegularExpression("^\\S*\\.zorvan-update-"));
        expected.sort();
        EXPECT_TRUE(snapshot(at.folder) == expected)
            << (undone ? "undone: " : "in place: ") << differences(snapshot(at.folder), expected);
        EXPECT_EQ(log(at).contains("The updater could not apply the last update and put the launcher's files "
                                   "back as they were"),
                  undone)
            << log(at).toStdString();
    }
}

// A copy an update kept aside and could not remove (its folder may not change), listed for the
// journal library to remove later, with no journal: the planner takes it for no file of the
// release, so start after start the release counts as in place, nothing is handed over, no
// updater runs and no line calls an update failed or not landed.
TEST_F(UpdateFaults, AKeptCopyThatStaysCostsNoHandOver) {
    serveReleaseA();
    const QString icons = "icons/hicolor/48x48/apps";
    writeFile(served + "/desktop/" + icons + "/vesprin.png", "the icon");
    const GetDesktopVersionReply reply = manifest();
    const Install at = makeInstall("kept", ZORVAN_UPDATER_PROGRAM);
    writeFile(at.folder + "/" + icons + "/vesprin.png", "the icon");
    const QString kept = icons + "/" + QString::fromStdString(install_journal::keptName(1));
    writeFile(at.folder + "/" + kept, "the icon of the release before");
    test_env::writeFile(at.support + "/update_left",
                        QByteArray::fromStdString(
                            install_journal::formatHeader(at.folder.toStdString()) +
                            install_journal::format({install_journal::Kind::left, 0, kept.toStdString()})));
    const QStringList installed = snapshot(at.folder);
    const QString locked = at.folder + "/" + icons;
    if (!setImmutable(locked, true)) {
        GTEST_SKIP() << "the file system cannot make a folder immutable";
    }
    auto mutableAgain = qScopeGuard([&] { setImmutable(locked, false); });

    for (int start = 1; start <= 3; ++start) {
        EXPECT_EQ(runLauncher(at, reply), 0) << start;
        ASSERT_TRUE(awaitNoUpdate(at)) << start << ": " << record(at).join('\n').toStdString();
        // One plan, which found nothing to do: no updater started the launcher again.
        EXPECT_EQ(record(at).filter(QRegularExpression("^plan ")).size(), 1)
            << start << ": " << record(at).join('\n').toStdString();
        EXPECT_EQ(record(at).last(), "no update") << start;
        // A hand-over's launcher starts anew, its first one's log then the previous.
        const QByteArray logged = log(at) + test_env::readFile(at.support + "/previous-log.txt");
        for (const char* said : {"prepare to delete file", "failed", "did not land"}) {
            EXPECT_FALSE(logged.contains(said)) << start << ": " << said << "\n" << logged.toStdString();
        }
        EXPECT_TRUE(log(at).contains("What the last update kept aside cannot be removed yet"))
            << start << "\n"
            << log(at).toStdString();
    }
    EXPECT_FALSE(QFile::exists(hand_over_note::pathIn(at.support)));
    EXPECT_FALSE(QFile::exists(at.support + "/update_script.lua"));
    EXPECT_TRUE(QFile::exists(at.support + "/update_left"));
    EXPECT_TRUE(snapshot(at.folder) == installed) << differences(snapshot(at.folder), installed);
}

// A release that names a file or folder of the launcher's tree as the updater names its staged and
// kept entries is refused before anything of it is fetched, and the launcher starts as it was.
TEST_F(UpdateFaults, AReleaseThatUsesTheUpdatersOwnNamesIsRefused) {
    const struct {
        const char* path;
        const char* name;
    } cases[] = {{".zorvan-update-1.old", ".zorvan-update-1.old"},
                 {"sub/.zorvan-update-2.new", ".zorvan-update-2.new"},
                 {".zorvan-update-3.new/inside.txt", ".zorvan-update-3.new"}};
    int row = 0;
    for (const auto& c : cases) {
        serveReleaseA();
        writeFile(served + "/desktop/data.txt", "B");
        writeFile(served + "/desktop/" + c.path, "in the release");
        const Install at = makeInstall("refused" + QString::number(++row), ZORVAN_UPDATER_PROGRAM);
        const QStringList releaseA = snapshot(at.folder);

        EXPECT_EQ(runLauncher(at, manifest()), 0) << c.path;
        EXPECT_TRUE(record(at).contains("no update"))
            << c.path << ": " << record(at).join('\n').toStdString();
        EXPECT_TRUE(snapshot(at.folder) == releaseA)
            << c.path << ": " << differences(snapshot(at.folder), releaseA);
        const QString refusal =
            QString("The update manifest was refused for the desktop tree: file %1 is refused: "
                    "its name \"%2\" is one the updater stages and keeps entries under")
                .arg(c.path, c.name);
        EXPECT_TRUE(log(at).contains(refusal.toUtf8())) << c.path << "\n" << log(at).toStdString();
    }
}

// The install folder on a disk of its own that fills at the first, a middle or the last new file:
// the updater undoes the run, never asks for raised rights (they cannot make room), and the
// launcher it starts again says why. Only where the system refuses the user (an install folder
// that may not change) are the rights asked for.
TEST_F(UpdateFaults, AFullDiskIsUndoneAndReportedWithoutAskingForRights) {
    constexpr qint64 kFileBytes = 256 * 1024;
    serveReleaseA();
    for (const char* name : {"a.bin", "b.bin", "c.bin"}) {
        writeFile(served + "/desktop/" + name, QByteArray(kFileBytes, name[0]));
    }
    const GetDesktopVersionReply reply = manifest();
    const struct {
        const char* name;
        int roomForFiles; // new files that fit before the disk is full; -1: the folder may not change
        const char* cause;
    } cases[] = {{"first", 0, "No space left on device"},
                 {"middle", 1, "No space left on device"},
                 {"last", 2, "No space left on device"},
                 {"immutable", -1, "Operation not permitted"}};
    for (const auto& c : cases) {
        const QString diskFolder = root + "/" + c.name + "/disk";
        // Room for the install (its programs are larger in a sanitizer build) and the run.
        qint64 installBytes = 0;
        for (const char* program : {ZORVAN_UPDATE_PROBE, ZORVAN_UVK_LIBRARY, ZORVAN_UVK_TRANSFERS_MODULE}) {
            installBytes += QFileInfo(program).size();
        }
        SmallDisk disk(diskFolder, installBytes + (8 << 20));
        if (!disk.failure().isEmpty()) {
            GTEST_SKIP() << disk.failure().toStdString();
        }
        const Install at = makeInstall(c.name, ZORVAN_UPDATER_PROGRAM, diskFolder + "/install");
        const QStringList releaseA = snapshot(at.folder);
        const bool refused = c.roomForFiles < 0;
        if (!refused) {
            ASSERT_TRUE(leaveRoom(diskFolder + "/filler", c.roomForFiles * kFileBytes + kFileBytes / 2))
                << c.name;
        } else if (!setImmutable(at.folder, true)) {
            GTEST_SKIP() << "the file system cannot make a folder immutable";
        }
        auto mutableAgain = qScopeGuard([&] { setImmutable(at.folder, false); });
        const QString asked = at.base + "/asked";

        EXPECT_EQ(runLauncher(at, reply,
                              {{"ZORVAN_UPDATER_ELEVATE_COMMAND", decliningElevation(at)},
                               {"ZORVAN_TEST_ASKED", asked}}),
                  0)
            << c.name;
        ASSERT_TRUE(awaitNoUpdate(at)) << c.name << ": " << record(at).join('\n').toStdString();
        EXPECT_TRUE(snapshot(at.folder) == releaseA)
            << c.name << ": " << differences(snapshot(at.folder), releaseA);
        EXPECT_EQ(QFile::exists(asked), refused) << c.name;
        const QByteArray logged = log(at);
        const qsizetype line =
            logged.indexOf("The updater could not apply the last update and put the launcher's "
                           "files back as they were: copy_file failed for ");
        ASSERT_GE(line, 0) << c.name << "\n" << logged.toStdString();
        const QByteArray said = logged.mid(line, logged.indexOf('\n', line) - line);
        EXPECT_TRUE(said.contains(c.cause)) << c.name << ": " << said.toStdString();
    }
}

// A start that finds the update's journal held by an updater at work, or naming another install
// folder, leaves it alone and says so once, though it looks at the journal when it counts its
// files and again when it plans.
TEST_F(UpdateFaults, AJournalThatAStartLeavesAloneIsMentionedOnce) {
    const struct {
        const char* name;
        bool held;
        const char* line;
    } cases[] = {
        {"held", true, "An updater is at work on the launcher's files: this start leaves them alone"},
        {"foreign", false, "belongs to"}};
    for (const auto& c : cases) {
        const Install at = makeInstall(c.name, ZORVAN_UPDATER_PROGRAM);
        const QString other = root + "/" + c.name + "/other install";
        ASSERT_TRUE(QDir().mkpath(other));
        const QString path = at.support + "/update_journal";
        test_env::writeFile(path,
                            QByteArray::fromStdString(
                                install_journal::formatHeader((c.held ? at.folder : other).toStdString()) +
                                install_journal::format({install_journal::Kind::file, 1, "data.txt"})));
        const FileDescriptor journal(::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC));
        ASSERT_TRUE(!c.held || ::flock(journal.get(), LOCK_EX | LOCK_NB) == 0);

        EXPECT_EQ(runLauncher(at, GetDesktopVersionReply()), 0) << c.name;
        EXPECT_TRUE(record(at).contains("no update")) << c.name;
        EXPECT_EQ(log(at).count(c.line), 1) << c.name << "\n" << log(at).toStdString();
    }
}

} // namespace
