#include "app/platform_dependent/file_shared_preference.h"
#include "app/platform_dependent/meta.h"
#include "app/utils/logger.h"
#include "app/utils/path.h"
#include "tests/support/test_env.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>
#include <sys/resource.h>

namespace {

std::unique_ptr<SharedPreference> freshStore() {
    return std::make_unique<FileSharedPreference>(test_env::freshDir("prefs") + "/preferences.json");
}

} // namespace

TEST(SharedPreference, EachKindReadsBackOnlyAsItself) {
    auto store = freshStore();
    const SharedPreference::Key text = desktopKey("USERID");
    const SharedPreference::Key bytes = desktopKey("TOKEN");
    const SharedPreference::Key number = {"only.one.part"};
    store->setString(text, "u1");
    store->setBytes(bytes, QByteArray("\x00\xff\x10", 3));
    store->setInt64(number, 9007199254740993LL);

    EXPECT_EQ(store->getString(text), QString("u1"));
    EXPECT_EQ(store->getBytes(bytes), QByteArray("\x00\xff\x10", 3));
    EXPECT_EQ(store->getInt64(number), 9007199254740993LL);

    EXPECT_FALSE(store->getBytes(text).has_value());
    EXPECT_FALSE(store->getInt64(text).has_value());
    EXPECT_FALSE(store->getString(bytes).has_value());
    EXPECT_FALSE(store->getString(number).has_value());
}

TEST(SharedPreference, AbsentEmptyAndRemovedValues) {
    auto store = freshStore();
    const auto key = desktopKey("CLIENT_ID");
    EXPECT_FALSE(store->getString(key).has_value());
    store->remove(key);

    store->setString(key, "");
    ASSERT_TRUE(store->getString(key).has_value());
    EXPECT_EQ(*store->getString(key), "");

    store->remove(key);
    EXPECT_FALSE(store->getString(key).has_value());
}

TEST(SharedPreference, PartsFormSubKeysSoSameNameInAnotherPathIsSeparate) {
    auto store = freshStore();
    store->setString({"A", "name"}, "in A");
    store->setString({"name"}, "at root");
    EXPECT_EQ(store->getString({"A", "name"}), QString("in A"));
    EXPECT_EQ(store->getString({"name"}), QString("at root"));
}

TEST(SharedPreference, FileIsUserOnlyAndSeenByALaterStoreObject) {
    const QString file = test_env::freshDir("prefs") + "/nested/preferences.json";
    FileSharedPreference(file).setInt64({"k"}, 5);
    EXPECT_EQ(FileSharedPreference(file).getInt64({"k"}), 5);
    EXPECT_EQ(QFile::permissions(file) & 0x0077, QFile::Permissions());
}

TEST(SharedPreference, UnreadableFileStartsEmptyAndIsReplacedOnWrite) {
    const QString file = test_env::freshDir("prefs") + "/preferences.json";
    {
        QFile torn(file);
        ASSERT_TRUE(torn.open(QIODevice::WriteOnly));
        torn.write("{\"SOFTWARE\\\\zorvan");
    }
    FileSharedPreference store(file);
    EXPECT_FALSE(store.getString(desktopKey("USERID")).has_value());
    store.setString(desktopKey("USERID"), "u2");
    EXPECT_EQ(FileSharedPreference(file).getString(desktopKey("USERID")), QString("u2"));
}

TEST(SharedPreference, AnUnreadableFileIsLoggedWithWhatWasWrong) {
    ASSERT_TRUE(path::initialize());
    const struct {
        QByteArray content;
        QString reason;
    } cases[] = {{"[1,2,3]", "it holds a JSON array, not an object"}, {"{\"a\": ", "at offset 6"}};
    for (const auto& bad : cases) {
        const QString file = test_env::freshDir("prefs") + "/preferences.json";
        test_env::writeFile(file, bad.content);
        EXPECT_FALSE(FileSharedPreference(file).getString(desktopKey("USERID")).has_value());
        logger::flush();
        const QString log =
            QString::fromUtf8(test_env::readFile(path::applicationSupportDirectory() + "/log.txt"));
        const qsizetype line = log.lastIndexOf("Preferences file is unreadable and starts empty: ");
        ASSERT_GE(line, 0) << bad.content.constData();
        const QString logged = log.mid(line).section('\n', 0, 0);
        EXPECT_TRUE(logged.contains(bad.reason)) << logged.toStdString();
        EXPECT_FALSE(logged.contains("no error occurred")) << logged.toStdString();
    }
}

// A file that is there but cannot be opened now (the process has no descriptor left) holds values
// that are unknown, not absent: the user's chat marker must not read as missing, and a write must
// not replace the file with its one value.
TEST(SharedPreference, AFileThatCannotBeOpenedNowIsNeitherEmptyNorReplaced) {
    test_env::inOwnProcess([] {
        const QString file = test_env::freshDir("prefs") + "/preferences.json";
        FileSharedPreference store(file);
        store.setInt64({"zorvan.user.wemble.initialized.u1"}, 1);
        store.setString(desktopKey("USERID"), "u1");
        rlimit before{};
        ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &before), 0);
        rlimit none = before;
        none.rlim_cur = 0;
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &none), 0);
        const auto marker = [&] {
            return store.getInt64({"zorvan.user.wemble.initialized.u1"});
        };
        EXPECT_THROW(marker(), SharedPreference::UnreadableError);
        EXPECT_NO_THROW(store.setString(desktopKey("CLIENT_ID"), "c1"));
        EXPECT_NO_THROW(store.remove(desktopKey("USERID")));
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &before), 0);
        EXPECT_EQ(marker(), 1);
        EXPECT_EQ(store.getString(desktopKey("USERID")), QString("u1"));
        EXPECT_EQ(store.getString(desktopKey("CLIENT_ID")), std::nullopt);
    });
    // Something in the way that no read can open.
    const QString blocked = test_env::freshDir("prefs") + "/preferences.json";
    ASSERT_TRUE(QDir().mkpath(blocked));
    FileSharedPreference store(blocked);
    EXPECT_THROW(store.getString(desktopKey("CLIENT_ID")), SharedPreference::UnreadableError);
    EXPECT_NO_THROW(store.setString(desktopKey("CLIENT_ID"), "c1"));
    EXPECT_TRUE(QFileInfo(blocked).isDir());
}

// The markers live in the process's own preferences file, which each test starts without.
class Meta : public ::testing::Test {
protected:
    void SetUp() override { QFile::remove(FileSharedPreference::defaultFile()); }
};

TEST_F(Meta, MarkerIsPerUserAndAnyIntegerCounts) {
    EXPECT_FALSE(meta::hasUserWembleInitialized("u1"));
    meta::markUserWembleInitialized("u1");
    EXPECT_TRUE(meta::hasUserWembleInitialized("u1"));
    EXPECT_FALSE(meta::hasUserWembleInitialized("u2"));

    SharedPreference::getInstance()->setInt64({"zorvan.user.wemble.initialized.u3"}, 0);
    EXPECT_TRUE(meta::hasUserWembleInitialized("u3"));
}

TEST(SharedPreference, EveryCallerReachesTheSameStore) {
    SharedPreference* first = SharedPreference::getInstance();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first, SharedPreference::getInstance());
}
