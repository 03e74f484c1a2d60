/*
 * Checks that an atomic write replaces a file's contents, sets the permissions asked and leaves no
 * other file in the folder, and that a write into a missing folder fails without creating the
 * target.
 */
#include "app/utils/atomic_file.h"
#include "tests/support/test_env.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

mode_t modeOf(const QString& path) {
    struct stat info {};
    // The mask drops the file-type bits, so a regular file compares as plain 0640. A failed stat
    // gives 0, which matches neither expected mode.
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode & 07777 : 0;
}

TEST(AtomicFile, ReplacesTheContentsWithThePermissionsAsked) {
    const QString folder = test_env::freshDir("atomic");
    const QString target = folder + "/preferences.json";
    test_env::writeFile(target, "old");
    // The old file starts as 0604, so the 0600 expected below cannot be left over from it.
    ASSERT_TRUE(QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther));

    ASSERT_TRUE(atomic_file::write(target, "private"));
    EXPECT_EQ(test_env::readFile(target), "private");
    EXPECT_EQ(modeOf(target), 0600u);

    ASSERT_TRUE(atomic_file::write(
        target, "shared", QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::ReadGroup));
    EXPECT_EQ(test_env::readFile(target), "shared");
    EXPECT_EQ(modeOf(target), 0640u);
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{"preferences.json"});
}

TEST(AtomicFile, FailsWithoutItsFolder) {
    const QString target = test_env::freshDir("atomic") + "/missing/preferences.json";
    EXPECT_FALSE(atomic_file::write(target, "lost"));
    EXPECT_FALSE(QFile::exists(target));
}

} // namespace
