/*
 * Runs a helper program that sets up one pipe while eventfd fails, and checks from its output and
 * the file system that the half-made pipe was taken apart again. A separate process keeps the
 * failing eventfd and the descriptor counts away from the test's own process.
 */
#include "tests/support/test_env.h"
#include "tests/support/wait_until.h"

#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <gtest/gtest.h>

namespace {

struct ProbeResult {
    int before = -1;
    int after = -1;
    QString published;
    QString errors;
};

// On failure the result keeps its -1 counts. These compare equal to each other, so it is
// ADD_FAILURE that makes the calling test fail.
ProbeResult runProbe(const QString& runtimeFolder, const QStringList& arguments) {
    QProcess probe;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("XDG_RUNTIME_DIR", runtimeFolder);
    probe.setProcessEnvironment(environment);
    probe.start(qEnvironmentVariable("UVK_PIPE_SETUP_PROBE"), arguments);
    ProbeResult result;
    if (!probe.waitForFinished(test_wait::scaledMs()) || probe.exitStatus() != QProcess::NormalExit ||
        probe.exitCode() != 0) {
        ADD_FAILURE() << "the probe did not run: " << probe.readAllStandardError().toStdString();
        return result;
    }
    const QString output = QString::fromUtf8(probe.readAllStandardOutput());
    const auto counts = QRegularExpression("descriptors before (\\d+) after (\\d+)").match(output);
    // An empty name still matches, since the line is printed as "published " and a newline; no
    // match means that the line is missing.
    const auto published = QRegularExpression("published (.*)\n").match(output);
    if (!counts.hasMatch() || !published.hasMatch()) {
        ADD_FAILURE() << "unexpected probe output: " << output.toStdString();
        return result;
    }
    result.before = counts.captured(1).toInt();
    result.after = counts.captured(2).toInt();
    result.published = published.captured(1);
    result.errors = QString::fromUtf8(probe.readAllStandardError());
    return result;
}

// The wake event is the last descriptor a pipe needs; failing it must undo the steps before.
TEST(UvkPipeSetup, AHostPipeThatCannotBeFinishedClosesAndRemovesItsSocket) {
    const QString runtime = test_env::freshDir("ph");
    const ProbeResult result = runProbe(runtime, {"host"});
    EXPECT_TRUE(result.errors.contains("eventfd")) << result.errors.toStdString();
    EXPECT_EQ(result.published, QString());
    EXPECT_EQ(result.after, result.before);
    const QDir folder(runtime + "/zorvan-uvk");
    ASSERT_TRUE(folder.exists());
    // QDir::System is needed to list sockets; without it a leftover one would go unnoticed.
    EXPECT_EQ(folder.entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList())
        << "left bound";
}

TEST(UvkPipeSetup, AClientPipeThatCannotBeFinishedClosesItsConnection) {
    const QString runtime = test_env::freshDir("pc");
    QLocalServer host;
    // The client needs a listening socket to connect to, or its setup would end before the wake
    // event. The kernel completes the connection without the server accepting it.
    ASSERT_TRUE(host.listen(runtime + "/host.sock"));
    const ProbeResult result = runProbe(runtime, {"client", host.fullServerName()});
    EXPECT_TRUE(result.errors.contains("eventfd")) << result.errors.toStdString();
    EXPECT_EQ(result.after, result.before);
}

} // namespace
