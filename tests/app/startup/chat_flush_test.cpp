#include "app/global/wemble/store/unstored_note.h"
#include "app/persistence/record_time.h"
#include "tests/app/startup/chat_disk_fixture.h"

// The note of unstored messages lets go of stored messages only once their box is on disk: the
// launcher runs with a preloaded shim that traces its flushes (and fails those of the box when
// told), so the order is the one its own calls make.
namespace {

using namespace chat_disk;

// The shim's settings in the process's environment, for the launchers started meanwhile.
class PreloadedShim {
public:
    explicit PreloadedShim(const QString& trace, std::map<QByteArray, QByteArray> settings = {})
        : settings_(std::move(settings)), sanitizerOptions_(qgetenv("ASAN_OPTIONS")) {
        settings_["LD_PRELOAD"] = ZORVAN_FILE_STEP_SHIM;
        settings_["ZORVAN_SHIM_TRACE"] = QFile::encodeName(trace);
        for (const auto& [name, value] : settings_) {
            qputenv(name.constData(), value);
        }
        // The sanitizer build's runtime comes after the shim then.
        qputenv("ASAN_OPTIONS", sanitizerOptions_ + ":verify_asan_link_order=0");
    }
    ~PreloadedShim() {
        for (const auto& [name, value] : settings_) {
            qunsetenv(name.constData());
        }
        if (sanitizerOptions_.isEmpty()) {
            qunsetenv("ASAN_OPTIONS");
        } else {
            qputenv("ASAN_OPTIONS", sanitizerOptions_);
        }
    }
    PreloadedShim(const PreloadedShim&) = delete;
    PreloadedShim& operator=(const PreloadedShim&) = delete;

private:
    std::map<QByteArray, QByteArray> settings_;
    QByteArray sanitizerOptions_;
};

// The trace's flushes of files whose path ends with the name, as "<index> <result>".
struct Flush {
    qsizetype line = 0;
    QString result;
};

std::vector<Flush> flushesOf(const QStringList& trace, const QString& name) {
    std::vector<Flush> found;
    for (qsizetype i = 0; i < trace.size(); ++i) {
        const QString& line = trace[i];
        const qsizetype equals = line.lastIndexOf(" = ");
        if (line.startsWith("fdatasync ") && equals > 0 && line.left(equals).endsWith("/" + name)) {
            found.push_back({i, line.mid(equals + 3)});
        }
    }
    return found;
}

// The same, read from the trace's file.
std::vector<Flush> flushesIn(const QString& tracePath, const QString& name) {
    return flushesOf(QString::fromUtf8(test_env::readFile(tracePath)).split('\n'), name);
}

// The user's folder as the shim names it (links resolved).
QString tracedFolder(const QString& home) { return QFileInfo(home).canonicalFilePath() + kUserFolder; }

// Posts the texts one by one, a little apart: messages that the service makes in the same
// millisecond have the same time, and a mark moves only past an older one. The messages, in order.
std::vector<Wemble::Message> postApart(SecondChatClient& poster, const std::string& channelId,
                                       const std::vector<std::string>& texts) {
    std::vector<Wemble::Message> posted;
    for (const std::string& text : texts) {
        for (Wemble::Message& message : poster.postMessages(channelId, {text})) {
            posted.push_back(std::move(message));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return posted;
}

enum class Way { markMoves, flushFails, fetched };

// The launcher lets go of stored messages in three ways. Ada posts 20 messages while it runs; two
// seconds later the channel's mark moves past them: the box is flushed once, before the note's
// write that moves the mark. When the box's flush fails, the mark stays before the first message,
// round after round, and the log says why. Ada posted them before it started, and an earlier run
// noted the channel: once the connect has fetched and stored them, the box is flushed before
// the write that drops the channel from the note. The box's flush is held a while, so a note that
// let go of the messages before it would be seen; each way runs on its own.
TEST_F(ChatDiskTest, TheNoteLetsGoOfMessagesOnlyOnceTheirBoxIsOnDisk) {
    const QString box = "message-direct-ada.box";
    const QString note = unstored_note::fileName();
    SecondChatClient ada(server->chatPort, "dev-token-ada");
    const auto letsGoOnlyOnceFlushed = [&](const char* name, Way way) {
        SCOPED_TRACE(name);
        home = test_env::freshDir("home");
        const QString folder = home + kUserFolder;
        const QString tracePath = home + "/trace";
        std::vector<Wemble::Message> posted;
        // Whether the note on disk has let go of the messages: the mark moved past the first, or
        // the fetched channel is gone.
        const auto letGoOnDisk = [&] {
            const auto onDisk = unstored_note::read(folder);
            const auto mark = onDisk.find(QStringLiteral("direct-ada"));
            if (way == Way::fetched) {
                return mark == onDisk.end();
            }
            return !posted.empty() && mark != onDisk.end() &&
                   mark->second > record_time::millisecondsOf(posted.front().createdtime()) - 1;
        };
        bool letGoBeforeTheFlush = false;
        // A round of the marks has flushed the box and written the note, or two have failed to
        // flush it; or the fetched channel is no longer noted.
        const auto settled = [&] {
            // The note is read before the trace: a note that let go of the messages while the
            // trace has no flush of their box did so before the flush.
            const bool letGo = letGoOnDisk();
            const std::vector<Flush> boxFlushes = flushesIn(tracePath, box);
            letGoBeforeTheFlush = letGoBeforeTheFlush || (letGo && boxFlushes.empty());
            if (way == Way::flushFails) {
                return boxFlushes.size() >= 2;
            }
            const std::vector<Flush> noteFlushes = flushesIn(tracePath, note);
            const bool written = !boxFlushes.empty() && !noteFlushes.empty() &&
                                 noteFlushes.back().line > boxFlushes.front().line;
            return written && (way != Way::fetched || letGo);
        };
        if (way == Way::fetched) {
            posted = ada.postMessages("direct-ada", numbered("fetched-", 20));
            ASSERT_TRUE(QDir().mkpath(folder));
            unstored_note::write(folder, {{QStringLiteral("direct-ada"), 0}});
        }
        std::map<QByteArray, QByteArray> settings;
        if (way == Way::flushFails) {
            settings["ZORVAN_SHIM_FAIL_FLUSH_OF"] = box.toUtf8();
        } else {
            settings["ZORVAN_SHIM_HOLD_BEFORE"] =
                QFile::encodeName("fdatasync " + tracedFolder(home) + "/" + box);
            settings["ZORVAN_SHIM_HOLD_MS"] = "1500";
        }
        {
            const PreloadedShim shim(tracePath, settings);
            startAndPlay(kSignIn, [&](qint64 pid) {
                if (way != Way::fetched) {
                    posted = ada.postMessages("direct-ada", numbered("flushed-", 20));
                }
                EXPECT_TRUE(test_wait::until(settled, std::chrono::seconds(20)));
                ::kill(static_cast<pid_t>(pid), SIGKILL);
            });
        }
        ASSERT_EQ(posted.size(), 20u);
        EXPECT_FALSE(letGoBeforeTheFlush) << "the note let go of the messages before their box was flushed";
        const std::vector<Flush> boxFlushes = flushesIn(tracePath, box);
        const std::vector<Flush> noteFlushes = flushesIn(tracePath, note);
        const auto onDisk = unstored_note::read(folder);
        const auto mark = onDisk.find(QStringLiteral("direct-ada"));
        const std::int64_t first = record_time::millisecondsOf(posted.front().createdtime());
        if (way == Way::flushFails) {
            ASSERT_GE(boxFlushes.size(), 2u);
            EXPECT_EQ(boxFlushes.front().result, "Input/output error");
            ASSERT_TRUE(mark != onDisk.end()) << "the channel is no longer noted";
            EXPECT_LE(mark->second, first - 1) << "the mark moved past messages whose box is not on disk";
            EXPECT_TRUE(
                logText().contains("Cannot flush the chat messages stored, so their channel stays noted"));
            return;
        }
        ASSERT_FALSE(boxFlushes.empty());
        EXPECT_EQ(boxFlushes.size(), 1u) << "one flush of the box, not one per message";
        EXPECT_EQ(boxFlushes.front().result, "0");
        // The write that let go of the messages comes after the flush.
        EXPECT_TRUE(std::any_of(noteFlushes.begin(), noteFlushes.end(),
                                [&](const Flush& flush) { return flush.line > boxFlushes.front().line; }));
        if (way == Way::fetched) {
            EXPECT_TRUE(mark == onDisk.end()) << "the fetched channel is still noted";
            return;
        }
        ASSERT_TRUE(mark != onDisk.end());
        EXPECT_GT(mark->second, first - 1) << "the mark did not move";
    };
    letsGoOnlyOnceFlushed("a mark moves", Way::markMoves);
    letsGoOnlyOnceFlushed("the box's flush fails", Way::flushFails);
    letsGoOnlyOnceFlushed("fetched again", Way::fetched);
}

// Ada has posted to her direct channel, and the round of the marks flushes its box, slowly, as on
// a busy disk. Her first message to the builders' group needs a write of the note before it is
// acknowledged (and with it every later push): that write is made while the box's flush goes on.
TEST_F(ChatDiskTest, AFirstMessageIsNotedWhileTheBoxesAreFlushed) {
    SecondChatClient ada(server->chatPort, "dev-token-ada");
    const QString folder = home + kUserFolder;
    const QString tracePath = home + "/trace";
    const QString held = home + "/held";
    const QString box = "message-direct-ada.box";
    const int holdMs = test_wait::scaledMs(std::chrono::milliseconds(5000));
    const PreloadedShim shim(tracePath, {{"ZORVAN_SHIM_HOLD_BEFORE",
                                          QFile::encodeName("fdatasync " + tracedFolder(home) + "/" + box)},
                                         {"ZORVAN_SHIM_HOLD_MS", QByteArray::number(holdMs)},
                                         {"ZORVAN_SHIM_HELD", QFile::encodeName(held)}});
    startAndPlay(kSignIn, [&](qint64 pid) {
        postApart(ada, "direct-ada", numbered("before-", 5));
        ASSERT_TRUE(test_wait::until([&] { return QFile::exists(held); }, std::chrono::seconds(20)))
            << "no round of the marks flushed the box";
        ada.post("group-builders", {"the first to the builders"});
        // The note is read before the trace, as in the test above.
        const bool noted = test_wait::until(
            [&] { return unstored_note::read(folder).contains(QStringLiteral("group-builders")); },
            std::chrono::milliseconds(2 * holdMs));
        const std::vector<Flush> boxFlushes = flushesIn(tracePath, box);
        EXPECT_TRUE(noted) << "the builders' group was never noted";
        EXPECT_TRUE(boxFlushes.empty()) << "the note was written only once the box's flush had ended";
        ::kill(static_cast<pid_t>(pid), SIGKILL);
    });
}

// Ada and Bo have posted to three channels, and a round of the marks flushes their boxes, each
// flush three seconds long, as on a busy disk. A quit in the round's first flush ends without
// the others; the marks did not move, so the note still holds every message from its first.
TEST_F(ChatDiskTest, AQuitStopsARoundOfFlushesWhereItIs) {
    const StartupRun signedIn = startAndPlay(kSignIn, [] {});
    ASSERT_EQ(signedIn.exitCode, 0) << signedIn.log.join('\n').toStdString();
    const QString support = home + "/.local/share/Zorvan/Zorvan";
    const QString folder = home + kUserFolder;
    const QString tracePath = home + "/trace";
    const QString held = home + "/held";
    const QByteArray boxes = QFile::encodeName(tracedFolder(home) + "/message-");
    // Longer than the quit takes before the flusher hears of it.
    const int flushMs = test_wait::scaledMs(std::chrono::milliseconds(3000));
    SecondChatClient ada(server->chatPort, "dev-token-ada");
    SecondChatClient bo(server->chatPort, "dev-token-bo");
    QFile::remove(support + "/log.txt");
    std::map<QString, std::int64_t> firsts;
    QProcess launcher;
    {
        const PreloadedShim shim(tracePath, {{"ZORVAN_SHIM_HOLD_BEFORE", "fdatasync " + boxes},
                                             {"ZORVAN_SHIM_HOLD_MS", "0"},
                                             {"ZORVAN_SHIM_HELD", QFile::encodeName(held)},
                                             {"ZORVAN_SHIM_SLOW_FLUSH_OF", boxes},
                                             {"ZORVAN_SHIM_SLOW_FLUSH_MS", QByteArray::number(flushMs)}});
        startLauncherIn(launcher, home);
        ASSERT_TRUE(test_wait::until(
            [&] {
                return launcher.state() == QProcess::NotRunning ||
                       test_env::readFile(support + "/log.txt").contains("init wemble finished");
            },
            std::chrono::seconds(60)));
        ASSERT_EQ(launcher.state(), QProcess::Running);
    }
    for (const auto& [poster, channel] :
         {std::pair{&ada, "direct-ada"}, std::pair{&bo, "direct-bo"}, std::pair{&ada, "group-builders"}}) {
        const std::vector<Wemble::Message> posted = postApart(*poster, channel, numbered("slow-", 5));
        ASSERT_EQ(posted.size(), 5u) << channel;
        firsts[channel] = record_time::millisecondsOf(posted.front().createdtime());
    }
    ASSERT_TRUE(test_wait::until([&] { return QFile::exists(held); }, std::chrono::seconds(20)))
        << "no round of the marks flushed the boxes";
    ASSERT_EQ(::kill(static_cast<pid_t>(launcher.processId()), SIGTERM), 0);
    ASSERT_TRUE(launcher.waitForFinished(test_wait::scaledMs(std::chrono::seconds(30))));
    EXPECT_EQ(launcher.exitStatus(), QProcess::NormalExit) << "ended by the signal itself";
    EXPECT_EQ(launcher.exitCode(), 0);
    std::size_t boxFlushes = 0;
    for (const QString& line : QString::fromUtf8(test_env::readFile(tracePath)).split('\n')) {
        boxFlushes += line.startsWith("fdatasync " + QFile::decodeName(boxes)) ? 1 : 0;
    }
    EXPECT_LT(boxFlushes, firsts.size()) << "the quit waited for the round to flush every box";
    const auto onDisk = unstored_note::read(folder);
    for (const auto& [channel, first] : firsts) {
        const auto mark = onDisk.find(channel);
        ASSERT_TRUE(mark != onDisk.end()) << channel.toStdString() << " is no longer noted";
        EXPECT_LE(mark->second, first - 1)
            << channel.toStdString() << ": the mark moved past unflushed messages";
    }
}

} // namespace
