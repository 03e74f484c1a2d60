/*
 * Lays out small trees in a scratch folder and checks both results of one call,
 * calculateTotalFiles: the number it returns and the links it deletes on the way. Since counting
 * changes the tree, each test makes its files and links first, counts, and only then looks at what
 * is left. The last test also holds the total against the planner's own count over the same
 * folder.
 */
#include "app/utils/update/local_files_manager.h"
#include "tests/app/update/update_test_support.h"
#include "tests/support/test_env.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

// The target is stored as given: it need not exist, and a relative one resolves from the link's
// own folder. A failed ASSERT here leaves only this helper, so the calling test goes on.
void makeLink(const QString& target, const QString& place) {
    ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(place).constData()), 0);
}

// The five are vesprin, wardle.json, updater, debug.log and studio's c. Were links followed,
// linked-folder would add two and linked-file one, making eight.
TEST(LocalFilesManager, CountsRegularFilesOfTheTreesAndRemovesOnlyDanglingLinks) {
    const QString scratch = test_env::freshDir("local-files");
    UpdateEnvironment env = update_test::environment(scratch); // install/: vesprin and wardle.json
    const QString support = env.applicationSupportDirectory;
    test_env::writeFile(support + "/updater/updater", "u");
    test_env::writeFile(support + "/updater/debug.log", "counted like any file");
    test_env::writeFile(support + "/studio/a/b/c", "s");
    test_env::writeFile(scratch + "/outside/x", "not counted");
    test_env::writeFile(scratch + "/outside/y", "not counted");
    makeLink(scratch + "/outside", support + "/studio/linked-folder");
    makeLink(support + "/updater/updater", support + "/studio/linked-file");
    makeLink(scratch + "/gone", support + "/studio/a/dangling");
    // "launcher" does not exist and adds nothing.

    EXPECT_EQ(LocalFilesManager(env).calculateTotalFiles(), 5);
    EXPECT_FALSE(QFileInfo(support + "/studio/a/dangling").isSymLink());
    EXPECT_TRUE(QFileInfo(support + "/studio/linked-folder").isSymLink());
    EXPECT_TRUE(QFileInfo(support + "/studio/linked-file").isSymLink());
    EXPECT_EQ(test_env::readFile(scratch + "/outside/x"), "not counted");
    EXPECT_TRUE(QFileInfo(support + "/studio/a/b").isDir());

    // Each flag takes off only its own support folder: without studio's c the count is 4,
    // launcher/l makes it 5, and skipping the launcher gives 4 again, with the two install files
    // still counted.
    env.skipStudioUpdate = true;
    EXPECT_EQ(LocalFilesManager(env).calculateTotalFiles(), 4);
    test_env::writeFile(support + "/launcher/l", "l");
    EXPECT_EQ(LocalFilesManager(env).calculateTotalFiles(), 5);
    env.skipLauncherUpdate = true;
    EXPECT_EQ(LocalFilesManager(env).calculateTotalFiles(), 4);
}

TEST(LocalFilesManager, ADanglingLinkToAFolderGoesWithoutTouchingAnything) {
    const QString scratch = test_env::freshDir("local-links");
    UpdateEnvironment env = update_test::environment(scratch);
    const QString support = env.applicationSupportDirectory;
    test_env::writeFile(support + "/updater/keep/file", "k");
    // Resolved from updater/keep, this names updater/missing-folder, which was never made.
    makeLink("../missing-folder/", support + "/updater/keep/dangling-folder");
    // Resolves to the existing folder updater/keep beside it, so the link stays. Following it
    // would count the file twice and give 4.
    makeLink("keep", support + "/updater/loop");
    EXPECT_EQ(LocalFilesManager(env).calculateTotalFiles(), 3); // file, vesprin, wardle.json
    EXPECT_FALSE(QFileInfo(support + "/updater/keep/dangling-folder").isSymLink());
    EXPECT_TRUE(QFileInfo(support + "/updater/loop").isSymLink());
    EXPECT_EQ(test_env::readFile(support + "/updater/keep/file"), "k");
}

// A build or shared folder is no install of the launcher's own: the update run leaves it alone,
// so the count neither includes its files nor deletes its links, and the planner's count of
// hashed files reaches the total either way.
TEST(LocalFilesManager, TheLaunchersFolderCountsOnlyAsADedicatedInstall) {
    for (const bool dedicated : {true, false}) {
        const QString scratch = test_env::freshDir("local-dedicated");
        const UpdateEnvironment env = update_test::environment(scratch, nullptr, dedicated);
        test_env::writeFile(scratch + "/install/lib/libz.so.1.2", "library");
        makeLink(scratch + "/gone", scratch + "/install/lib/libz.so.1");

        // Must come before the link is looked at, as this call is what deletes it. A dedicated
        // install counts vesprin, wardle.json and the library.
        const int total = LocalFilesManager(env).calculateTotalFiles();
        EXPECT_EQ(total, dedicated ? 3 : 0) << dedicated;
        EXPECT_EQ(QFileInfo(scratch + "/install/lib/libz.so.1").isSymLink(), !dedicated) << dedicated;

        GetDesktopVersionReply manifest;
        *manifest.mutable_desktopbitsversioninfo() =
            update_test::entry({update_test::file({"vesprin"}, "launcher")});
        UpdateFilesManager planner(manifest, env);
        // The manifest names vesprin alone, yet the planner must still reach 3 for the dedicated
        // install, or progress measured against the total would not add up.
        EXPECT_EQ(update_test::plan(planner), total) << dedicated;
    }
}

} // namespace
