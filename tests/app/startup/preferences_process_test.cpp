#include "app/persistence/box/box.h"
#include "app/persistence/box_database.h"
#include "app/persistence/channel_box.h"
#include "app/persistence/record_access.h"
#include "tests/app/startup/startup_fixture.h"

#include <set>
#include <sys/stat.h>

// The launcher run by a user who cannot read the preferences file: it cannot be opened (mode
// 000), or a folder stands in its place.
namespace {

using namespace startup_test;

struct UnreadableCase {
    const char* name;
    bool folder; // a folder in the file's place, else a file of mode 000
};

class PreferencesTest : public ServedStartupTest {
protected:
    std::set<QString> storedChannels(const QString& folder) const {
        if (!box_database::store().isAdapterRegistered(ChannelBox::kTypeId)) {
            box_database::store().registerAdapter(record_access::adapterFor<ChannelBox>());
        }
        const auto box =
            box::Box::open(folder, ChannelBox::boxName(), box_database::store().registrySnapshot());
        std::set<QString> channels;
        for (const auto& stored : record_access::all<ChannelBox>(*box)) {
            channels.insert(stored->id);
        }
        box->close();
        return channels;
    }
};

class UnreadablePreferences : public PreferencesTest, public ::testing::WithParamInterface<UnreadableCase> {};

// The user signs in through the form, with "Remember me", and reaches the main screen; the chat
// syncs; the file stays as it was.
TEST_P(UnreadablePreferences, TheUserSignsInAndTheChatSyncs) {
    const UnreadableCase& c = GetParam();
    const QString home = test_env::freshDir("home");
    const QString preferences = home + "/.config/Zorvan/preferences.json";
    const QByteArray held =
        R"({"":{"zorvan.user.wemble.initialized.dev-user":{"kind":"int64","value":"1"}}})";
    if (c.folder) {
        ASSERT_TRUE(QDir().mkpath(preferences));
    } else {
        test_env::writeFile(preferences, held);
    }
    runAsUserOfHome("nobody", home);
    if (!c.folder) {
        ASSERT_EQ(::chmod(QFile::encodeName(preferences).constData(), 0), 0);
    }

    const StartupRun run = start({}, kSignInSteps, home);
    ASSERT_EQ(run.exitCode, 0) << run.log.join('\n').toStdString();
    EXPECT_EQ(run.report.value("screen").toString(), "MainView");
    // Nor can this user reach the test's keyring: the session is not remembered, and the user is told.
    EXPECT_EQ(run.report.value("toastsSeen").toArray(),
              QJsonArray({"Signed in, but this sign-in cannot be remembered on this computer."}));
    EXPECT_EQ(storedChannels(home + "/.local/share/Zorvan/Zorvan/vesprin_dev-user"),
              (std::set<QString>{"direct-ada", "direct-bo", "group-builders"}));
    if (c.folder) {
        EXPECT_TRUE(QFileInfo(preferences).isDir());
    } else {
        struct stat info {};
        ASSERT_EQ(::stat(QFile::encodeName(preferences).constData(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, 0u);
        EXPECT_EQ(test_env::readFile(preferences), held);
    }
}

// The keyring holds the session by itself: the next start restores it without the preferences.
TEST_F(PreferencesTest, ASessionTheKeyringHoldsIsRestoredWithoutThePreferences) {
    const QString home = test_env::freshDir("home");
    ASSERT_TRUE(QDir().mkpath(home + "/.config/Zorvan/preferences.json"));
    const StartupRun signedIn = start({}, kSignInSteps, home);
    ASSERT_EQ(signedIn.exitCode, 0) << signedIn.log.join('\n').toStdString();
    EXPECT_EQ(signedIn.report.value("toastsSeen").toArray(), QJsonArray());

    const StartupRun restored = start({}, {"wait MainView"}, home);
    ASSERT_EQ(restored.exitCode, 0) << restored.log.join('\n').toStdString();
    EXPECT_EQ(restored.report.value("screen").toString(), "MainView");
    EXPECT_TRUE(QFileInfo(home + "/.config/Zorvan/preferences.json").isDir());
}

INSTANTIATE_TEST_SUITE_P(Kinds, UnreadablePreferences,
                         ::testing::Values(UnreadableCase{"ModeNone", false}, UnreadableCase{"Folder", true}),
                         [](const ::testing::TestParamInfo<UnreadableCase>& tested) {
                             return std::string(tested.param.name);
                         });

} // namespace
