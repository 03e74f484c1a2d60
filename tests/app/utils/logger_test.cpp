#include "app/utils/logger.h"
#include "app/utils/path.h"
#include "tests/support/test_env.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

TEST(LoggerFormat, LineHasUnpaddedYearTwoDigitFieldsAndTag) {
    const QDateTime at(QDate(2024, 1, 4), QTime(9, 5, 3));
    EXPECT_EQ(logger::formatLine(at, LogLevel::warning, "hello"), "2024-01-04 09:05:03 [WARN] hello\n");
    const QDateTime early(QDate(999, 12, 31), QTime(23, 0, 0));
    EXPECT_EQ(logger::formatLine(early, LogLevel::severe, "x"), "999-12-31 23:00:00 [SEVE] x\n");
}

TEST(LoggerFormat, MessageLineFeedsAreKeptAndOneIsAdded) {
    const QDateTime at(QDate(2024, 1, 4), QTime(0, 0, 0));
    EXPECT_EQ(logger::formatLine(at, LogLevel::info, "a\nb"), "2024-01-04 00:00:00 [INFO] a\nb\n");
}

TEST(LoggerFormat, TagsAndNames) {
    const struct {
        LogLevel level;
        const char* tag;
        const char* name;
    } cases[] = {{LogLevel::info, "INFO", "LogLevel.info"},
                 {LogLevel::warning, "WARN", "LogLevel.warning"},
                 {LogLevel::error, "ERRO", "LogLevel.error"},
                 {LogLevel::severe, "SEVE", "LogLevel.severe"}};
    for (const auto& c : cases) {
        EXPECT_EQ(logger::toTag(c.level), c.tag);
        EXPECT_EQ(logger::toString(c.level), c.name);
    }
}

// One run of the process: the first line rotates the previous run's files, later lines append.
TEST(Logger, FirstLineOfRunRotatesThenAppends) {
    ASSERT_TRUE(path::initialize());
    logger::restartForTests();
    const QString folder = path::applicationSupportDirectory();
    test_env::writeFile(folder + "/log.txt", "older run\n");
    test_env::writeFile(folder + "/previous-log.txt", "oldest run\n");

    logger::log("first", LogLevel::warning);
    logger::log("second");

    EXPECT_EQ(test_env::readFile(folder + "/previous-log.txt"), "older run\n");
    const QList<QByteArray> lines = test_env::readFile(folder + "/log.txt").split('\n');
    ASSERT_EQ(lines.size(), 3);
    EXPECT_TRUE(lines[0].endsWith(" [WARN] first"));
    EXPECT_TRUE(lines[1].endsWith(" [INFO] second"));
    EXPECT_EQ(lines[2], "");
    EXPECT_EQ(QFile::permissions(folder + "/log.txt") & 0x0077, QFile::Permissions());
}

TEST(Logger, ToolkitWarningsAreWarningsAndOnlyCriticalMessagesErrors) {
    ASSERT_TRUE(path::initialize());
    logger::restartForTests();
    logger::logToolkitMessages();
    qDebug("toolkit debug");
    qInfo("toolkit info");
    qWarning("toolkit warning");
    qCritical("toolkit critical");
    qInstallMessageHandler(nullptr);

    const QList<QByteArray> lines =
        test_env::readFile(path::applicationSupportDirectory() + "/log.txt").split('\n');
    ASSERT_EQ(lines.size(), 3);
    EXPECT_TRUE(lines[0].endsWith(" [WARN] toolkit warning")) << lines[0].toStdString();
    EXPECT_TRUE(lines[1].endsWith(" [ERRO] toolkit critical")) << lines[1].toStdString();
}
