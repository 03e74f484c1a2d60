/*
 * Runs the program named by UVK_START_PROBE and requires exit code 0 with empty output, since each
 * line it prints names a library mapped too early.
 */
#include "tests/support/wait_until.h"

#include <QProcess>
#include <gtest/gtest.h>

namespace {

TEST(UvkStart, AProcessLinkingTheLibraryStartsWithoutQtIcuOrCurl) {
    QProcess probe;
    probe.start(qEnvironmentVariable("UVK_START_PROBE"), {});
    ASSERT_TRUE(probe.waitForFinished(test_wait::scaledMs()));
    ASSERT_EQ(probe.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(probe.exitCode(), 0);
    EXPECT_EQ(probe.readAllStandardOutput(), QByteArray()) << "mapped at start";
}

} // namespace
