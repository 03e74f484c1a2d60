#pragma once

#include "tests/support/test_env.h"
#include "tests/support/wait_until.h"

#include <QDir>
#include <QFile>
#include <QProcess>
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

inline Run runOn(const QString& socket, const QByteArray& script, int timeoutSeconds) {
    const QString folder = test_env::freshDir("game-player");
    test_env::writeFile(folder + "/script.txt", script);
    QProcess peer;
    peer.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    peer.start(qEnvironmentVariable("UVKPEER"),
               {"--role", "player", "--pipe", socket, "--script", folder + "/script.txt", "--record",
                folder + "/record.jsonl", "--timeout", QString::number(timeoutSeconds)});
    Run run;
    if (!peer.waitForFinished(timeoutSeconds * 1000 + 10000)) {
        peer.kill();
        peer.waitForFinished();
        return run;
    }
    run.exitCode = peer.exitStatus() == QProcess::NormalExit ? peer.exitCode() : -1;
    for (const QByteArray& line : test_env::readFile(folder + "/record.jsonl").split('\n')) {
        if (!line.isEmpty() && line != "<missing>") {
            run.received.push_back(Json::parse(line.toStdString()));
        }
    }
    return run;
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
