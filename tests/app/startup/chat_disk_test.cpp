#include "tests/app/startup/chat_disk_fixture.h"

namespace {

using namespace chat_disk;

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

    expectEachOnceAfterRestart({{"group-builders", toGroup}, {strangerChannel, toDirect}});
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
        expectEachOnceAfterRestart({{"direct-ada", all}});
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
        expectEachOnceAfterRestart({{"direct-ada", incoming}});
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
    const std::vector<std::string> incoming = numbered("large-", 1300, "-" + std::string(1000, 'y'));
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
