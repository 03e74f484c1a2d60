#include "app/global/wemble/store/unstored_note.h"
#include "app/persistence/record_time.h"
#include "tests/app/startup/chat_disk_fixture.h"

// The note of unstored messages lets go of stored messages only once their box is on disk: the
// launcher runs with a preloaded shim that traces its flushes (and fails those of the box when
// told), so the order is the one its own calls make.
namespace {

using namespace chat_disk;

// The process's environment, for the launcher started meanwhile.
class PreloadedShim {
public:
    PreloadedShim(const QString& trace, const QString& failFlushesOf)
        : sanitizerOptions_(qgetenv("ASAN_OPTIONS")) {
        qputenv("LD_PRELOAD", ZORVAN_FILE_STEP_SHIM);
        // The sanitizer build's runtime comes after the shim then.
        qputenv("ASAN_OPTIONS", sanitizerOptions_ + ":verify_asan_link_order=0");
        qputenv("ZORVAN_SHIM_TRACE", QFile::encodeName(trace));
        if (!failFlushesOf.isEmpty()) {
            qputenv("ZORVAN_SHIM_FAIL_FLUSH_OF", failFlushesOf.toUtf8());
        }
    }
    ~PreloadedShim() {
        for (const char* name : {"LD_PRELOAD", "ZORVAN_SHIM_TRACE", "ZORVAN_SHIM_FAIL_FLUSH_OF"}) {
            qunsetenv(name);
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

// The launcher lets go of stored messages in three ways. Ada posts 20 messages while it runs; two
// seconds later the channel's mark moves past them: the box is flushed once, before the note's
// write that moves the mark. When the box's flush fails, the mark stays before the first message,
// round after round, and the log says why. Ada posted them before it started, and an earlier run
// noted the channel: once the connect has fetched and stored them, the box is flushed before
// the write that drops the channel from the note.
TEST_F(ChatDiskTest, TheNoteLetsGoOfMessagesOnlyOnceTheirBoxIsOnDisk) {
    enum class Way { markMoves, flushFails, fetched };
    const struct {
        const char* name;
        Way way;
    } cases[] = {{"a mark moves", Way::markMoves},
                 {"the box's flush fails", Way::flushFails},
                 {"fetched again", Way::fetched}};
    const QString box = "message-direct-ada.box";
    const QString note = unstored_note::fileName();
    SecondChatClient ada(server->chatPort, "dev-token-ada");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        home = test_env::freshDir("home");
        const QString folder = home + kUserFolder;
        const QString tracePath = home + "/trace";
        const auto trace = [&] {
            return QString::fromUtf8(test_env::readFile(tracePath)).split('\n');
        };
        const auto noted = [&] {
            return unstored_note::read(folder).contains(QStringLiteral("direct-ada"));
        };
        // A round of the marks has flushed the box and written the note, or two have failed to
        // flush it; or the fetched channel is no longer noted.
        const auto settled = [&] {
            const QStringList lines = trace();
            const std::vector<Flush> boxFlushes = flushesOf(lines, box);
            if (c.way == Way::flushFails) {
                return boxFlushes.size() >= 2;
            }
            const std::vector<Flush> noteFlushes = flushesOf(lines, note);
            const bool written = !boxFlushes.empty() && !noteFlushes.empty() &&
                                 noteFlushes.back().line > boxFlushes.front().line;
            return written && (c.way != Way::fetched || !noted());
        };
        std::vector<Wemble::Message> posted;
        if (c.way == Way::fetched) {
            posted = ada.postMessages("direct-ada", numbered("fetched-", 20));
            ASSERT_TRUE(QDir().mkpath(folder));
            unstored_note::write(folder, {{QStringLiteral("direct-ada"), 0}});
        }
        {
            const PreloadedShim shim(tracePath, c.way == Way::flushFails ? box : QString());
            startAndPlay(kSignIn, [&](qint64 pid) {
                if (c.way != Way::fetched) {
                    posted = ada.postMessages("direct-ada", numbered("flushed-", 20));
                }
                EXPECT_TRUE(test_wait::until(settled, std::chrono::seconds(20)));
                ::kill(static_cast<pid_t>(pid), SIGKILL);
            });
        }
        ASSERT_EQ(posted.size(), 20u);
        const QStringList lines = trace();
        const std::vector<Flush> boxFlushes = flushesOf(lines, box);
        const std::vector<Flush> noteFlushes = flushesOf(lines, note);
        const auto onDisk = unstored_note::read(folder);
        const auto mark = onDisk.find(QStringLiteral("direct-ada"));
        const std::int64_t first = record_time::millisecondsOf(posted.front().createdtime());
        if (c.way == Way::flushFails) {
            ASSERT_GE(boxFlushes.size(), 2u);
            EXPECT_EQ(boxFlushes.front().result, "Input/output error");
            ASSERT_TRUE(mark != onDisk.end()) << "the channel is no longer noted";
            EXPECT_LE(mark->second, first - 1) << "the mark moved past messages whose box is not on disk";
            EXPECT_TRUE(
                logText().contains("Cannot flush the chat messages stored, so their channel stays noted"));
            continue;
        }
        ASSERT_EQ(boxFlushes.size(), 1u) << "one flush of the box, not one per message";
        EXPECT_EQ(boxFlushes.front().result, "0");
        // The write that let go of the messages comes after the flush.
        EXPECT_TRUE(std::any_of(noteFlushes.begin(), noteFlushes.end(),
                                [&](const Flush& flush) { return flush.line > boxFlushes.front().line; }));
        if (c.way == Way::fetched) {
            EXPECT_TRUE(mark == onDisk.end()) << "the fetched channel is still noted";
            continue;
        }
        ASSERT_TRUE(mark != onDisk.end());
        EXPECT_GT(mark->second, first - 1) << "the mark did not move";
    }
}

} // namespace
