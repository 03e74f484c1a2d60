/*
 * Checks where the application's folders lie under the test's home, that the two base folders are
 * open to their owner alone, and that a link or a plain file is refused as a private folder.
 */
#include "app/utils/path.h"
#include "tests/support/test_env.h"

#include <QDir>
#include <QFileInfo>
#include <gtest/gtest.h>
#include <stdexcept>
#include <sys/stat.h>

TEST(Path, FoldersAreDerivedAndPrivate) {
    ASSERT_TRUE(path::initialize());
    const QString home = test_env::home();
    EXPECT_EQ(path::applicationSupportDirectory(), home + "/.local/share/Zorvan/Zorvan");
    EXPECT_EQ(path::studioDirectory(), path::applicationSupportDirectory() + "/studio");
    EXPECT_EQ(path::launcherDirectory(), path::applicationSupportDirectory() + "/launcher");
    // Asking for the path must not create the folder.
    EXPECT_FALSE(QFileInfo::exists(path::studioDirectory()));
    EXPECT_EQ(path::temporaryDirectory(), home + "/.cache/Zorvan/tmp");
    for (const QString& folder : {path::temporaryDirectory(), path::applicationSupportDirectory()}) {
        struct stat info {};
        ASSERT_EQ(::stat(QFile::encodeName(folder).constData(), &info), 0);
        // st_mode also carries the file type, so the mask keeps just the permission bits.
        EXPECT_EQ(info.st_mode & 0777, 0700u) << folder.toStdString();
    }
}

TEST(Path, PrivateDirectoryRefusesALinkOrFile) {
    const QString base = test_env::freshDir("path");
    QFile file(base + "/plain");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    // The link leads to a real directory, so a check that followed links would accept it.
    ASSERT_TRUE(QFile::link(base, base + "/link"));
    EXPECT_THROW(path::ensurePrivateDirectory(base + "/plain"), std::runtime_error);
    EXPECT_THROW(path::ensurePrivateDirectory(base + "/link"), std::runtime_error);
}
