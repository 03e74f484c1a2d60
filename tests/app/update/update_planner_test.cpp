#include "app/utils/logger.h"
#include "app/utils/path.h"
#include "app/utils/update/update_check.h"
#include "app/utils/update/update_files_manager.h"
#include "platform/common/file_descriptor.h"
#include "tests/app/update/update_test_support.h"
#include "tests/support/await_task.h"
#include "tests/support/test_env.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

using namespace update_test;

// Makes the file immutable (no process may remove it, not even the superuser's) or mutable
// again; false where the file system or the process's rights do not allow it.
bool setImmutable(const QString& path, bool immutable) {
    const FileDescriptor file(::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC));
    int flags = 0;
    if (!file.isValid() || ::ioctl(file.get(), FS_IOC_GETFLAGS, &flags) != 0) {
        return false;
    }
    flags = immutable ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
    return ::ioctl(file.get(), FS_IOC_SETFLAGS, &flags) == 0;
}

class UpdatePlanner : public ::testing::Test {
protected:
    void SetUp() override {
        path::initialize();
        scratch = test_env::freshDir("planner");
        env = environment(scratch, &handOver);
        support = env.applicationSupportDirectory;
        install = scratch + "/install";
    }

    GetDesktopVersionReply reply() const {
        GetDesktopVersionReply manifest;
        manifest.mutable_updaterbitsversioninfo()->set_exist(false);
        manifest.mutable_studiobitsversioninfo()->set_exist(false);
        manifest.mutable_launcherbitsversioninfo()->set_exist(false);
        manifest.mutable_desktopbitsversioninfo()->set_exist(false);
        return manifest;
    }

    static QString log() {
        logger::flush();
        return QString::fromUtf8(test_env::readFile(path::applicationSupportDirectory() + "/log.txt"));
    }

    QString scratch;
    QString support;
    QString install;
    HandOverLog handOver;
    UpdateEnvironment env;
};

TEST_F(UpdatePlanner, FetchesMissingAndChangedFilesAndDeletesWhatTheManifestDropped) {
    test_env::writeFile(support + "/updater/same.txt", "same");
    test_env::writeFile(support + "/updater/changed.txt", "old");
    test_env::writeFile(support + "/updater/obsolete.txt", "x");
    test_env::writeFile(support + "/updater/debug.log", "root log stays");
    test_env::writeFile(support + "/updater/sub/debug.log", "nested log goes");
    // A download's partial file stays while its file is still to fetch.
    test_env::writeFile(support + "/updater/changed.txt.uvkpart", "ne");
    test_env::writeFile(support + "/updater/same.txt.uvkpart", "sa");
    GetDesktopVersionReply manifest = reply();
    *manifest.mutable_updaterbitsversioninfo() = entry(
        {file({"same.txt"}, "same"), file({"changed.txt"}, "new!"), file({"new", "file.bin"}, "12345")});
    UpdateFilesManager manager(manifest, env);

    EXPECT_EQ(plan(manager), 7);
    const UpdateFilesInfo& info = manager.updaterInfo;
    EXPECT_EQ(keys(info.filesToUpdate), QStringList({"changed.txt", "new/file.bin"}));
    EXPECT_EQ(keys(info.filesToDownload), keys(info.filesToUpdate));
    EXPECT_EQ(info.filesToDelete, QStringList({"obsolete.txt", "same.txt.uvkpart", "sub/debug.log"}));
    EXPECT_EQ(info.workingDirectory, QFileInfo(support + "/updater").canonicalFilePath());
    EXPECT_FALSE(info.tempDirectory.has_value());
    EXPECT_EQ(info.changeLog, "changes of 1.0.0");
    EXPECT_TRUE(manager.needUpdate());
    EXPECT_EQ(manager.calculateTotalSize(), 9.0);
    EXPECT_TRUE(log().contains("prepare to download changed.txt\nprepare to download new/file.bin"));
    EXPECT_TRUE(log().contains("prepare to delete file obsolete.txt\nprepare to delete file "
                               "same.txt.uvkpart\nprepare to delete file sub/debug.log"));

    manager.deleteFiles();
    EXPECT_FALSE(QFile::exists(support + "/updater/obsolete.txt"));
    EXPECT_FALSE(QFile::exists(support + "/updater/sub/debug.log"));
    EXPECT_TRUE(QFile::exists(support + "/updater/debug.log"));
    EXPECT_TRUE(QFile::exists(support + "/updater/same.txt"));
}

TEST_F(UpdatePlanner, MissingTreesAreCreatedAndAnAbsentEntryLeavesItsTreeAlone) {
    test_env::writeFile(support + "/launcher/keep.txt", "mine");
    GetDesktopVersionReply manifest = reply();
    *manifest.mutable_studiobitsversioninfo() = entry({file({"ZorvanStudio"}, "studio")});
    UpdateFilesManager manager(manifest, env);
    plan(manager);
    EXPECT_TRUE(QFileInfo(support + "/updater").isDir());
    EXPECT_EQ(keys(manager.studioInfo.filesToUpdate), QStringList({"ZorvanStudio"}));
    EXPECT_TRUE(manager.launcherInfo.filesToDelete.isEmpty());
    EXPECT_FALSE(manager.launcherInfo.workingDirectory.has_value());
    manager.deleteFiles();
    EXPECT_TRUE(QFile::exists(support + "/launcher/keep.txt"));
}

TEST_F(UpdatePlanner, LinksAreListedNeverHashedAndRemadeAfterTheDownloads) {
    test_env::writeFile(support + "/studio/lib/libreal.so.1", "library");
    test_env::writeFile(scratch + "/elsewhere/target.txt", "outside");
    ASSERT_EQ(::symlink("libreal.so.1", QFile::encodeName(support + "/studio/lib/libreal.so").constData()),
              0);
    ASSERT_EQ(::symlink(QFile::encodeName(scratch + "/elsewhere").constData(),
                        QFile::encodeName(support + "/studio/outside").constData()),
              0);
    test_env::writeFile(support + "/studio/bin/tool", "a file where a link belongs");
    GetDesktopVersionReply manifest = reply();
    *manifest.mutable_studiobitsversioninfo() =
        entry({file({"lib", "libreal.so.1"}, "library"), linkFile({"lib", "libreal.so"}, "libreal.so.1"),
               file({"bin", "tool"}, "a file where a link belongs"),
               linkFile({"bin", "tool"}, "../lib/libreal.so.1")});
    UpdateFilesManager manager(manifest, env);
    EXPECT_EQ(plan(manager), 2);
    const UpdateFilesInfo& info = manager.studioInfo;
    EXPECT_EQ(info.localLinks.size(), 2);
    EXPECT_TRUE(info.filesToUpdate.empty());
    EXPECT_TRUE(info.filesToDelete.isEmpty());
    // The later entry of a path wins: "bin/tool" becomes a link, which it is not yet. Links
    // alone are no change.
    EXPECT_EQ(info.remoteLinks.size(), 2);
    EXPECT_FALSE(manager.needUpdateFiles(info));
    EXPECT_FALSE(manager.needUpdate());

    manager.deleteFiles();
    EXPECT_FALSE(QFileInfo(support + "/studio/lib/libreal.so").isSymLink());
    EXPECT_FALSE(QFileInfo(support + "/studio/outside").exists());
    EXPECT_EQ(test_env::readFile(scratch + "/elsewhere/target.txt"), "outside");
    manager.linkFiles();
    const QFileInfo tool(support + "/studio/bin/tool");
    EXPECT_TRUE(tool.isSymLink());
    EXPECT_EQ(tool.canonicalFilePath(), QFileInfo(support + "/studio/lib/libreal.so.1").canonicalFilePath());
    EXPECT_TRUE(QFileInfo(support + "/studio/lib/libreal.so").isSymLink());
}

TEST_F(UpdatePlanner, ManifestNamesCannotWriteLinesOfTheirOwnIntoTheLog) {
    GetDesktopVersionReply manifest = reply();
    *manifest.mutable_updaterbitsversioninfo() =
        entry({file({"a\n2024-01-04 09:05:03 [SEVE] forged"}, "x"), linkFile({"b\rc"}, "../..")});
    UpdateFilesManager refused(manifest, env);
    plan(refused);
    EXPECT_TRUE(log().contains("refused for the updater tree: link b\\rc points outside its tree"));

    manifest.mutable_updaterbitsversioninfo()->mutable_files()->RemoveLast();
    UpdateFilesManager manager(manifest, env);
    plan(manager);
    EXPECT_TRUE(log().contains("[INFO] prepare to download a\\n2024-01-04 09:05:03 [SEVE] forged\n"));
    EXPECT_FALSE(log().contains("\n2024-01-04 09:05:03 [SEVE] forged"));
}

// Links alone are no change, whatever stands in their place: they are made with the next release
// that changes files, so a link the system cannot make or keep costs no updater run at each start.
TEST_F(UpdatePlanner, AMissingOrWrongLinkOfTheLauncherAloneIsNoChange) {
    test_env::writeFile(install + "/libz.so.1.2", "library");
    GetDesktopVersionReply manifest = reply();
    *manifest.mutable_desktopbitsversioninfo() =
        entry({file({"vesprin"}, "launcher"), file({"libz.so.1.2"}, "library"),
               linkFile({"libz.so.1"}, "libz.so.1.2")});
    for (const char* target : {static_cast<const char*>(nullptr), "libz.so.1.1", "libz.so.1.2"}) {
        QFile::remove(install + "/libz.so.1");
        if (target != nullptr) {
            ASSERT_EQ(::symlink(target, QFile::encodeName(install + "/libz.so.1").constData()), 0);
        }
        UpdateFilesManager manager(manifest, env);
        plan(manager);
        EXPECT_EQ(manager.desktopInfo.remoteLinks.size(), 1);
        EXPECT_FALSE(manager.needUpdate()) << (target != nullptr ? target : "missing");
    }
}

// Without a runnable updater no update can be applied: one offered by the manifest is fetched
// even when its bytes are in place.
TEST_F(UpdatePlanner, AnUpdaterThatCannotRunIsFetchedAgain) {
    const QString updater = support + "/updater/updater";
    GetDesktopVersionReply manifest = reply();
    *manifest.mutable_updaterbitsversioninfo() = entry({file({"updater"}, "program", "755")});
    const struct {
        const char* name;
        bool present;
        bool executable;
        bool fetched;
    } cases[] = {{"missing", false, false, true},
                 {"not runnable", true, false, true},
                 {"runnable", true, true, false}};
    for (const auto& c : cases) {
        QFile::remove(updater);
        if (c.present) {
            test_env::writeFile(updater, "program");
            QFile::setPermissions(updater,
                                  QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                      (c.executable ? QFileDevice::ExeOwner : QFileDevice::Permissions()));
        }
        UpdateFilesManager manager(manifest, env);
        plan(manager);
        EXPECT_EQ(keys(manager.updaterInfo.filesToDownload),
                  c.fetched ? QStringList{"updater"} : QStringList{})
            << c.name;
        EXPECT_EQ(manager.needUpdate(), c.fetched) << c.name;
    }
}

TEST_F(UpdatePlanner, SkipSwitchesLeaveTheirTreesOutOfEveryStep) {
    test_env::writeFile(support + "/studio/obsolete", "x");
    test_env::writeFile(support + "/launcher/obsolete", "x");
    GetDesktopVersionReply manifest = reply();
    *manifest.mutable_studiobitsversioninfo() = entry({file({"s"}, "12")});
    *manifest.mutable_launcherbitsversioninfo() = entry({file({"l"}, "123")});
    *manifest.mutable_updaterbitsversioninfo() = entry({file({"u"}, "1")});
    env.skipStudioUpdate = true;
    env.skipLauncherUpdate = true;
    UpdateFilesManager manager(manifest, env);
    plan(manager);
    EXPECT_TRUE(manager.studioInfo.filesToUpdate.empty());
    EXPECT_TRUE(manager.launcherInfo.filesToUpdate.empty());
    EXPECT_EQ(manager.calculateTotalSize(), 1.0);
    manager.deleteFiles();
    EXPECT_TRUE(QFile::exists(support + "/studio/obsolete"));
    EXPECT_TRUE(QFile::exists(support + "/launcher/obsolete"));
}

TEST_F(UpdatePlanner, TheClientTreeIsPlannedOnlyInADedicatedInstall) {
    test_env::writeFile(install + "/app.so", "old");
    test_env::writeFile(install + "/stale.so", "x");
    test_env::writeFile(install + "/cache/GPUCache/data_0", "browser cache");
    GetDesktopVersionReply manifest = reply();
    *manifest.mutable_desktopbitsversioninfo() =
        entry({file({"vesprin"}, "launcher"), file({"app.so"}, "new"), file({"data", "x.png"}, "png")},
              "https://cdn.test/desktop/", "2.0.0");

    UpdateFilesManager shared(manifest, environment(test_env::freshDir("shared"), nullptr, false));
    plan(shared);
    EXPECT_FALSE(shared.needUpdate());
    EXPECT_TRUE(log().contains("holds no signed configuration"));

    GetDesktopVersionReply foreign = manifest;
    foreign.mutable_desktopbitsversioninfo()->mutable_files()->DeleteSubrange(0, 1);
    UpdateFilesManager build(foreign, env);
    plan(build);
    EXPECT_FALSE(build.needUpdate());
    EXPECT_TRUE(log().contains("The manifest does not list the launcher vesprin"));

    // One file already waits in the temp folder with the right bytes, one with wrong ones.
    const QString temp = env.temporaryDirectory + "/2.0.0/com.Zorvan.vesprin";
    test_env::writeFile(temp + "/app.so", "new");
    test_env::writeFile(temp + "/data/x.png", "damaged");
    UpdateFilesManager manager(manifest, env);
    plan(manager);
    const UpdateFilesInfo& info = manager.desktopInfo;
    EXPECT_EQ(info.tempDirectory, QFileInfo(temp).canonicalFilePath());
    EXPECT_EQ(keys(info.filesToUpdate), QStringList({"app.so", "data/x.png"}));
    EXPECT_EQ(keys(info.filesToDownload), QStringList({"data/x.png"}));
    // wardle.json is ignored; a browser cache file stays in the client tree.
    EXPECT_EQ(info.filesToDelete, QStringList({"stale.so"}));
    EXPECT_TRUE(manager.needUpdate());
    // The script replaces the client's files; deleteFiles never touches them.
    manager.deleteFiles();
    EXPECT_TRUE(QFile::exists(install + "/stale.so"));
}

TEST_F(UpdatePlanner, HostileManifestsAreRefusedWithALogLineAndNothingOutsideIsTouched) {
    test_env::writeFile(support + "/updater/keep.txt", "x");
    test_env::writeFile(scratch + "/victim.txt", "victim");
    ManifestFile badHash = file({"a"}, "x");
    badHash.set_hash("zz");
    const struct {
        const char* name;
        ManifestEntry entry;
        const char* logged;
    } cases[] = {
        {"dot-dot", entry({file({"..", "..", "victim.txt"}, "evil")}),
         "path \"../../victim.txt\" leaves its tree"},
        {"absolute", entry({file({"/tmp/evil"}, "evil")}), "path \"/tmp/evil\" leaves its tree"},
        {"escaping link", entry({linkFile({"x"}, "../../../victim.txt")}), "link x points outside its tree"},
        {"bad hash", entry({badHash}), "hash of a is not an MD5"},
    };
    for (const auto& c : cases) {
        GetDesktopVersionReply manifest = reply();
        *manifest.mutable_updaterbitsversioninfo() = c.entry;
        UpdateFilesManager manager(manifest, env);
        plan(manager);
        EXPECT_FALSE(manager.needUpdate()) << c.name;
        EXPECT_TRUE(
            log().contains(QString("The update manifest was refused for the updater tree: ") + c.logged))
            << c.name;
        manager.deleteFiles();
        manager.linkFiles();
        EXPECT_TRUE(QFile::exists(support + "/updater/keep.txt")) << c.name;
        EXPECT_EQ(test_env::readFile(scratch + "/victim.txt"), "victim") << c.name;
    }
    GetDesktopVersionReply badVersion = reply();
    *badVersion.mutable_desktopbitsversioninfo() =
        entry({file({"vesprin"}, "launcher")}, "https://cdn.test/", "../../victim");
    UpdateFilesManager manager(badVersion, env);
    plan(manager);
    EXPECT_FALSE(manager.needUpdate());
    EXPECT_TRUE(log().contains("refused for the desktop tree: version is not a plain version name"));
    EXPECT_FALSE(QFileInfo::exists(env.temporaryDirectory + "/../../victim"));
}

// Links are judged as the file system will resolve them once the update is made, through the
// links the release makes and those on disk; any that may leave the tree refuses the tree
// before anything is deleted or made. The game player's and the updater's trees alike.
TEST_F(UpdatePlanner, LinksAreJudgedAsTheSystemResolvesThemAndAnyRefusalRefusesTheTree) {
    const struct {
        const char* name;
        QList<ManifestFile> links;
        QString logged;
    } refused[] = {
        {"a link hidden behind another",
         {linkFile({"s"}, "."), linkFile({"s", "x"}, "."), linkFile({"y"}, "x/..")},
         "link s/x is refused: it lies behind the link s"},
        {"a longer hidden chain",
         {linkFile({"a"}, "."), linkFile({"b"}, "a"), linkFile({"b", "c"}, "."), linkFile({"up"}, "c/..")},
         "link b/c is refused: it lies behind the link b"},
        {"a link in a linked folder",
         {linkFile({"s"}, "."), linkFile({"s", "x"}, "..")},
         "link s/x is refused: it lies behind the link s"},
        {"through a link of the release",
         {linkFile({"s"}, "."), linkFile({"up"}, "s/..")},
         "link up is refused: its target \"s/..\" passes through the link s"},
        {"through a link made later",
         {linkFile({"up"}, "d/t/.."), linkFile({"d", "t"}, "../s"), linkFile({"s"}, ".")},
         "link up is refused: its target \"d/t/..\" passes through the link d/t"},
        {"through a link on disk, which the update removes first",
         {linkFile({"up"}, "here/..")},
         "link up is refused: its target \"here/..\" goes back up from here, which is not there"},
        {"back up from a name not there",
         {linkFile({"up"}, "x/..")},
         "link up is refused: its target \"x/..\" goes back up from x, which is not there"},
        {"a loop",
         {linkFile({"a"}, "b"), linkFile({"b"}, "a")},
         "link a is refused: its target \"b\" leads through more than 40 links"},
        // Links the system cannot resolve or make.
        {"to nothing",
         {linkFile({"a"}, "missing.so")},
         "link a is refused: its target \"missing.so\" leads to missing.so, which is not there"},
        {"back up out of a file",
         {file({"keep.txt"}, "x"), linkFile({"a"}, "keep.txt/..")},
         "link a is refused: its target \"keep.txt/..\" passes through the file keep.txt"},
        {"a name longer than the system's",
         {linkFile({QString("y").repeated(256)}, "keep.txt")},
         "name \"" + QString("y").repeated(80) + "\" is longer than 255 bytes"},
        {"a target longer than the system's",
         {linkFile({"a"}, QString("./").repeated(2500) + "keep.txt")},
         "link a has a target of 5008 bytes, longer than 4095"},
    };
    for (const char* tree : {"updater", "launcher"}) {
        const QString root = support + "/" + tree;
        test_env::writeFile(root + "/keep.txt", "x");
        QFile::remove(root + "/here");
        ASSERT_EQ(::symlink(".", QFile::encodeName(root + "/here").constData()), 0);
        for (const auto& c : refused) {
            GetDesktopVersionReply manifest = reply();
            ManifestEntry& entry = QString(tree) == "updater" ? *manifest.mutable_updaterbitsversioninfo()
                                                              : *manifest.mutable_launcherbitsversioninfo();
            entry = update_test::entry(c.links);
            UpdateFilesManager manager(manifest, env);
            plan(manager);
            EXPECT_FALSE(manager.needUpdate()) << tree << ": " << c.name;
            EXPECT_TRUE(log().contains(QString("The update manifest was refused for the ") + tree +
                                       " tree: " + c.logged))
                << tree << ": " << c.name;
            manager.deleteFiles();
            manager.linkFiles();
            EXPECT_TRUE(QFile::exists(root + "/keep.txt")) << tree << ": " << c.name;
            EXPECT_TRUE(QFileInfo(root + "/here").isSymLink()) << tree << ": " << c.name;
            for (const char* made : {"/s", "/y", "/up", "/a", "/b"}) {
                EXPECT_FALSE(QFileInfo(root + made).isSymLink()) << tree << ": " << c.name << made;
            }
        }
    }

    // Links that end in links, each through real folders only, are planned and made.
    const QString tree = support + "/updater";
    test_env::writeFile(tree + "/lib/libx.so.1", "library");
    GetDesktopVersionReply manifest = reply();
    *manifest.mutable_updaterbitsversioninfo() =
        entry({file({"keep.txt"}, "x"), file({"lib", "libx.so.1"}, "library"),
               linkFile({"lib", "libx.so"}, "libx.so.1"), linkFile({"current"}, "lib"),
               linkFile({"bin", "x"}, "../lib/libx.so")});
    UpdateFilesManager manager(manifest, env);
    plan(manager);
    EXPECT_EQ(manager.updaterInfo.remoteLinks.size(), 3);
    manager.deleteFiles();
    manager.linkFiles();
    EXPECT_EQ(test_env::readFile(tree + "/bin/x"), "library");
    EXPECT_EQ(test_env::readFile(tree + "/current/libx.so"), "library");
}

// The deployment's settings beside the launcher are never fetched, linked or deleted; in the
// other trees the name is an ordinary file.
TEST_F(UpdatePlanner, TheLaunchersSettingsAreLeftAlone) {
    test_env::writeFile(install + "/settings.json", "{\"updates.allowHttp\": \"true\"}");
    test_env::writeFile(support + "/studio/settings.json", "studio's own");
    for (const bool shipsItsOwn : {false, true}) {
        QList<ManifestFile> desktop = {file({"vesprin"}, "launcher")};
        if (shipsItsOwn) {
            desktop.append(file({"settings.json"}, "{}"));
        }
        GetDesktopVersionReply manifest = reply();
        *manifest.mutable_desktopbitsversioninfo() = entry(desktop, "https://cdn.test/desktop/", "2.0.0");
        *manifest.mutable_studiobitsversioninfo() = entry({});
        UpdateFilesManager manager(manifest, env);
        plan(manager);
        EXPECT_TRUE(manager.desktopInfo.filesToUpdate.empty()) << shipsItsOwn;
        EXPECT_TRUE(manager.desktopInfo.filesToDelete.isEmpty()) << shipsItsOwn;
        EXPECT_EQ(manager.studioInfo.filesToDelete, QStringList({"settings.json"})) << shipsItsOwn;
    }
}

TEST_F(UpdatePlanner, ASymlinkedSupportFolderPlansNothingToDownload) {
    const QString real = scratch + "/real-support";
    test_env::writeFile(real + "/updater/bin/updater", "updater");
    test_env::writeFile(real + "/updater/readme", "text");
    const QString linked = scratch + "/linked-support";
    ASSERT_EQ(::symlink(QFile::encodeName(real).constData(), QFile::encodeName(linked).constData()), 0);
    env.applicationSupportDirectory = linked;
    GetDesktopVersionReply manifest = reply();
    *manifest.mutable_updaterbitsversioninfo() =
        entry({file({"bin", "updater"}, "updater"), file({"readme"}, "text")});
    UpdateFilesManager manager(manifest, env);
    EXPECT_EQ(plan(manager), 2);
    EXPECT_FALSE(manager.needUpdate());
    EXPECT_TRUE(manager.updaterInfo.localLinks.isEmpty());
    EXPECT_EQ(manager.updaterInfo.workingDirectory, QFileInfo(real + "/updater").canonicalFilePath());
}

TEST_F(UpdatePlanner, AnUnreadableFileCountsAsMissingAndPlanningFinishes) {
    if (::geteuid() == 0) {
        GTEST_SKIP() << "root reads every file";
    }
    test_env::writeFile(support + "/updater/locked", "secret");
    test_env::writeFile(support + "/updater/open", "open");
    QFile::setPermissions(support + "/updater/locked", QFileDevice::Permissions());
    GetDesktopVersionReply manifest = reply();
    *manifest.mutable_updaterbitsversioninfo() = entry({file({"locked"}, "secret"), file({"open"}, "open")});
    UpdateFilesManager manager(manifest, env);
    EXPECT_EQ(plan(manager), 1);
    EXPECT_EQ(keys(manager.updaterInfo.filesToUpdate), QStringList({"locked"}));
    EXPECT_TRUE(
        log().contains("cannot read " + QFileInfo(support + "/updater").canonicalFilePath() + "/locked"));
}

TEST_F(UpdatePlanner, UppercaseManifestHashesMatchLocalFiles) {
    test_env::writeFile(support + "/updater/a", "abc");
    ManifestFile upper = file({"a"}, "abc");
    upper.set_hash(QString::fromStdString(upper.hash()).toUpper().toStdString());
    GetDesktopVersionReply manifest = reply();
    *manifest.mutable_updaterbitsversioninfo() = entry({upper});
    UpdateFilesManager manager(manifest, env);
    plan(manager);
    EXPECT_FALSE(manager.needUpdate());
}

// The loading screen's check: each hashed file is reported once, and the plan is handed over
// only when something is to be fetched.
TEST_F(UpdatePlanner, TheLoadingCheckReportsEachHashedFileAndYieldsAPlanOnlyWhenNeeded) {
    test_env::writeFile(support + "/updater/same.txt", "same");
    test_env::writeFile(support + "/updater/other.txt", "other");
    struct Case {
        QByteArray remoteContent;
        bool needed;
    };
    for (const Case& c : {Case{"same", false}, Case{"changed", true}}) {
        GetDesktopVersionReply manifest = reply();
        *manifest.mutable_updaterbitsversioninfo() =
            entry({file({"same.txt"}, c.remoteContent), file({"other.txt"}, "other")});
        int reported = 0;
        std::shared_ptr<UpdateFilesManager> plan =
            await_task::result(update_check::planUpdate(manifest, env, [&reported] { ++reported; }));
        EXPECT_EQ(reported, 2) << c.remoteContent.constData();
        EXPECT_EQ(plan != nullptr, c.needed) << c.remoteContent.constData();
        if (plan) {
            EXPECT_EQ(keys(plan->updaterInfo.filesToUpdate), QStringList({"same.txt"}));
        }
    }
}

// The start after a hand-over whose update did not take goes on without it and says so; later
// starts hold that release back for a day (going on with the other trees' changes), and then
// hand it over again.
TEST_F(UpdatePlanner, AReleaseThatDidNotLandIsHeldBackForADay) {
    installUpdater(env);
    GetDesktopVersionReply manifest = reply();
    *manifest.mutable_desktopbitsversioninfo() =
        entry({file({"vesprin"}, "launcher"), file({"data.txt"}, "B")}, "https://cdn.test/desktop/", "2.0.0");
    const auto planned = [&] {
        std::shared_ptr<UpdateFilesManager> plan =
            await_task::result(update_check::planUpdate(manifest, env, {}));
        return plan;
    };
    std::shared_ptr<UpdateFilesManager> first = planned();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(await_task::result(first->updateDesktop()), UpdateFilesManager::HandOver::started);
    EXPECT_EQ(handOver.started.size(), 1);

    EXPECT_EQ(planned(), nullptr);
    EXPECT_TRUE(log().contains("The last update of version 2.0.0 failed"));
    EXPECT_EQ(planned(), nullptr);
    EXPECT_TRUE(log().contains("did not land: the launcher starts without it"));
    // Another tree's change goes ahead; the launcher's release stays behind.
    *manifest.mutable_studiobitsversioninfo() = entry({file({"s.txt"}, "studio")});
    std::shared_ptr<UpdateFilesManager> withStudio = planned();
    ASSERT_NE(withStudio, nullptr);
    EXPECT_EQ(await_task::result(withStudio->updateDesktop()), UpdateFilesManager::HandOver::notApplied);
    EXPECT_EQ(handOver.started.size(), 1);

    handOver.clockShiftMs = 25LL * 60 * 60 * 1000;
    EXPECT_EQ(await_task::result(planned()->updateDesktop()), UpdateFilesManager::HandOver::started);
    EXPECT_EQ(handOver.started.size(), 2);

    // A hand-over that never started the updater is no failed update.
    EXPECT_EQ(planned(), nullptr); // the start right after the hand-over above
    handOver.clockShiftMs *= 2;
    handOver.startSucceeds = false;
    EXPECT_EQ(await_task::result(planned()->updateDesktop()), UpdateFilesManager::HandOver::notApplied);
    EXPECT_NE(planned(), nullptr);
}

// Whatever the manifest says at the start after a hand-over (another change log, another
// release, another tree changed), that start does not hand over again, and it says that an
// update failed only when the launcher's release handed over is still not in place.
TEST_F(UpdatePlanner, TheStartAfterAHandOverNeverHandsOverAgain) {
    installUpdater(env);
    test_env::writeFile(install + "/data.txt", "B");
    const struct {
        const char* name;
        QByteArray data;      // the launcher tree's file: "B" is in place
        QByteArray studio[2]; // the studio tree's file at the hand-over and after; empty: none
        const char* version;  // of the launcher's tree after the hand-over
        const char* changeLog;
        const char* logged;
    } cases[] = {
        {"change log", "C", {}, "2.0.0", "other words", "The last update of version 2.0.0 failed"},
        {"release", "C", {}, "2.0.1", "", "still lists changes of the desktop tree"},
        {"other tree", "B", {"one", "two"}, "2.0.0", "", "still lists changes of the studio tree"},
    };
    for (const auto& c : cases) {
        if (&c != cases) {
            SetUp(); // a scratch install of its own
            installUpdater(env);
            test_env::writeFile(install + "/data.txt", "B");
        }
        if (&c != cases) {
            SetUp(); // a scratch install of its own
            installUpdater(env);
            test_env::writeFile(install + "/data.txt", "B");
        }
        GetDesktopVersionReply manifest = reply();
        *manifest.mutable_desktopbitsversioninfo() =
            entry({file({"vesprin"}, "launcher"), file({"data.txt"}, c.data)}, "https://cdn.test/desktop/",
                  "2.0.0");
        if (!c.studio[0].isEmpty()) {
            *manifest.mutable_studiobitsversioninfo() = entry({file({"s.txt"}, c.studio[0])});
        }
        const std::shared_ptr<UpdateFilesManager> first =
            await_task::result(update_check::planUpdate(manifest, env, {}));
        ASSERT_NE(first, nullptr) << c.name;
        EXPECT_EQ(await_task::result(first->updateDesktop()), UpdateFilesManager::HandOver::started)
            << c.name;

        manifest.mutable_desktopbitsversioninfo()->set_changelog(c.changeLog);
        manifest.mutable_desktopbitsversioninfo()->set_version(c.version);
        if (!c.studio[1].isEmpty()) {
            *manifest.mutable_studiobitsversioninfo() = entry({file({"s.txt"}, c.studio[1])});
        }
        logger::restartForTests();
        EXPECT_EQ(await_task::result(update_check::planUpdate(manifest, env, {})), nullptr) << c.name;
        const QString logged = log();
        EXPECT_TRUE(logged.contains(c.logged)) << c.name << "\n" << logged.toStdString();
        const bool failed = QString(c.name) == "change log";
        EXPECT_EQ(logged.contains("failed"), failed) << c.name;
        // A release that did not land waits a day; the others go ahead at the next start.
        EXPECT_EQ(await_task::result(update_check::planUpdate(manifest, env, {})) != nullptr, !failed)
            << c.name;
    }
}

// A note that cannot be removed never leads to a second hand-over, and every start that finds it
// says what holds for that start: no updater ran just before the later ones, and no later start
// updates or hands over while the note is there.
TEST_F(UpdatePlanner, AHandOverNoteThatCannotBeRemovedLeadsToNoSecondHandOver) {
    const struct {
        const char* name;
        QByteArray data;    // of the launcher's tree after the hand-over
        const char* logged; // by every start
    } cases[] = {
        {"another release", "C",
         "The update manifest lists changes of the desktop tree: the launcher starts without them while the "
         "update's hand-over note is there"},
        {"the release not in place", "B", "The update of version 2.0.0 handed over at"},
    };
    for (const auto& c : cases) {
        if (&c != cases) {
            handOver = HandOverLog();
            SetUp(); // a scratch install of its own
        }
        installUpdater(env);
        GetDesktopVersionReply manifest = reply();
        *manifest.mutable_desktopbitsversioninfo() = entry(
            {file({"vesprin"}, "launcher"), file({"data.txt"}, "B")}, "https://cdn.test/desktop/", "2.0.0");
        EXPECT_EQ(await_task::result(
                      await_task::result(update_check::planUpdate(manifest, env, {}))->updateDesktop()),
                  UpdateFilesManager::HandOver::started)
            << c.name;
        const QString note = support + "/update_hand_over.json";
        ASSERT_TRUE(QFile::exists(note));
        if (!setImmutable(note, true)) {
            GTEST_SKIP() << "the file system cannot make a file immutable here";
        }
        const auto release = qScopeGuard([&] { setImmutable(note, false); });
        *manifest.mutable_desktopbitsversioninfo() =
            entry({file({"vesprin"}, "launcher"), file({"data.txt"}, c.data)}, "https://cdn.test/desktop/",
                  "2.0.0");
        logger::restartForTests();
        const int starts = 3;
        for (int start = 0; start < starts; ++start) {
            std::shared_ptr<UpdateFilesManager> plan =
                await_task::result(update_check::planUpdate(manifest, env, {}));
            if (plan) {
                EXPECT_EQ(await_task::result(plan->updateDesktop()), UpdateFilesManager::HandOver::notApplied)
                    << c.name << start;
            }
        }
        EXPECT_EQ(handOver.started.size(), 1) << c.name;
        const QString logged = log();
        EXPECT_EQ(logged.count(c.logged), starts) << c.name << "\n" << logged.toStdString();
        for (const char* untrue :
             {"The updater ran just before this start", "the next start updates", "handed over again from"}) {
            EXPECT_FALSE(logged.contains(untrue)) << c.name << ": " << untrue << "\n" << logged.toStdString();
        }
        setImmutable(note, false);
    }
}

} // namespace
