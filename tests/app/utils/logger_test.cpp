#include "app/utils/logger.h"
#include "app/utils/path.h"
#include "tests/support/test_env.h"
#include "tests/support/wait_until.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <gtest/gtest.h>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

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

TEST(LoggerFormat, OutsideValuesShowControlCharactersAsEscapes) {
    const struct {
        QString value;
        QString shown;
    } cases[] = {
        {"zorvan://vesprin/game/x\n2024-01-04 00:00:00 [SEVE] forged",
         "zorvan://vesprin/game/x\\n2024-01-04 00:00:00 [SEVE] forged"},
        {"a\rb\tc", "a\\rb\\tc"},
        {QString("\x1b[2Jx") + QChar(0x7f) + QChar(0x01), "\\x1b[2Jx\\x7f\\x01"},
        {QString("nul") + QChar(0) + "end", "nul\\x00end"},
        // C1 controls (0x9b is a terminal's one-character CSI) and the Unicode line and paragraph
        // separators, which some viewers break lines at.
        {QString("c1") + QChar(0x9b) + "2J" + QChar(0x80) + QChar(0x9f) + QChar(0xa0),
         QString("c1\\x9b2J\\x80\\x9f") + QChar(0xa0)},
        {QString("a") + QChar(0x2028) + "b" + QChar(0x2029) + "c", "a\\u2028b\\u2029c"},
        {QString::fromUtf8("caf\xc3\xa9 \xf0\x9f\x8e\xae \\ \"q\""),
         QString::fromUtf8("caf\xc3\xa9 \xf0\x9f\x8e\xae \\ \"q\"")},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(logger::outside(c.value), c.shown) << c.value.toStdString();
    }
}

TEST(LoggerFormat, AnOutsideValueIsCutAtTheLimitWithAMarker) {
    const QString exact(logger::kOutsideValueLimit, u'a');
    EXPECT_EQ(logger::outside(exact), exact);

    const QString huge(16 * 1024 * 1024, u'b');
    const QString shown = logger::outside(huge);
    EXPECT_EQ(shown, QString(logger::kOutsideValueLimit, u'b') + "[cut: 16777216 bytes in all]");

    // An escape or a character of several bytes is never split by the cut.
    const QString escapes = QString(logger::kOutsideValueLimit - 2, u'c') + "\n\n";
    EXPECT_EQ(logger::outside(escapes),
              QString(logger::kOutsideValueLimit - 2, u'c') + "\\n[cut: 4096 bytes in all]");
    const QString wide =
        QString(logger::kOutsideValueLimit - 3, u'd') + QString::fromUtf8("\xf0\x9f\x8e\xae");
    EXPECT_EQ(logger::outside(wide),
              QString(logger::kOutsideValueLimit - 3, u'd') + "[cut: 4097 bytes in all]");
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

// The messages of the log lines in text; other output (the toolkit's, a sanitizer's) is skipped.
std::vector<std::string> messagesOf(const QByteArray& text) {
    static const QRegularExpression logLine("^\\d+-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d \\[[A-Z]{4}\\] (.*)$",
                                            QRegularExpression::MultilineOption);
    std::vector<std::string> messages;
    auto matches = logLine.globalMatch(QString::fromUtf8(text));
    while (matches.hasNext()) {
        messages.push_back(matches.next().captured(1).toStdString());
    }
    return messages;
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
    logger::flush();

    EXPECT_EQ(test_env::readFile(folder + "/previous-log.txt"), "older run\n");
    const QList<QByteArray> lines = test_env::readFile(folder + "/log.txt").split('\n');
    ASSERT_EQ(lines.size(), 3);
    EXPECT_TRUE(lines[0].endsWith(" [WARN] first"));
    EXPECT_TRUE(lines[1].endsWith(" [INFO] second"));
    EXPECT_EQ(lines[2], "");
    EXPECT_EQ(QFile::permissions(folder + "/log.txt") & 0x0077, QFile::Permissions());
}

// An empty "log.txt" is what a run that could not write leaves: it never replaces the kept log.
TEST(Logger, AnEmptyLogOfTheRunBeforeLeavesTheKeptLogInPlace) {
    ASSERT_TRUE(path::initialize());
    logger::restartForTests();
    const QString folder = path::applicationSupportDirectory();
    QFile::remove(folder + "/previous-log.txt"); // a test before may leave a link there
    test_env::writeFile(folder + "/log.txt", "");
    test_env::writeFile(folder + "/previous-log.txt", "kept run\n");

    logger::log("first");
    logger::flush();

    EXPECT_EQ(test_env::readFile(folder + "/previous-log.txt"), "kept run\n");
    EXPECT_EQ(messagesOf(test_env::readFile(folder + "/log.txt")), std::vector<std::string>({"first"}));
}

TEST(Logger, ToolkitWarningsAreWarningsAndOnlyCriticalMessagesErrorsEachOnItsLine) {
    ASSERT_TRUE(path::initialize());
    logger::restartForTests();
    logger::logToolkitMessages();
    qDebug("toolkit debug");
    qInfo("toolkit info");
    // Toolkit messages quote outside text: it stays on the message's line.
    qWarning("toolkit warning about \"a\rb\n2024-01-04 09:05:03 [INFO] c\"");
    qCritical("toolkit critical");
    qInstallMessageHandler(nullptr);
    logger::flush();

    const QList<QByteArray> lines =
        test_env::readFile(path::applicationSupportDirectory() + "/log.txt").split('\n');
    ASSERT_EQ(lines.size(), 3);
    EXPECT_TRUE(lines[0].endsWith(R"( [WARN] toolkit warning about "a\rb\n2024-01-04 09:05:03 [INFO] c")"))
        << lines[0].toStdString();
    EXPECT_TRUE(lines[1].endsWith(" [ERRO] toolkit critical")) << lines[1].toStdString();
}

// Lines logged from several threads reach the file in the order the calls were made.
TEST(Logger, KeepsTheOrderOfLinesFromSeveralThreads) {
    ASSERT_TRUE(path::initialize());
    logger::restartForTests();
    constexpr int kThreads = 4;
    constexpr int kLinesEach = 500;
    std::mutex order;
    std::vector<std::string> logged;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kLinesEach; ++i) {
                const std::string message = "thread " + std::to_string(t) + " line " + std::to_string(i);
                const std::lock_guard lock(order); // makes the call order known to the test
                logged.push_back(message);
                logger::log(QString::fromStdString(message));
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    logger::flush();
    EXPECT_EQ(messagesOf(test_env::readFile(path::applicationSupportDirectory() + "/log.txt")), logged);
}

TEST(Logger, AFailedWriteGoesToStandardErrorWithoutThrowing) {
    ASSERT_TRUE(path::initialize());
    logger::restartForTests();
    logger::log("kept");
    logger::flush();
    // From now on every write of the log file fails as on a full disk.
    const QString file = path::applicationSupportDirectory() + "/log.txt";
    ASSERT_TRUE(QFile::remove(file));
    ASSERT_TRUE(QFile::link("/dev/full", file));

    testing::internal::CaptureStderr();
    logger::log("no room on the disk", LogLevel::error);
    logger::flush();
    const std::string standardError = testing::internal::GetCapturedStderr();
    EXPECT_NE(standardError.find(" [ERRO] no room on the disk\n"), std::string::npos) << standardError;

    // Room again: the line that could not be written comes first, once.
    ASSERT_TRUE(QFile::remove(file));
    logger::log("room again");
    logger::flush();
    EXPECT_EQ(messagesOf(test_env::readFile(file)),
              std::vector<std::string>({"no room on the disk", "room again"}));

    ASSERT_TRUE(QFile::remove(file));
    ASSERT_TRUE(QFile::link("/dev/full", file));
    logger::log("lost to the next run");
    logger::restartForTests(); // the next run's first line moves the link aside
    logger::log("after");
    logger::flush();
    EXPECT_EQ(messagesOf(test_env::readFile(file)), std::vector<std::string>({"after"}));
}

// More than the backlog holds while nothing can be written: the file gets the lines it kept,
// each whole, then how many lines it lacks, then what came once there was room.
TEST(Logger, ABacklogBeyondItsLimitKeepsWholeLinesAndSaysHowManyItDropped) {
    ASSERT_TRUE(path::initialize());
    logger::restartForTests();
    logger::log("before");
    logger::flush();
    const QString file = path::applicationSupportDirectory() + "/log.txt";
    ASSERT_TRUE(QFile::remove(file));
    ASSERT_TRUE(QFile::link("/dev/full", file));

    // About 5 MiB in lines of an odd length, so no limit falls on a line's end by chance.
    constexpr int kLines = 50000;
    const QString filler(97, QLatin1Char('x'));
    testing::internal::CaptureStderr();
    for (int i = 0; i < kLines; ++i) {
        logger::log(QStringLiteral("full %1 ").arg(i) + filler);
    }
    logger::flush();
    testing::internal::GetCapturedStderr();

    ASSERT_TRUE(QFile::remove(file));
    logger::log("room again");
    logger::flush();
    const QByteArray text = test_env::readFile(file);
    const QList<QByteArray> lines = text.split('\n');
    ASSERT_GT(lines.size(), 3);
    ASSERT_TRUE(text.endsWith('\n'));
    static const QRegularExpression kept(
        "^\\d+-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d \\[INFO\\] full (\\d+) x{97}$");
    static const QRegularExpression note(
        "^\\[log: (\\d+) lines could not be written here: the disk had no room for them\\]$");
    int keptLines = 0;
    // The last line is empty (the text ends with a line feed), the one before it "room again".
    for (qsizetype i = 0; i + 3 < lines.size(); ++i) {
        const auto match = kept.match(QString::fromUtf8(lines[i]));
        ASSERT_TRUE(match.hasMatch()) << "line " << i << ": " << lines[i].left(200).toStdString();
        ASSERT_EQ(match.captured(1).toInt(), keptLines);
        ++keptLines;
    }
    EXPECT_GT(keptLines, 25000);
    const auto dropped = note.match(QString::fromUtf8(lines[lines.size() - 3]));
    ASSERT_TRUE(dropped.hasMatch()) << lines[lines.size() - 3].left(200).toStdString();
    EXPECT_EQ(keptLines + dropped.captured(1).toInt(), kLines);
    EXPECT_EQ(messagesOf(lines[lines.size() - 2]), std::vector<std::string>({"room again"}));
}

struct ProbeRun {
    QProcess::ExitStatus status = QProcess::NormalExit;
    int exitCode = 0;
    QByteArray standardError;
    QByteArray log;
};

// Runs the probe with a home of its own and reads the log file it left.
ProbeRun runProbe(const QStringList& arguments) {
    const QString home = test_env::freshDir("probe-home");
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("XDG_DATA_HOME", home + "/data");
    environment.insert("XDG_CACHE_HOME", home + "/cache");
    QProcess probe;
    probe.setProcessEnvironment(environment);
    probe.start(qEnvironmentVariable("LOG_PROBE"), arguments);
    ProbeRun run;
    if (!probe.waitForFinished(test_wait::scaledMs(std::chrono::seconds(60)))) {
        probe.kill();
        probe.waitForFinished();
        ADD_FAILURE() << "the probe did not end";
    }
    run.status = probe.exitStatus();
    run.exitCode = probe.exitCode();
    run.standardError = probe.readAllStandardError();
    run.log = test_env::readFile(home + "/data/Zorvan/Zorvan/log.txt");
    return run;
}

std::vector<std::string> probeLines() {
    std::vector<std::string> lines;
    for (int i = 0; i < 1000; ++i) {
        lines.push_back("line " + std::to_string(i));
    }
    return lines;
}

// A crash ends the process by the signal, or by a sanitizer's report when one is built in.
bool crashed(const ProbeRun& run) { return run.status == QProcess::CrashExit || run.exitCode != 0; }

TEST(LoggerProcess, EveryLineIsInTheFileAfterANormalExit) {
    const ProbeRun run = runProbe({"exit"});
    EXPECT_EQ(run.status, QProcess::NormalExit);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(messagesOf(run.log), probeLines());
}

// Lines held back for chat messages are still written when the process ends.
TEST(LoggerProcess, LinesHeldBackAreInTheFileAfterANormalExit) {
    const ProbeRun run = runProbe({"held-exit"});
    EXPECT_EQ(run.status, QProcess::NormalExit);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(messagesOf(run.log), std::vector<std::string>({"refused", "held"}));
}

TEST(LoggerProcess, LinesQueuedBeforeACrashAreInTheFile) {
    for (const char* how : {"segv", "abort"}) {
        const ProbeRun run = runProbe({how});
        EXPECT_TRUE(crashed(run)) << how;
        EXPECT_EQ(messagesOf(run.log), probeLines()) << how;
    }
}

TEST(LoggerProcess, TheDevelopmentKitCrashLogAndTheLogBothGetTheCrash) {
    const QString crashLog = test_env::freshDir("probe-crash") + "/crash.log";
    const ProbeRun run = runProbe({"crash-log", crashLog});
    EXPECT_TRUE(crashed(run));
    EXPECT_EQ(messagesOf(run.log), probeLines());
    EXPECT_TRUE(test_env::readFile(crashLog).startsWith("uvk crash: signal "))
        << test_env::readFile(crashLog).constData();
}

// The writer cannot finish: the crash writes what it holds and what is queued, in order, to
// standard error (the file's open would wait too), and the process still ends.
TEST(LoggerProcess, ACrashWhileTheWriterIsStuckStillWritesTheQueueInOrder) {
    const ProbeRun run = runProbe({"stuck"});
    EXPECT_TRUE(crashed(run));
    EXPECT_EQ(messagesOf(run.log), std::vector<std::string>{"first"});
    EXPECT_EQ(messagesOf(run.standardError), (std::vector<std::string>{"second", "third", "fourth"}))
        << run.standardError.constData();
}
