#include "tests/app/startup/game_player.h"
#include "tests/app/startup/second_chat_client.h"
#include "tests/app/startup/startup_fixture.h"
#include "tests/support/small_disk.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QRegularExpression>
#include <csignal>
#include <map>
#include <memory>
#include <set>
#include <thread>

// The signed-in launcher and its game player with the data folder, or the user's part of it, on
// a small file system that is full or read-only.
namespace {

using namespace startup_test;
using game_player::Json;

const QStringList kSignIn{"wait LoginView", "type 0 developer@localhost", "type 1 zorvan-dev-password",
                          "click CheckBox", "click SubmitButton",         "wait MainView"};
constexpr char kUserFolder[] = "/.local/share/Zorvan/Zorvan/vesprin_dev-user";
constexpr char kToast[] = "Chat could not start: the data folder cannot be written.";
constexpr char kLog[] = "/.local/share/Zorvan/Zorvan/log.txt";
constexpr char kFetchedAgain[] = "chat messages that the cache missed are fetched again";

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
        return startAndPlay(steps, [&](qint64) { whilePlaying(); });
    }
    // As above; `whilePlaying` gets the launcher's process id.
    StartupRun startAndPlay(const QStringList& steps, const std::function<void(qint64)>& whilePlaying) {
        const QString shown = home + "/shown";
        const QString done = home + "/done";
        QFile::remove(shown);
        QFile::remove(done);
        whileRunning = [&](qint64 pid) {
            if (QFile::exists(shown) && !QFile::exists(done)) {
                whilePlaying(pid);
                test_env::writeFile(done, "done");
            }
        };
        StartupRun run = start({}, steps + QStringList{"touch " + shown, "hold " + done}, home);
        whileRunning = {};
        return run;
    }

    QByteArray logText() const { return test_env::readFile(home + kLog); }

    // Waits until the running launcher has fetched from the chat service what its cache missed.
    bool fetchedAgain() const {
        return test_wait::until([&] { return logText().contains(kFetchedAgain); }, std::chrono::seconds(30));
    }

    // The history of each channel, as the game player on that socket reads it. A channel the
    // launcher has no members of yet is not answered: the read then ends after a short wait.
    static std::map<std::string, std::multiset<std::string>>
    historyOf(const QString& socket, const std::vector<std::string>& channels) {
        QString script;
        for (const std::string& channel : channels) {
            script += QStringLiteral("call uvk_text_chat_get_history_record [\"%1\",\"\",100000]\n")
                          .arg(QString::fromStdString(channel));
        }
        script += QStringLiteral("answers %1\n").arg(channels.size());
        const game_player::Run read = game_player::runOn(socket, script.toUtf8(), 3);
        std::map<std::string, std::multiset<std::string>> history;
        for (const Json& record : game_player::calls(read, "uvk_text_chat_history_record")) {
            if (record[0] == Json(0) && record[1].is_string() && record[4].is_string()) {
                history[record[1].get<std::string>()].insert(record[4].get<std::string>());
            }
        }
        return history;
    }

    // Starts the launcher again with the remembered session and room on the disk and reads the
    // history of the channels until it holds every expected text (what the cache missed comes
    // from the chat service meanwhile), or for some time.
    std::map<std::string, std::multiset<std::string>>
    historyAfterRestart(const std::map<std::string, std::vector<std::string>>& expected) {
        std::vector<std::string> channels;
        for (const auto& [channel, texts] : expected) {
            channels.push_back(channel);
        }
        const auto holdsAll = [&](std::map<std::string, std::multiset<std::string>>& history) {
            for (const auto& [channel, texts] : expected) {
                for (const std::string& text : texts) {
                    if (!history[channel].contains(text)) {
                        return false;
                    }
                }
            }
            return true;
        };
        std::map<std::string, std::multiset<std::string>> history;
        const StartupRun run = startAndPlay({"wait MainView"}, [&] {
            const QString socket = game_player::socketOf(home);
            for (int round = 0; round < 20; ++round) {
                history = historyOf(socket, channels);
                if (holdsAll(history)) {
                    break;
                }
                // Polls a launcher that works on its own.
                std::this_thread::sleep_for(std::chrono::milliseconds(250));
            }
        });
        EXPECT_EQ(run.exitCode, 0) << run.log.join('\n').toStdString();
        return history;
    }

    QString home;
    std::unique_ptr<DevelopmentServer> server;
};

std::vector<std::string> numbered(const std::string& prefix, int count) {
    std::vector<std::string> texts;
    for (int i = 0; i < count; ++i) {
        texts.push_back(prefix + std::to_string(i));
    }
    return texts;
}

// The contents of the messages in the channel's box of the user's folder, read with the box
// tool once the launcher has ended (the history the game player reads gives 200 at most).
std::multiset<std::string> storedContents(const QString& home, const QString& channelId) {
    QProcess tool;
    tool.start(BOXTOOL, {"list", home + kUserFolder, "message-" + channelId});
    EXPECT_TRUE(tool.waitForFinished(30000));
    std::multiset<std::string> contents;
    static const QRegularExpression content("[{,]4=str:([^,}]*)");
    for (const QString& line : QString::fromUtf8(tool.readAllStandardOutput()).split('\n')) {
        if (const auto match = content.match(line); match.hasMatch()) {
            contents.insert(match.captured(1).toStdString());
        }
    }
    return contents;
}

void expectEachOnce(const std::multiset<std::string>& history, const std::vector<std::string>& texts) {
    for (const std::string& text : texts) {
        EXPECT_EQ(history.count(text), 1u) << text;
    }
}

// The contents of the messages the launcher passed on to the game player.
std::multiset<std::string> passedOn(const game_player::Run& run) {
    std::multiset<std::string> contents;
    for (const Json& call : game_player::calls(run, "uvk_text_chat_message_created")) {
        contents.insert(call[4].get<std::string>());
    }
    return contents;
}

// `earlierAnswers`: how many answers the game player has had before the script's.
QString postScript(const QStringList& texts, const QString& channelId, int earlierAnswers = 0) {
    QString script;
    for (const QString& text : texts) {
        script += QStringLiteral("call uvk_text_chat_post_message [\"%1\",\"%2\",\"nonce-%2\"]\n")
                      .arg(channelId, text);
    }
    return script + QStringLiteral("answers %1\n").arg(texts.size() + earlierAnswers);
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

// Another user writes, while the disk is full, in a group and in a direct chat the launcher has
// no record of: the game player gets every message at once, and once there is room the history
// holds each of them, the channels with it, also after a restart.
TEST_F(ChatDiskTest, MessagesInChannelsNewWhileTheDiskIsFullReachTheGamePlayerAndTheHistory) {
    SmallDisk disk(home + "/.local/share", 16 << 20);
    if (!disk.failure().isEmpty()) {
        GTEST_SKIP() << disk.failure().toStdString();
    }
    SecondChatClient ada(server->chatPort, "dev-token-ada");
    SecondChatClient cy(server->chatPort, "dev-token-cy");
    const std::vector<std::string> toGroup = numbered("group-", 10);
    const std::vector<std::string> toDirect = numbered("stranger-", 10);
    std::string strangerChannel;
    game_player::Run received;
    const StartupRun full = startAndPlay(kSignIn, [&] {
        strangerChannel = cy.directChannelWith("dev-user");
        ASSERT_TRUE(disk.fill());
        const QString socket = game_player::socketOf(home);
        received = game_player::runConnected(socket, "wait 21\n", 20, [&] {
            ada.post("group-builders", toGroup);
            cy.post(strangerChannel, toDirect);
        });
        disk.release();
        EXPECT_TRUE(fetchedAgain()) << logText().toStdString();
    });
    ASSERT_EQ(full.exitCode, 0) << full.log.join('\n').toStdString();
    std::vector<std::string> all = toGroup;
    all.insert(all.end(), toDirect.begin(), toDirect.end());
    expectEachOnce(passedOn(received), all);
    EXPECT_EQ(full.logFile.count("[ERRO] cannot store chat messages: "), 1) << full.logFile.toStdString();
    EXPECT_FALSE(full.logFile.contains("[INFO] Cannot write")) << full.logFile.toStdString();

    auto history = historyAfterRestart({{"group-builders", toGroup}, {strangerChannel, toDirect}});
    expectEachOnce(history["group-builders"], toGroup);
    expectEachOnce(history[strangerChannel], toDirect);
}

// Messages kept in memory while the disk is full, incoming and the user's own, are in the
// history after the launcher quit or was killed and started again with room.
TEST_F(ChatDiskTest, MessagesKeptWhileTheDiskIsFullOutliveAQuitOrAKill) {
    const struct {
        const char* name;
        bool kill;
    } cases[] = {{"quit", false}, {"kill", true}};
    SecondChatClient ada(server->chatPort, "dev-token-ada");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        home = test_env::freshDir("home");
        SmallDisk disk(home + "/.local/share", 16 << 20);
        if (!disk.failure().isEmpty()) {
            GTEST_SKIP() << disk.failure().toStdString();
        }
        const std::vector<std::string> incoming = numbered(std::string(c.name) + "-in-", 40);
        const std::vector<std::string> own = numbered(std::string(c.name) + "-own-", 10);
        QStringList ownTexts;
        for (const std::string& text : own) {
            ownTexts.append(QString::fromStdString(text));
        }
        const StartupRun full = startAndPlay(kSignIn, [&](qint64 pid) {
            ASSERT_TRUE(disk.fill());
            const QString socket = game_player::socketOf(home);
            // The answers to its own posts and the messages passed on: all 50 reached the launcher.
            const game_player::Run played = game_player::runConnected(
                socket, (postScript(ownTexts, "direct-ada", 1) + "wait 51\n").toUtf8(), 20,
                [&] { ada.post("direct-ada", incoming); });
            EXPECT_EQ(passedOn(played).size(), incoming.size());
            if (c.kill) {
                ::kill(static_cast<pid_t>(pid), SIGKILL);
            }
        });
        if (!c.kill) {
            ASSERT_EQ(full.exitCode, 0) << full.log.join('\n').toStdString();
        }
        disk.release();
        std::vector<std::string> all = incoming;
        all.insert(all.end(), own.begin(), own.end());
        auto history = historyAfterRestart({{"direct-ada", all}});
        expectEachOnce(history["direct-ada"], all);
    }
}

// A kill at any moment after room comes back loses nothing: the next start has every message once.
TEST_F(ChatDiskTest, AKillSoonAfterTheDiskHasRoomAgainLosesNoMessage) {
    SecondChatClient ada(server->chatPort, "dev-token-ada");
    for (const int afterMs : {0, 150, 600}) {
        SCOPED_TRACE(afterMs);
        home = test_env::freshDir("home");
        SmallDisk disk(home + "/.local/share", 16 << 20);
        if (!disk.failure().isEmpty()) {
            GTEST_SKIP() << disk.failure().toStdString();
        }
        const std::vector<std::string> incoming = numbered("after-" + std::to_string(afterMs) + "-", 150);
        startAndPlay(kSignIn, [&](qint64 pid) {
            ASSERT_TRUE(disk.fill());
            const QString socket = game_player::socketOf(home);
            game_player::runConnected(socket, "wait 151\n", 30, [&] { ada.post("direct-ada", incoming); });
            disk.release();
            // The moment of the kill is what the test is about.
            std::this_thread::sleep_for(std::chrono::milliseconds(afterMs));
            ::kill(static_cast<pid_t>(pid), SIGKILL);
        });
        auto history = historyAfterRestart({{"direct-ada", incoming}});
        expectEachOnce(history["direct-ada"], incoming);
    }
}

// With thousands of messages kept, the room that comes back goes to them before the log's
// backlog, and the log has one line for the batch, not one per message.
TEST_F(ChatDiskTest, RoomThatComesBackGoesToKeptMessagesFirst) {
    constexpr qint64 kSize = 16 << 20;
    SmallDisk disk(home + "/.local/share", kSize);
    if (!disk.failure().isEmpty()) {
        GTEST_SKIP() << disk.failure().toStdString();
    }
    SecondChatClient ada(server->chatPort, "dev-token-ada");
    const std::vector<std::string> incoming = numbered("many-", 4000);
    const QString messageBox = home + kUserFolder + "/message-direct-ada.box";
    const QString log = home + kLog;
    qint64 boxWithLittleRoom = 0;
    qint64 logWithLittleRoom = 0;
    const StartupRun run = startAndPlay(kSignIn, [&] {
        ASSERT_TRUE(disk.fill());
        const QString socket = game_player::socketOf(home);
        game_player::runConnected(socket, "wait 4001\n", 60, [&] { ada.post("direct-ada", incoming); });
        const qint64 logWhenFull = QFileInfo(log).size();
        ASSERT_TRUE(disk.setSize(kSize + 600 * 1024));
        // Until the messages' box stops growing: what the launcher makes of the room.
        for (int round = 0; round < 40; ++round) {
            // Looks at a launcher that works on its own.
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
            const qint64 size = QFileInfo(messageBox).size();
            if (size > 0 && size == boxWithLittleRoom) {
                break;
            }
            boxWithLittleRoom = size;
        }
        logWithLittleRoom = QFileInfo(log).size() - logWhenFull;
        disk.release();
        EXPECT_TRUE(fetchedAgain()) << logText().toStdString();
    });
    ASSERT_EQ(run.exitCode, 0) << run.log.join('\n').toStdString();
    EXPECT_GT(boxWithLittleRoom, 450 * 1024) << "the log grew by " << logWithLittleRoom;
    EXPECT_LT(logWithLittleRoom, 64 * 1024);
    EXPECT_EQ(run.logFile.count("[ERRO] cannot store chat messages: "), 1);
    expectEachOnce(storedContents(home, "direct-ada"), incoming);
}

// More than the launcher keeps in memory comes while the disk is full: what it could not keep is
// fetched from the chat service again once there is room, so the history still holds every
// message once.
TEST_F(ChatDiskTest, MessagesBeyondWhatIsKeptInMemoryAreFetchedAgain) {
    SmallDisk disk(home + "/.local/share", 16 << 20);
    if (!disk.failure().isEmpty()) {
        GTEST_SKIP() << disk.failure().toStdString();
    }
    SecondChatClient ada(server->chatPort, "dev-token-ada");
    // About 1.3 MB of messages: more than the 1 MiB kept.
    std::vector<std::string> incoming = numbered("large-", 1300);
    for (std::string& text : incoming) {
        text += "-" + std::string(1000, 'y');
    }
    const StartupRun run = startAndPlay(kSignIn, [&] {
        ASSERT_TRUE(disk.fill());
        const QString socket = game_player::socketOf(home);
        const game_player::Run played =
            game_player::runConnected(socket, "wait 1301\n", 60, [&] { ada.post("direct-ada", incoming); });
        EXPECT_EQ(passedOn(played).size(), incoming.size());
        disk.release();
        EXPECT_TRUE(fetchedAgain()) << logText().toStdString();
    });
    ASSERT_EQ(run.exitCode, 0) << run.log.join('\n').toStdString();
    expectEachOnce(storedContents(home, "direct-ada"), incoming);
    EXPECT_TRUE(run.logFile.contains("chat messages that were not kept in memory are fetched again"))
        << run.logFile.toStdString();
}

} // namespace
