/*
 * Runs the probe program as a separate process, with no display needed, and judges it by its exit
 * code and printed lines.
 */
#include "tests/support/wait_until.h"

#include <QProcess>
#include <gtest/gtest.h>

TEST(GuardedApplication, AnEscapedErrorReachesTheHandlerAndTheLoopGoesOn) {
    QProcess probe;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    probe.setProcessEnvironment(environment);
    probe.start(GUARDED_APPLICATION_PROBE, {});
    ASSERT_TRUE(probe.waitForFinished(test_wait::scaledMs()));
    EXPECT_EQ(probe.exitCode(), 0);
    const QString output = QString::fromUtf8(probe.readAllStandardOutput());
    // 1000 is the numeric value of QEvent::User, the event on which the probe's target throws.
    EXPECT_TRUE(output.contains("handled: boom (event 1000 for")) << output.toStdString();
    EXPECT_TRUE(output.contains("loop went on")) << output.toStdString();
}
