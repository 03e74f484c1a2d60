#include "tests/app/startup/game_player.h"
#include "tests/app/startup/startup_fixture.h"
#include "tests/support/small_disk.h"

#include <QJsonArray>
#include <memory>
#include <set>

// The signed-in launcher and its game player with the data folder, or the user's part of it, on
// a small file system that is full or read-only.
namespace {

using namespace startup_test;
using game_player::Json;

const QStringList kSignIn{"wait LoginView", "type 0 developer@localhost", "type 1 zorvan-dev-password",
                          "click CheckBox", "click SubmitButton",         "wait MainView"};
constexpr char kUserFolder[] = "/.local/share/Zorvan/Zorvan/vesprin_dev-user";
constexpr char kToast[] = "Chat could not start: the data folder cannot be written.";

class ChatDiskTest : public StartupTest {
protected:
    void SetUp() override {
        StartupTest::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        home = test_env::freshDir("home");
        server = std::make_unique<DevelopmentServer>();
        ASSERT_NE(server->gatewayPort, 0) << "the development server did not start";
        writeSignedConfiguration("integration", "localhost", server->gatewayPort, server->chatPort);
    }

    // Starts the launcher with the steps, then, once it shows the main page, runs `whilePlaying`
    // (the game player's part) and lets it end.
    StartupRun startAndPlay(const QStringList& steps, const std::function<void()>& whilePlaying) {
        const QString shown = home + "/shown";
        const QString done = home + "/done";
        QFile::remove(shown);
        QFile::remove(done);
        whileRunning = [&](qint64) {
            if (QFile::exists(shown) && !QFile::exists(done)) {
                whilePlaying();
                test_env::writeFile(done, "done");
            }
        };
        StartupRun run = start({}, steps + QStringList{"touch " + shown, "hold " + done}, home);
        whileRunning = {};
        return run;
    }

    QString home;
    std::unique_ptr<DevelopmentServer> server;
};

QString postScript(const QStringList& texts, const QString& channelId) {
    QString script;
    for (const QString& text : texts) {
        script += QStringLiteral("call uvk_text_chat_post_message [\"%1\",\"%2\",\"nonce-%2\"]\n")
                      .arg(channelId, text);
    }
    return script + QStringLiteral("answers %1\n").arg(texts.size());
}

// With the user's folder or the whole data folder read-only, the user is signed in without chat,
// is told so once, and every chat call fails with that reason.
TEST_F(ChatDiskTest, AFolderThatCannotBeWrittenSignsInWithoutChatAndSaysSo) {
    const struct {
        const char* name;
        const char* folder; // in the home
        bool logWritable;
    } cases[] = {
        {"the user's folder", kUserFolder, true},
        {"the whole data folder", "/.local/share", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        home = test_env::freshDir("home");
        SmallDisk disk(home + c.folder, 1 << 20);
        if (!disk.failure().isEmpty()) {
            GTEST_SKIP() << disk.failure().toStdString();
        }
        // A data folder an earlier start made, as it made it.
        for (const char* folder : {"/.local/share/Zorvan", "/.local/share/Zorvan/Zorvan"}) {
            ASSERT_TRUE(QDir().mkpath(home + folder));
            QFile::setPermissions(home + folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        }
        ASSERT_TRUE(disk.setReadOnly(true));
        game_player::Run posted;
        const StartupRun run = startAndPlay(kSignIn, [&] {
            posted = game_player::runOn(game_player::socketOf(home),
                                        postScript({"hello"}, "direct-ada").toUtf8(), 20);
        });
        ASSERT_EQ(run.exitCode, 0) << run.log.join('\n').toStdString();
        EXPECT_EQ(run.report.value("screen").toString(), "MainView");
        EXPECT_EQ(run.report.value("toastsSeen").toArray(), QJsonArray({kToast}));
        const auto answers = game_player::answers(posted);
        ASSERT_EQ(answers.size(), 1u);
        EXPECT_EQ(answers[0].second, Json("")) << "the post failed";
        if (c.logWritable) {
            EXPECT_TRUE(
                run.logFile.contains("[ERRO] chat could not start: the data folder cannot be written: "))
                << run.logFile.toStdString();
            EXPECT_TRUE(run.logFile.contains("Read-only file system"));
            EXPECT_TRUE(
                run.logFile.contains("[ERRO] bridge method uvk_text_chat_post_message failed: chat could "
                                     "not start: the data folder cannot be written: "));
        }
    }
}

// Posts made while the disk is full all reach the chat service and are answered with their ids;
// once there is room again, the history after a restart holds each of them once.
TEST_F(ChatDiskTest, PostsWhileTheDiskIsFullReachTheServiceAndAreInTheHistoryOnceThereIsRoom) {
    SmallDisk disk(home + "/.local/share", 16 << 20);
    if (!disk.failure().isEmpty()) {
        GTEST_SKIP() << disk.failure().toStdString();
    }
    QStringList texts;
    for (int i = 0; i < 24; ++i) {
        texts.append(QStringLiteral("full-%1").arg(i));
    }
    game_player::Run posted;
    const StartupRun full = startAndPlay(kSignIn, [&] {
        ASSERT_TRUE(disk.fill());
        posted =
            game_player::runOn(game_player::socketOf(home), postScript(texts, "direct-ada").toUtf8(), 30);
        disk.release();
        // The launcher goes on running while there is room again.
        EXPECT_TRUE(test_wait::until([&] {
            return test_env::readFile(home + "/.local/share/Zorvan/Zorvan/log.txt")
                .contains("chat messages that could not be written before are stored; 0 wait");
        }));
    });
    ASSERT_EQ(full.exitCode, 0) << full.log.join('\n').toStdString();
    const auto answers = game_player::answers(posted);
    ASSERT_EQ(answers.size(), static_cast<size_t>(texts.size()));
    for (const auto& [id, answer] : answers) {
        EXPECT_TRUE(answer.is_string() && !answer.get<std::string>().empty())
            << "call " << id << " answered " << answer.dump();
    }

    game_player::Run history;
    const StartupRun restarted = startAndPlay({"wait MainView"}, [&] {
        history = game_player::runOn(
            game_player::socketOf(home),
            "call uvk_text_chat_get_history_record [\"direct-ada\",\"\",100]\nanswers 1\n", 20);
    });
    ASSERT_EQ(restarted.exitCode, 0) << restarted.log.join('\n').toStdString();
    std::multiset<std::string> contents;
    for (const Json& record : game_player::calls(history, "uvk_text_chat_history_record")) {
        if (record[0] == Json(0) && record[4].is_string()) {
            contents.insert(record[4].get<std::string>());
        }
    }
    for (const QString& text : texts) {
        EXPECT_EQ(contents.count(text.toStdString()), 1u) << text.toStdString();
    }
}

} // namespace
