#include <QProcess>
#include <gtest/gtest.h>

namespace {

TEST(UvkStart, AProcessLinkingTheLibraryStartsWithoutQtIcuOrCurl) {
    QProcess probe;
    probe.start(qEnvironmentVariable("UVK_START_PROBE"), {});
    ASSERT_TRUE(probe.waitForFinished(30000));
    ASSERT_EQ(probe.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(probe.exitCode(), 0);
    EXPECT_EQ(probe.readAllStandardOutput(), QByteArray()) << "mapped at start";
}

} // namespace
