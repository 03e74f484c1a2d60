/*
 * Lays out a small studio tree on disk with an executable, a plain file and a symbolic link, and
 * compares the manifest made from it with what was written. The result then goes through
 * manifest_check, the launcher's own check, so that both sides keep to one format.
 */
#include "app/utils/update/manifest_check.h"
#include "devserver/update/update_trees.h"
#include "tests/support/test_env.h"

#include <QCryptographicHash>
#include <QFile>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

TEST(UpdateTrees, TheManifestDescribesEachServedTreeAndPassesTheLauncherChecks) {
    const QString root = test_env::freshDir("trees");
    test_env::writeFile(root + "/studio/bin/ZorvanStudio", "#!/bin/sh\n");
    // Read, write and execute for the owner is 7, and read with execute is 5 for group and others,
    // hence the 755 below. Setting it explicitly keeps the umask of the run out of the result.
    QFile::setPermissions(root + "/studio/bin/ZorvanStudio",
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                              QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther |
                              QFileDevice::ExeOther);
    test_env::writeFile(root + "/studio/readme", "text");
    ASSERT_EQ(::symlink("bin/ZorvanStudio", QFile::encodeName(root + "/studio/start").constData()), 0);
    const GetDesktopVersionReply manifest =
        devserver::manifestFromTrees(root, QUrl("http://127.0.0.1:8080/"), "dev-2");

    // Trees without a folder under the root are marked as not existing, and that is no error.
    EXPECT_FALSE(manifest.updaterbitsversioninfo().exist());
    EXPECT_FALSE(manifest.desktopbitsversioninfo().exist());
    const auto& studio = manifest.studiobitsversioninfo();
    ASSERT_TRUE(studio.exist());
    EXPECT_EQ(studio.version(), "dev-2");
    EXPECT_EQ(studio.endpoint(), "http://127.0.0.1:8080/studio/");
    // The entries come in path order: bin/ZorvanStudio, readme, start. The indexes below depend on
    // it.
    ASSERT_EQ(studio.files_size(), 3);
    EXPECT_EQ(studio.files(0).path(0), "bin");
    EXPECT_EQ(studio.files(0).attributes(), "755");
    EXPECT_EQ(studio.files(0).hash(),
              QCryptographicHash::hash("#!/bin/sh\n", QCryptographicHash::Md5).toHex().toStdString());
    EXPECT_EQ(studio.files(2).path(0), "start");
    EXPECT_EQ(studio.files(2).link(), "bin/ZorvanStudio");
    EXPECT_FALSE(manifest_check::problemOf(studio, true, true).has_value());
}

} // namespace
