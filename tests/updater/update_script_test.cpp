// The script runner's needs-elevate flag, the process id reading and the settings, called
// directly on the library.
#include "platform/common/file_descriptor.h"
#include "tests/support/test_env.h"
#include "updater/journal/install_folder.h"
#include "updater/journal/install_journal.h"
#include "updater/staged_run.h"
#include "updater/update_script.h"
#include "updater/updater_run.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cstdlib>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <ostream>

namespace {

struct FlagCase {
    const char* script;
    int expectedFlag;
};

// GoogleTest finds this overload by argument-dependent lookup, so a failing case shows its script;
// without it the struct would be printed as raw bytes.
void PrintTo(const FlagCase& row, std::ostream* stream) { *stream << row.script; }

class ScriptFlag : public ::testing::TestWithParam<FlagCase> {};

// The script's child is forked without exec, which is sound only in a process with no other
// thread, as the updater is.
int threadsInProcess() {
    // The kernel keeps one folder per thread under /proc/self/task, so the number of folders is
    // the number of threads.
    return static_cast<int>(QDir("/proc/self/task").entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
}

TEST_P(ScriptFlag, IsReadAfterTheScriptEnds) {
    // Ends the case before any script is forked if a second thread exists: a fork copies only the
    // calling thread, and a lock held by another would stay locked in the child.
    ASSERT_EQ(threadsInProcess(), 1);
    const QString base = test_env::freshDir("flag");
    const updater::InstallFolder folder(base.toStdString());
    const FileDescriptor journal(::open(QFile::encodeName(base + "/journal").constData(),
                                        O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
    // The run is given a bare descriptor number, so the journal is declared first: locals are
    // destroyed in reverse order, and the number must stay valid while the run is in use.
    updater::StagedRun run(folder, journal.get());
    EXPECT_EQ(updater::runUpdateScript(GetParam().script, run, {}).needsElevate, GetParam().expectedFlag)
        << GetParam().script;
    // Every run starts with a cleared flag.
    EXPECT_EQ(updater::runUpdateScript("", run, {}).needsElevate, 0);
}

// The flag reports what had been called by the time the script ended. It survives lua_exit() and a
// call through pcall, and a second call leaves it at 1 rather than counting up. It stays 0 when
// error() ends the script before the call, and when a syntax error keeps the whole script from
// running, even though the text names the function.
INSTANTIATE_TEST_SUITE_P(Scripts, ScriptFlag,
                         ::testing::Values(FlagCase{"", 0}, FlagCase{"mark_needs_elevate()", 1},
                                           FlagCase{"mark_needs_elevate()\nlua_exit()", 1},
                                           FlagCase{"mark_needs_elevate() mark_needs_elevate(true)", 1},
                                           FlagCase{"error('stop')\nmark_needs_elevate()", 0},
                                           FlagCase{"mark_needs_elevate(\nif then", 0},
                                           FlagCase{"pcall(mark_needs_elevate)", 1}));

// The folder is named by a link, yet a path spelled through the link and one spelled through its
// target both count as inside it. A sibling of the two is refused, so accepting the target does
// not open up the parent folder.
TEST(InstallFolder, AcceptsPathsThroughTheLinkItWasNamedBy) {
    const QString base = test_env::freshDir("linked-install");
    ASSERT_TRUE(QDir().mkpath(base + "/real"));
    ASSERT_TRUE(QFile::link(base + "/real", base + "/named"));
    const updater::InstallFolder folder((base + "/named").toStdString());
    const FileDescriptor journal(::open(QFile::encodeName(base + "/journal").constData(),
                                        O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
    updater::StagedRun run(folder, journal.get());
    EXPECT_TRUE(run.createDirectory((base + "/named/a").toStdString()));
    EXPECT_TRUE(run.createDirectory((base + "/real/b").toStdString()));
    EXPECT_FALSE(run.createDirectory((base + "/elsewhere").toStdString()));
    // Both folders are looked up under the target, which shows that the two spellings lead to one
    // place.
    EXPECT_TRUE(QFileInfo(base + "/real/a").isDir());
    EXPECT_TRUE(QFileInfo(base + "/real/b").isDir());
}

// What a run notes is read back as it was, names with line feeds and backslashes included; a last
// line that a lost machine cut short counts for nothing; the records before a damaged line are
// used, and what comes from that line on is not; a damaged header leaves nothing to use.
TEST(InstallJournal, ReadsBackItsRecordsAndDropsATornLastLine) {
    using install_journal::Kind;
    using Fault = install_journal::Reading::Fault;
    // The first two texts hold the characters that need escaping: a raw line feed would split one
    // record into two lines. The failed record comes last so that the cut made below falls inside
    // its text.
    const std::vector<install_journal::Record> records = {{Kind::folder, 1, "odd\\name\nwith a line feed"},
                                                          {Kind::file, 2, "odd\\name\nwith a line feed/x"},
                                                          {Kind::remove, 3, "gone.txt"},
                                                          {Kind::add, 2, {}},
                                                          {Kind::commit, 0, {}},
                                                          {Kind::placed, 0, {}},
                                                          {Kind::failed, 0, "copy_file failed: No space"}};
    std::string bytes = install_journal::formatHeader("/opt/zorvan launcher");
    for (const auto& record : records) {
        bytes += install_journal::format(record);
    }
    const auto reading = install_journal::parse(bytes);
    ASSERT_TRUE(reading.journal.has_value());
    EXPECT_EQ(reading.fault, Fault::none);
    EXPECT_EQ(reading.journal->install, "/opt/zorvan launcher");
    ASSERT_EQ(reading.journal->records.size(), records.size());
    for (size_t i = 0; i < records.size(); ++i) {
        EXPECT_EQ(reading.journal->records[i].kind, records[i].kind) << i;
        EXPECT_EQ(reading.journal->records[i].number, records[i].number) << i;
        EXPECT_EQ(reading.journal->records[i].text, records[i].text) << i;
    }
    // Cutting three bytes removes the final line feed and the "ce" of "space". The line without
    // its end is dropped and is no fault, so six of the seven records remain.
    const auto torn = install_journal::parse(bytes.substr(0, bytes.size() - 3));
    ASSERT_TRUE(torn.journal.has_value());
    EXPECT_EQ(torn.fault, Fault::none);
    EXPECT_EQ(torn.journal->records.size(), records.size() - 1);
    // Three ways for a complete line to be damaged: a kind that does not exist, a file record
    // numbered 0 (which commit, placed and failed may carry), and a backslash followed by a letter
    // that forms no known escape.
    for (const std::string& line :
         {std::string("unknown 4 x\n"), std::string("file 0 x\n"), std::string("file 5 bad\\escape\n")}) {
        // A valid record follows the damaged line, so the unchanged record count below proves that
        // reading stops there instead of skipping one line.
        const auto damaged = install_journal::parse(bytes + line + install_journal::format(records[2]));
        ASSERT_TRUE(damaged.journal.has_value()) << line;
        EXPECT_EQ(damaged.fault, Fault::damaged) << line;
        EXPECT_EQ(damaged.damagedLine, records.size() + 3) << line;
        EXPECT_EQ(damaged.journal->records.size(), records.size()) << line;
    }
    const auto garbage = install_journal::parse("not a journal\n");
    EXPECT_FALSE(garbage.journal.has_value());
    EXPECT_EQ(garbage.fault, Fault::damaged);
    EXPECT_EQ(garbage.damagedLine, 1u);
}

// Digits are read up to the first other character, so "12ab3" gives 12. Text that does not start
// with a digit gives 0, and neither a blank nor a sign is skipped. A number too large for pid_t
// also gives 0 instead of wrapping round, while 2147483647, the largest 32-bit signed value, is
// still read.
TEST(ProcessId, ReadsTheLeadingDigits) {
    const struct {
        const char* text;
        pid_t expected;
    } cases[] = {{"1234", 1234},
                 {"12ab3", 12},
                 {"", 0},
                 {"abc", 0},
                 {"-5", 0},
                 {" 12", 0},
                 {"99999999999", 0},
                 {"2147483647", 2147483647}};
    for (const auto& row : cases) {
        EXPECT_EQ(updater::parseProcessId(row.text), row.expected) << row.text;
    }
}

TEST(Settings, ComeFromTheEnvironmentWithDefaults) {
    ::unsetenv("ZORVAN_UPDATER_ELEVATE_COMMAND");
    ::unsetenv("ZORVAN_UPDATER_PAUSE_MS");
    // The variables are cleared first, since values inherited from the shell that started the
    // tests would hide the defaults.
    const updater::Settings defaults = updater::Settings::fromEnvironment();
    EXPECT_EQ(defaults.pause, std::chrono::milliseconds(5000));
    EXPECT_EQ(defaults.elevateCommand, "/usr/bin/pkexec");

    ::setenv("ZORVAN_UPDATER_ELEVATE_COMMAND", "/opt/elevate", 1);
    ::setenv("ZORVAN_UPDATER_PAUSE_MS", "25", 1);
    const updater::Settings given = updater::Settings::fromEnvironment();
    EXPECT_EQ(given.pause, std::chrono::milliseconds(25));
    EXPECT_EQ(given.elevateCommand, "/opt/elevate");

    // The whole text must be a number: "10ms" falls back to the default, unlike a process id,
    // where leading digits are enough.
    for (const char* invalid : {"soon", "-1", "10ms", ""}) {
        ::setenv("ZORVAN_UPDATER_PAUSE_MS", invalid, 1);
        EXPECT_EQ(updater::Settings::fromEnvironment().pause, std::chrono::milliseconds(5000)) << invalid;
    }
    EXPECT_EQ(defaults.scriptLimits.time, std::chrono::minutes(10));
    // The memory setting is given in units of 2^20 bytes: 256 becomes 268435456 bytes, and 32
    // becomes 33554432.
    EXPECT_EQ(defaults.scriptLimits.memoryBytes, std::size_t{256} << 20);
    ::setenv("ZORVAN_UPDATER_SCRIPT_TIME_MS", "250", 1);
    ::setenv("ZORVAN_UPDATER_SCRIPT_MEMORY_MB", "32", 1);
    EXPECT_EQ(updater::Settings::fromEnvironment().scriptLimits.time, std::chrono::milliseconds(250));
    EXPECT_EQ(updater::Settings::fromEnvironment().scriptLimits.memoryBytes, std::size_t{32} << 20);
    // Below the usable minimum (1 ms, 4 MB) or not a number: the default holds.
    const std::pair<const char*, const char*> invalid[] = {
        {"0", "3"}, {"-3", "-3"}, {"lots", "lots"}, {"", ""}};
    // Both variables are invalid in each round, so one bad value cannot be covered by a good one
    // beside it.
    for (const auto& [time, memory] : invalid) {
        ::setenv("ZORVAN_UPDATER_SCRIPT_TIME_MS", time, 1);
        ::setenv("ZORVAN_UPDATER_SCRIPT_MEMORY_MB", memory, 1);
        const updater::Settings fallback = updater::Settings::fromEnvironment();
        EXPECT_EQ(fallback.scriptLimits.time, std::chrono::minutes(10)) << time;
        EXPECT_EQ(fallback.scriptLimits.memoryBytes, std::size_t{256} << 20) << memory;
    }
    // The environment belongs to the whole process, so values left here would reach later tests.
    // The checks above are all EXPECT, which lets the test go on to this point after a failed one.
    for (const char* name : {"ZORVAN_UPDATER_ELEVATE_COMMAND", "ZORVAN_UPDATER_PAUSE_MS",
                             "ZORVAN_UPDATER_SCRIPT_TIME_MS", "ZORVAN_UPDATER_SCRIPT_MEMORY_MB"}) {
        ::unsetenv(name);
    }
}

} // namespace
