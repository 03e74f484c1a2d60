#include "updater/settle_for_start.h"

#include "platform/common/file_descriptor.h"
#include "platform/common/log_line.h"
#include "updater/journal/install_folder.h"
#include "updater/journal/install_journal.h"
#include "updater/start_gate.h"
#include "updater/start_settle.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace settle_for_start {

namespace {

bool quit(bool (*quitRequested)()) { return quitRequested != nullptr && quitRequested(); }

bool there(const std::string& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0;
}

// Whether another process holds the journal's lock now. Looked at with a shared lock, dropped at
// once: settles take the journal's lock only for as long as they work on it.
bool journalHeld(const std::string& journal) {
    const FileDescriptor file(::open(journal.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    return file.isValid() && ::flock(file.get(), LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
}

// Whether the journal records no run that is still to settle: only why its run was undone and
// what earlier runs left to remove. The install is one release whole then, whatever settles the
// rest later.
bool recordsNoRun(const std::string& journal) {
    const FileDescriptor file(::open(journal.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat status {};
    if (!file.isValid() || ::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode)) {
        return false;
    }
    const install_journal::Reading reading = install_journal::read(file.get());
    if (!reading.journal) {
        return false;
    }
    for (const install_journal::Record& record : reading.journal->records) {
        if (record.kind != install_journal::Kind::failed && record.kind != install_journal::Kind::left) {
            return false;
        }
    }
    return true;
}

// Waits while another settle holds the journal, until the deadline; false on a quit.
bool awaitOtherSettle(const std::string& journal, long deadline, bool (*quitRequested)()) {
    while (journalHeld(journal) && start_gate::nowMs() < deadline) {
        if (quit(quitRequested)) {
            return false;
        }
        start_gate::sleepSlice();
    }
    return true;
}

// How the updater's settle ended: why the journal may still be there.
struct Ended {
    bool quit = false;     // a quit was asked for meanwhile
    bool timedOut = false; // it did not end within the wait limit
    std::string why;
};

// Runs the installed updater to settle the journal and waits for it, at most the wait limit; an
// updater that does not end by then, or when a quit is asked for, is ended (a settle stopped at any
// step is taken up by the next).
Ended runUpdater(const std::string& updater, const std::string& launcherPath, const std::string& journal,
                 bool (*quitRequested)()) {
    std::vector<std::string> texts{updater, start_gate::kSettleArgument, launcherPath, journal};
    std::vector<char*> arguments;
    for (std::string& text : texts) {
        arguments.push_back(text.data());
    }
    arguments.push_back(nullptr);
    pid_t child = 0;
    if (const int error = ::posix_spawn(&child, updater.c_str(), nullptr, nullptr, arguments.data(), environ);
        error != 0) {
        return {.why = "the updater that settles it cannot be started: " + std::string(std::strerror(error))};
    }
    const long limit = start_gate::waitLimitMs();
    const long giveUp = start_gate::nowMs() + limit;
    int result = 0;
    pid_t ended = 0;
    while ((ended = ::waitpid(child, &result, WNOHANG)) == 0) {
        const bool quitting = quit(quitRequested);
        if (quitting || start_gate::nowMs() >= giveUp) {
            ::kill(child, SIGKILL);
            while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
            }
            return {.quit = quitting,
                    .timedOut = !quitting,
                    .why = "the updater that settles it did not end within " + std::to_string(limit) + " ms"};
        }
        start_gate::sleepSlice();
    }
    if (ended < 0) {
        return {.why =
                    "the updater that settles it cannot be waited for: " + std::string(std::strerror(errno))};
    }
    return {.why =
                WIFSIGNALED(result)
                    ? "the updater that settles it ended by signal " + std::to_string(WTERMSIG(result))
                    : "the updater that settles it ended with status " + std::to_string(WEXITSTATUS(result))};
}

// An error line in log.txt of the application-support folder, which the launcher's next start
// moves on as it does each start's.
void logError(const std::string& support, const std::string& text) {
    const FileDescriptor file(::open((support + "/log.txt").c_str(),
                                     O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                                     0644));
    struct stat status {};
    if (!file.isValid() || ::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode)) {
        return;
    }
    const std::string line = log_line::format(log_line::localNow(), LogLevel::error, text);
    [[maybe_unused]] const ssize_t written = ::write(file.get(), line.data(), line.size());
}

Outcome refuse(const std::string& support, const std::string& why) {
    const std::string reason = "(" + why + "): this start loads nothing";
    std::fprintf(
        stderr, "vesprin: the last update can be neither finished nor undone now %s; updater.log says more\n",
        reason.c_str());
    logError(support, "The last update can be neither finished nor undone now " + reason +
                          ", and the next start tries again");
    return Outcome::refuse;
}

} // namespace

Outcome run(const std::string& launcherPath, const std::string& support, long deadline, bool updaterHung,
            bool (*quitRequested)()) {
    const std::string journal = support + "/" + start_gate::kJournalFileName;
    // Only an install of its own (its signed configuration beside it) is updated, and so settled: a
    // launcher run from a build or shared folder leaves the install's journal to that install.
    if (support.empty() || !there(updater::folderOf(launcherPath) + "/wardle.json") || !there(journal)) {
        return Outcome::load;
    }
    const std::string updater = support + "/updater/updater";
    // Without an installed updater the settle here is the only one.
    const bool updaterInstalled = ::access(updater.c_str(), X_OK) == 0;
    std::string why = updaterInstalled ? "" : "no updater is installed, and this start could not settle it";
    // Two tries by the updater, then one here: each once another start's settle is done with it.
    for (int attempt = updaterInstalled ? 0 : 2; attempt < 3 && there(journal); ++attempt) {
        if (!awaitOtherSettle(journal, deadline, quitRequested)) {
            return Outcome::quit;
        }
        if (journalHeld(journal)) {
            break;
        }
        if (attempt < 2) {
            const Ended ended = runUpdater(updater, launcherPath, journal, quitRequested);
            if (ended.quit) {
                return Outcome::quit;
            }
            if (ended.timedOut) {
                return refuse(support, ended.why);
            }
            why = ended.why;
        } else if (!recordsNoRun(journal)) {
            start_settle::inEntry(launcherPath.c_str(), journal.c_str());
        }
    }
    if (journalHeld(journal)) {
        why = updaterHung ? "an updater that does not end holds its journal"
                          : "another start's settle still holds its journal";
    } else if (!there(journal) || recordsNoRun(journal)) {
        return Outcome::load;
    }
    return refuse(support, why);
}

} // namespace settle_for_start
