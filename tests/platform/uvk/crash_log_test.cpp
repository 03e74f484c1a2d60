/*
 * Starts a separate program that ends itself by a signal, then reads the crash log it left behind.
 * The crash has to happen in another process, since it would end the tests too.
 */
#include "tests/support/test_env.h"
#include "tests/support/wait_until.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <gtest/gtest.h>

namespace {

void crashProbe(const QString& log, const QString& how) {
    QProcess probe;
    // Whoever runs the tests must put the program's path into UVK_CRASH_PROBE.
    probe.start(qEnvironmentVariable("UVK_CRASH_PROBE"), {log, how});
    ASSERT_TRUE(probe.waitForFinished(test_wait::scaledMs()));
    // The signal goes on to the handler before ours: the default ends the process by it, a
    // sanitizer's reports it and exits with a failure.
    EXPECT_TRUE(probe.exitStatus() == QProcess::CrashExit || probe.exitCode() != 0) << how.toStdString();
}

QStringList crashLines(const QString& log) {
    // Anchored to whole lines, so backtrace text in between is skipped; the capture keeps just the
    // signal's name.
    static const QRegularExpression line("^uvk crash: signal \\d+ \\((SIG[A-Z]+)\\) pid \\d+ time \\d+$",
                                         QRegularExpression::MultilineOption);
    QStringList names;
    auto matches = line.globalMatch(QString::fromUtf8(test_env::readFile(log)));
    while (matches.hasNext()) {
        names << matches.next().captured(1);
    }
    return names;
}

TEST(UvkCrashLog, EachFatalSignalAppendsALineAndABacktraceToAUserOnlyFile) {
    const QString log = test_env::freshDir("crash") + "/crash.log";
    crashProbe(log, "segv");
    EXPECT_EQ(crashLines(log), QStringList{"SIGSEGV"});
    EXPECT_TRUE(test_env::readFile(log).contains("uvk_crash_probe")) << "the backtrace names the program";
    // Clears the owner's read and write bits; any bit left over, such as group read, fails the
    // check.
    EXPECT_EQ(QFile::permissions(log) &
                  ~(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser),
              QFile::Permissions());

    // Same file again: the first crash's line must survive, in front of the new one.
    crashProbe(log, "abort");
    EXPECT_EQ(crashLines(log), (QStringList{"SIGSEGV", "SIGABRT"}));
}

} // namespace
