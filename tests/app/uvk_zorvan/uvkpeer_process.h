#pragma once

#include "tests/support/test_env.h"
#include "tests/support/wait_until.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <vector>

namespace uvkpeer_test {

// uvkpeer running a script against one of the launcher's pipes, recording what it receives.
class Peer {
public:
    Peer(const QString& role, const QString& pipePath, const QByteArray& script,
         const QStringList& extra = {}) {
        const QString folder = test_env::freshDir("uvkpeer");
        record_ = folder + "/record.jsonl";
        QFile scriptFile(folder + "/script.txt");
        EXPECT_TRUE(scriptFile.open(QIODevice::WriteOnly));
        scriptFile.write(script);
        scriptFile.close();
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.start(qEnvironmentVariable("UVKPEER"),
                       QStringList{"--role", role, "--pipe", pipePath, "--script", scriptFile.fileName(),
                                   "--record", record_, "--timeout", QString::number(timeoutSeconds())} +
                           extra);
    }

    // How long the peer waits for what its script expects; instrumented launchers answer slower.
    static int timeoutSeconds() { return test_wait::scaledMs(std::chrono::seconds(30)) / 1000; }

    // Keeps the event loop running while it waits: the launcher's side answers from there.
    int exitCode() {
        // Longer than the peer's own wait, so that the peer says what it missed.
        EXPECT_TRUE(test_wait::until([this] { return process_.state() == QProcess::NotRunning; },
                                     std::chrono::seconds(40)));
        return process_.exitStatus() == QProcess::NormalExit ? process_.exitCode() : -1;
    }

    // Waits for the end without running the event loop, so the launcher's side answers none of
    // the calls meanwhile.
    int exitCodeUnserved() {
        EXPECT_TRUE(process_.waitForFinished(test_wait::scaledMs()));
        return process_.exitStatus() == QProcess::NormalExit ? process_.exitCode() : -1;
    }

    std::vector<nlohmann::ordered_json> recorded() const {
        QFile file(record_);
        std::vector<nlohmann::ordered_json> lines;
        if (file.open(QIODevice::ReadOnly)) {
            for (const QByteArray& line : file.readAll().split('\n')) {
                if (!line.isEmpty()) {
                    lines.push_back(nlohmann::ordered_json::parse(line.toStdString()));
                }
            }
        }
        return lines;
    }

private:
    QString record_;
    QProcess process_;
};

} // namespace uvkpeer_test
