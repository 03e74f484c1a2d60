#pragma once

#include "tests/support/test_env.h"
#include "tests/support/wait_until.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <functional>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

// The game player of a running launcher: uvkpeer on its pipe, the launcher's second socket in
// the home's runtime folder. Which of the two sockets that is shows by a call that only the game
// player's pipe answers.
namespace game_player {

using Json = nlohmann::ordered_json;

struct Run {
    int exitCode = -1;
    std::vector<Json> received;
};

namespace detail {

// Starts uvkpeer as the game player on the socket with the script; the file it records into.
inline QString start(QProcess& peer, const QString& socket, const QByteArray& script, int timeoutSeconds) {
    const QString folder = test_env::freshDir("game-player");
    test_env::writeFile(folder + "/script.txt", script);
    peer.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    peer.start(qEnvironmentVariable("UVKPEER"),
               {"--role", "player", "--pipe", socket, "--script", folder + "/script.txt", "--record",
                folder + "/record.jsonl", "--timeout", QString::number(timeoutSeconds)});
    return folder + "/record.jsonl";
}

// What the started game player received once it has ended; nothing when it did not end.
inline Run finish(QProcess& peer, const QString& record, int timeoutSeconds) {
    Run run;
    if (!peer.waitForFinished(timeoutSeconds * 1000 + 10000)) {
        peer.kill();
        peer.waitForFinished();
        return run;
    }
    run.exitCode = peer.exitStatus() == QProcess::NormalExit ? peer.exitCode() : -1;
    for (const QByteArray& line : test_env::readFile(record).split('\n')) {
        if (!line.isEmpty() && line != "<missing>") {
            run.received.push_back(Json::parse(line.toStdString()));
        }
    }
    return run;
}

} // namespace detail

inline Run runOn(const QString& socket, const QByteArray& script, int timeoutSeconds) {
    QProcess peer;
    const QString record = detail::start(peer, socket, script, timeoutSeconds);
    return detail::finish(peer, record, timeoutSeconds);
}

// Runs the script as runOn does, and `meanwhile` on this thread once the launcher has answered
// a first call of the game player: only then does the launcher pass on to this player what
// comes (before, there is none, or the one that looked for the socket). That call comes before
// the script, whose counts take in its answer.
inline Run runConnected(const QString& socket, const QByteArray& script, int timeoutSeconds,
                        const std::function<void()>& meanwhile) {
    QProcess peer;
    const QString record =
        detail::start(peer, socket, "call uvk_current_user_id []\nanswers 1\n" + script, timeoutSeconds);
    const bool answered = test_wait::until(
        [&] { return test_env::readFile(record).contains('\n') || peer.state() == QProcess::NotRunning; },
        std::chrono::seconds(timeoutSeconds));
    EXPECT_TRUE(answered) << "the launcher did not answer the game player";
    meanwhile();
    return detail::finish(peer, record, timeoutSeconds);
}

// The socket of the game player's pipe of the launcher running with that home, or empty.
inline QString socketOf(const QString& home) {
    const QDir folder(home + "/runtime/zorvan-uvk");
    for (const QString& name : folder.entryList(QDir::System | QDir::NoDotAndDotDot)) {
        const QString socket = folder.filePath(name);
        if (runOn(socket, "call uvk_current_user_id []\nanswers 1\n", 3).exitCode == 0) {
            return socket;
        }
    }
    return {};
}

// The answers among what was received, by call id, in the order they came.
inline std::vector<std::pair<int, Json>> answers(const Run& run) {
    std::vector<std::pair<int, Json>> found;
    for (const Json& message : run.received) {
        if (message.contains("payload") && message["payload"].is_object() &&
            message["payload"].value("type", Json()) == Json(0)) {
            found.emplace_back(message["id"].get<int>(), message["payload"]["content"]);
        }
    }
    return found;
}

// The calls among what was received with that name: their arguments.
inline std::vector<Json> calls(const Run& run, const std::string& name) {
    std::vector<Json> found;
    for (const Json& message : run.received) {
        if (message.contains("payload") && message["payload"].is_object() &&
            message["payload"].value("type", Json()) == Json(1) &&
            message["payload"]["content"].value("name", std::string()) == name) {
            found.push_back(message["payload"]["content"]["arguments"]);
        }
    }
    return found;
}

} // namespace game_player
