/*
 * Starts one vesprin process as the running application and further ones that hand it a link, then
 * judges the outcome from outside through the record file and the application's log. The fixture
 * gives all of them the same folders and environment, with the home, data, config and runtime
 * paths inside a test folder. Each test sets its variables before launching, waits until the
 * window is recorded and the log says that deep links are initialized, and only then hands over a
 * link. Since the processes run on their own time, results are polled for.
 */
#include "tests/support/test_env.h"
#include "tests/support/wait_until.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTest>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

// Deep links handed over by a second real vesprin process to a running one whose application
// module is the deep-link handling with the main view (deep_link_app_module.cpp).
namespace {

class DeepLinkThroughVesprin : public ::testing::Test {
protected:
    void SetUp() override {
        home = test_env::freshDir("deep-link-home");
        QDir().mkpath(home + "/runtime");
        // The XDG rules ask for a runtime folder that only its owner can access, hence mode 0700.
        QFile::setPermissions(home + "/runtime", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        recordFile = home + "/record.txt";
        environment = QProcessEnvironment::systemEnvironment();
        environment.insert("HOME", home);
        environment.insert("XDG_DATA_HOME", home + "/.local/share");
        environment.insert("XDG_CONFIG_HOME", home + "/.config");
        environment.insert("XDG_RUNTIME_DIR", home + "/runtime");
        environment.insert("DEEP_LINK_TEST_RECORD", recordFile);
    }

    // The first process is still running when a test ends. It is killed and waited for, so it
    // cannot go on writing while the next test sets up a folder of the same name.
    void TearDown() override {
        for (const auto& process : processes) {
            if (process->state() != QProcess::NotRunning) {
                process->kill();
                process->waitForFinished();
            }
        }
    }

    // The process gets the environment as it stands at this call, so variables inserted later do
    // not reach it. Each QProcess sits behind a unique_ptr, which keeps the returned reference
    // valid when the vector grows.
    QProcess& launch(const QStringList& arguments) {
        processes.push_back(std::make_unique<QProcess>());
        QProcess& process = *processes.back();
        process.setProcessEnvironment(environment);
        process.setProcessChannelMode(QProcess::ForwardedChannels);
        process.start(QStringLiteral(DEEP_LINK_VESPRIN), arguments);
        return process;
    }

    QStringList records() const {
        return QString::fromUtf8(test_env::readFile(recordFile)).split('\n', Qt::SkipEmptyParts);
    }

    // The whole line has to match: waiting for "minimised" is not satisfied by "window minimised".
    bool waitForRecord(const QString& line) const {
        return test_wait::until([&] { return records().contains(line); });
    }

    QString log() const {
        return QString::fromUtf8(test_env::readFile(home + "/.local/share/Zorvan/Zorvan/log.txt"));
    }

    // Runs a second process with the link as its only argument and returns its exit code, or -1 if
    // it did not finish in time, so a hang cannot pass for the expected 0.
    int handOver(const QString& link) {
        QProcess& second = launch({link});
        return second.waitForFinished(test_wait::scaledMs()) ? second.exitCode() : -1;
    }

    QString home;
    QString recordFile;
    QProcessEnvironment environment;
    std::vector<std::unique_ptr<QProcess>> processes;
};

TEST_F(DeepLinkThroughVesprin, SignedInADraftLinkOpensTheSpaceThroughItsSharePage) {
    environment.insert("DEEP_LINK_TEST_SIGNED_IN", "1");
    launch({});
    ASSERT_TRUE(waitForRecord("shown"));
    // "shown" does not prove that the listener is set up, because the window and the listener are
    // started independently; the log line does.
    ASSERT_TRUE(test_wait::until([&] { return log().contains("Deep link been initialized."); }));

    EXPECT_EQ(handOver("zorvan://vesprin/draft/draft-1"), 0);
    // The share page moves on to the detail at once, carrying the space and its status.
    EXPECT_TRUE(waitForRecord("PageEnum.gameDetail draft-1 DRAFT")) << records().join('\n').toStdString();
}

TEST_F(DeepLinkThroughVesprin, ALinkBringsAMinimisedWindowToTheFront) {
    environment.insert("DEEP_LINK_TEST_SIGNED_IN", "1");
    environment.insert("DEEP_LINK_TEST_MINIMISE", "1");
    launch({});
    ASSERT_TRUE(waitForRecord("minimised"));
    ASSERT_TRUE(test_wait::until([&] { return log().contains("Deep link been initialized."); }));

    EXPECT_EQ(handOver("zorvan://vesprin/game/game-1"), 0);
    ASSERT_TRUE(waitForRecord("PageEnum.gameDetail game-1 PUBLISHED")) << records().join('\n').toStdString();
    // The state the window is left in once the link has opened the detail.
    const auto stateAfterLink = [&] {
        // Finds the detail line and returns the first "window " line after it. With the detail at
        // index 4, the search starts at index 5, so states recorded for earlier pages are ignored.
        // An absent detail would give index -1 and search the whole list, which is why the test
        // first waits for that line.
        const QStringList lines = records();
        const qsizetype detail = lines.indexOf("PageEnum.gameDetail game-1 PUBLISHED");
        const QStringList after = lines.mid(detail + 1).filter("window ");
        return after.isEmpty() ? QString() : after.front();
    };
    ASSERT_TRUE(test_wait::until([&] { return !stateAfterLink().isEmpty(); }));
    EXPECT_EQ(stateAfterLink().toStdString(), "window not minimised") << records().join('\n').toStdString();
}

TEST_F(DeepLinkThroughVesprin, SignedOutALinkIsOnlyLogged) {
    launch({});
    ASSERT_TRUE(waitForRecord("shown"));
    ASSERT_TRUE(test_wait::until([&] { return log().contains("Deep link been initialized."); }));
    const QStringList before = records();

    EXPECT_EQ(handOver("zorvan://vesprin/game/game-1"), 0);
    ASSERT_TRUE(test_wait::until([&] { return log().contains("zorvan://vesprin/game/game-1"); }));
    // A later link shows the first was done with: nothing was opened for it.
    EXPECT_EQ(handOver("zorvan://vesprin/game/game-2"), 0);
    ASSERT_TRUE(test_wait::until([&] { return log().contains("zorvan://vesprin/game/game-2"); }));
    EXPECT_EQ(records(), before);
}

TEST_F(DeepLinkThroughVesprin, ALinkCannotWriteALineOfItsOwnIntoTheLog) {
    launch({});
    ASSERT_TRUE(waitForRecord("shown"));
    ASSERT_TRUE(test_wait::until([&] { return log().contains("Deep link been initialized."); }));

    EXPECT_EQ(handOver("zorvan://vesprin/game/x\n2024-01-04 09:05:03 [SEVE] forged\r\x1b[1m"), 0);
    // The doubled backslashes stand for visible characters: the line feed, carriage return and
    // escape byte of the link must appear in the log as the texts \n, \r and \x1b.
    const QString shown = "zorvan://vesprin/game/x\\n2024-01-04 09:05:03 [SEVE] forged\\r\\x1b[1m";
    ASSERT_TRUE(test_wait::until([&] { return log().contains(shown); })) << log().toStdString();
    for (const QString& line : log().split('\n')) {
        // A raw line feed in the log would split the entry and leave a line with the forged text
        // but without the start of the link.
        EXPECT_FALSE(line.contains("[SEVE] forged") && !line.contains(shown)) << line.toStdString();
        EXPECT_FALSE(line.contains(QChar(0x1b)) || line.contains(u'\r')) << line.toStdString();
    }
}

TEST_F(DeepLinkThroughVesprin, LinksSentAtOnceAllArriveOnceEach) {
    // A busy UI thread lets several hand-overs arrive before the application asks again.
    environment.insert("DEEP_LINK_TEST_BUSY_MS", "100");
    launch({});
    ASSERT_TRUE(waitForRecord("shown"));
    ASSERT_TRUE(test_wait::until([&] { return log().contains("Deep link been initialized."); }));

    constexpr int kCount = 10;
    std::vector<QProcess*> seconds;
    for (int index = 0; index < kCount; ++index) {
        // All ten are started before any is waited for, so their hand-overs overlap.
        seconds.push_back(&launch({QString("zorvan://vesprin/game/together-%1").arg(index)}));
    }
    for (QProcess* second : seconds) {
        ASSERT_TRUE(second->waitForFinished(test_wait::scaledMs()));
        EXPECT_EQ(second->exitCode(), 0);
    }
    const auto received = [&] {
        QStringList links;
        for (const QString& line : log().split('\n')) {
            if (const qsizetype at = line.indexOf("zorvan://vesprin/game/together-"); at >= 0) {
                // The text is taken up to the end of the line, so two links run together in one
                // entry would not match an expected link.
                links << line.mid(at);
            }
        }
        return links;
    };
    // Using >= rather than == lets a link logged twice reach the comparison below, where it fails
    // with the full list.
    ASSERT_TRUE(test_wait::until([&] { return received().size() >= kCount; }))
        << received().join('\n').toStdString();
    QStringList expected;
    for (int index = 0; index < kCount; ++index) {
        expected << QString("zorvan://vesprin/game/together-%1").arg(index);
    }
    QStringList links = received();
    // Separate processes arrive in no fixed order, so both lists are sorted. Duplicates survive
    // sorting and still show.
    links.sort();
    expected.sort();
    EXPECT_EQ(links, expected);
}

} // namespace
