#pragma once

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
#include <vector>

// The signed-in launcher and its game player with the data folder, or the user's part of it, on
// a small file system that is full or read-only.
namespace chat_disk {

using namespace startup_test;
using game_player::Json;

inline const QStringList kSignIn{"wait LoginView", "type 0 developer@localhost", "type 1 zorvan-dev-password",
                                 "click CheckBox", "click SubmitButton",         "wait MainView"};
inline constexpr char kUserFolder[] = "/.local/share/Zorvan/Zorvan/vesprin_dev-user";
inline constexpr char kToast[] = "Chat could not start: the data folder cannot be written.";
inline constexpr char kLog[] = "/.local/share/Zorvan/Zorvan/log.txt";
inline constexpr char kFetchedAgain[] = "chat messages that the cache missed are fetched again";

inline void expectEachOnce(const std::multiset<std::string>& history, const std::vector<std::string>& texts) {
    for (const std::string& text : texts) {
        EXPECT_EQ(history.count(text), 1u) << text;
    }
}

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
    // from the chat service meanwhile), or for some time; each text must be there once.
    void expectEachOnceAfterRestart(const std::map<std::string, std::vector<std::string>>& expected) {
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
        for (const auto& [channel, texts] : expected) {
            expectEachOnce(history[channel], texts);
        }
    }

    QString home;
    std::unique_ptr<DevelopmentServer> server;
};

// `count` texts: the prefix, a number, and the tail (which makes them as long as a test needs).
inline std::vector<std::string> numbered(const std::string& prefix, int count, const std::string& tail = {}) {
    std::vector<std::string> texts;
    for (int i = 0; i < count; ++i) {
        texts.push_back(prefix + std::to_string(i) + tail);
    }
    return texts;
}

// The contents of the messages in the channel's box of the user's folder, read with the box
// tool once the launcher has ended (the history the game player reads gives 200 at most).
inline std::multiset<std::string> storedContents(const QString& home, const QString& channelId) {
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

// The contents of the messages the launcher passed on to the game player.
inline std::multiset<std::string> passedOn(const game_player::Run& run) {
    std::multiset<std::string> contents;
    for (const Json& call : game_player::calls(run, "uvk_text_chat_message_created")) {
        contents.insert(call[4].get<std::string>());
    }
    return contents;
}

// `earlierAnswers`: how many answers the game player has had before the script's.
inline QString postScript(const QStringList& texts, const QString& channelId, int earlierAnswers = 0) {
    QString script;
    for (const QString& text : texts) {
        script += QStringLiteral("call uvk_text_chat_post_message [\"%1\",\"%2\",\"nonce-%2\"]\n")
                      .arg(channelId, text);
    }
    return script + QStringLiteral("answers %1\n").arg(texts.size() + earlierAnswers);
}

} // namespace chat_disk
