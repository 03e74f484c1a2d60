#include "updater/start_gate.h"

#include "updater/gate_hand_over.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace start_gate {

namespace {

constexpr long kDefaultWaitMs = 60000;
// After the gate is free: how long a start waits, in all, for the starts noted before it.
constexpr long kTurnWaitMs = 15000;
constexpr long kPollMs = 20;

bool join(char (&out)[PATH_MAX], const char* folder, const char* name) {
    const int length = std::snprintf(out, sizeof out, "%s/%s", folder, name);
    return length > 0 && length < static_cast<int>(sizeof out);
}

// The application-support folder as the launcher's start names it (Qt's generic data location,
// organisation and application "Zorvan").
bool supportFolder(char (&out)[PATH_MAX]) {
    const char* data = std::getenv("XDG_DATA_HOME");
    int length = 0;
    if (data != nullptr && data[0] != '\0') {
        length = std::snprintf(out, sizeof out, "%s/Zorvan/Zorvan", data);
    } else {
        const char* home = std::getenv("HOME");
        length = std::snprintf(out, sizeof out, "%s/.local/share/Zorvan/Zorvan",
                               home != nullptr && home[0] != '\0' ? home : "");
    }
    return length > 0 && length < static_cast<int>(sizeof out);
}

long nowMs() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000 + now.tv_nsec / 1000000;
}

void sleepSlice() {
    const timespec slice{0, kPollMs * 1000000};
    ::nanosleep(&slice, nullptr);
}

// The process's state letter and its start, in clock ticks since the boot; false when it is gone.
bool processStat(pid_t process, char& state, unsigned long long& start) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(process));
    FILE* stat = std::fopen(path, "re");
    if (stat == nullptr) {
        return false;
    }
    char text[1024] = {};
    const size_t length = std::fread(text, 1, sizeof text - 1, stat);
    std::fclose(stat);
    text[length] = '\0';
    // The fields follow the command's name, which ends at the last ')': the state, then the start
    // as the 20th field after it.
    const char* end = std::strrchr(text, ')');
    return end != nullptr &&
           std::sscanf(end + 1,
                       " %c %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %llu",
                       &state, &start) == 2;
}

bool processEnded(pid_t process) {
    if (::kill(process, 0) != 0 && errno == ESRCH) {
        return true;
    }
    char state = 0;
    unsigned long long start = 0;
    return !processStat(process, state, start) || state == 'Z' || state == 'X';
}

// When the process started; 0 when it is gone.
unsigned long long startOf(pid_t process) {
    char state = 0;
    unsigned long long start = 0;
    return processStat(process, state, start) ? start : 0;
}

double nowWallSeconds() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<double>(now.tv_sec) + now.tv_nsec / 1e9;
}

// Whether a process that started at `start` (clock ticks since the boot) had started by the wall
// time `moment`, a second's slack for the clocks' grain.
bool startedBy(unsigned long long start, double moment) {
    timespec wall{};
    timespec boot{};
    ::clock_gettime(CLOCK_REALTIME, &wall);
    ::clock_gettime(CLOCK_BOOTTIME, &boot);
    const double booted = (static_cast<double>(wall.tv_sec) + wall.tv_nsec / 1e9) -
                          (static_cast<double>(boot.tv_sec) + boot.tv_nsec / 1e9);
    const long ticks = ::sysconf(_SC_CLK_TCK);
    return booted + static_cast<double>(start) / static_cast<double>(ticks > 0 ? ticks : 100) <= moment + 1.0;
}

long waitLimitMs() {
    const char* text = std::getenv(kWaitVariable);
    if (text == nullptr) {
        return kDefaultWaitMs;
    }
    char* end = nullptr;
    const long limit = std::strtol(text, &end, 10);
    return end != text && *end == '\0' && limit >= 0 ? limit : kDefaultWaitMs;
}

// Once the gate is free: waits until every start noted in it that began before this one has ended
// (by when each started, so that a start that noted itself late, its link refused by a launcher
// handing over, still goes in its turn; starts of the same tick by the order noted).
// With `onlyLook`, waits for none and tells whether any of them still runs.
bool awaitTurn(const char* gate, bool onlyLook) {
    const int file = ::open(gate, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (file < 0) {
        return false;
    }
    char text[64 * 1024];
    struct stat status {};
    const ssize_t length = ::fstat(file, &status) == 0 ? ::pread(file, text, sizeof text - 1, 0) : 0;
    ::close(file);
    // A noted start began before the file's last change: a process that took the id of one that has
    // ended since is no start in turn. Only looking, a file that changed longer ago than any start
    // may still take its turn holds none.
    const double changed = static_cast<double>(status.st_mtim.tv_sec) + status.st_mtim.tv_nsec / 1e9;
    if (length <= 0 || (onlyLook && nowWallSeconds() - changed > (kDefaultWaitMs + kTurnWaitMs) / 1000.0)) {
        return false;
    }
    text[length] = '\0';
    const long deadline = nowMs() + kTurnWaitMs;
    const pid_t own = ::getpid();
    const unsigned long long ownStart = startOf(own);
    bool ownNoted = false;
    for (char* line = text; *line != '\0';) {
        char* end = nullptr;
        const long noted = std::strtol(line, &end, 10);
        if (end == line) {
            return false;
        }
        line = end + (*end == '\n' ? 1 : 0);
        if (noted == own) {
            ownNoted = true;
            continue;
        }
        if (noted <= 0 || noted > INT_MAX) {
            continue;
        }
        const unsigned long long start = startOf(static_cast<pid_t>(noted));
        const bool before =
            (start < ownStart || (start == ownStart && !ownNoted)) && startedBy(start, changed);
        if (onlyLook && before && !processEnded(static_cast<pid_t>(noted))) {
            return true;
        }
        while (!onlyLook && before && !processEnded(static_cast<pid_t>(noted))) {
            if (nowMs() >= deadline) {
                return false;
            }
            sleepSlice();
        }
    }
    return false;
}

void noteStart(const char* gate) {
    const int file = ::open(gate, O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW);
    if (file >= 0) {
        char line[24];
        const int length = std::snprintf(line, sizeof line, "%d\n", static_cast<int>(::getpid()));
        [[maybe_unused]] const ssize_t written = ::write(file, line, static_cast<size_t>(length));
        ::close(file);
    }
}

// While an updater holds the gate: notes this start in it and waits until it is free; then, held or
// not, waits for the starts noted that began before this one.
void awaitUpdater(const char* gate, bool (*quitRequested)()) {
    if (!lockHeld(gate)) {
        // Starts clicked before this one may still be taking their turns after an update: this one
        // takes its turn behind them, noted, so that those clicked after it wait for it in turn.
        if (awaitTurn(gate, true)) {
            noteStart(gate);
            awaitTurn(gate, false);
        }
        return;
    }
    noteStart(gate);
    std::fprintf(stderr, "vesprin: the updater is at work on the launcher: this start waits for it\n");
    const long limit = waitLimitMs();
    const long deadline = nowMs() + limit;
    while (lockHeld(gate)) {
        if (quitRequested != nullptr && quitRequested()) {
            return;
        }
        if (nowMs() >= deadline) {
            std::fprintf(stderr,
                         "vesprin: the updater still works after %ld ms: this start goes on without it\n",
                         limit);
            ::setenv(kWaitedOutVariable, "1", 1);
            return;
        }
        sleepSlice();
    }
    awaitTurn(gate, false);
}

// Runs the installed updater on the journal, when both are there, and waits for it.
void settle(const char* launcherPath, const char* support) {
    char journal[PATH_MAX];
    char updater[PATH_MAX];
    char folder[PATH_MAX];
    char configuration[PATH_MAX];
    struct stat status {};
    // Only an install of its own (its signed configuration beside it) is updated, and so settled: a
    // launcher run from a build or shared folder leaves the install's journal to that install.
    std::snprintf(folder, sizeof folder, "%s", launcherPath);
    char* folderEnd = std::strrchr(folder, '/');
    if (folderEnd == nullptr || folderEnd[1] == '\0') {
        return;
    }
    folderEnd[0] = '\0';
    if (!join(configuration, folder, "wardle.json") || ::access(configuration, F_OK) != 0 ||
        !join(journal, support, kJournalFileName) || ::lstat(journal, &status) != 0 ||
        !join(updater, support, "updater/updater") || ::access(updater, X_OK) != 0) {
        return;
    }
    char settleArgument[sizeof kSettleArgument];
    std::memcpy(settleArgument, kSettleArgument, sizeof kSettleArgument);
    char launcher[PATH_MAX];
    std::snprintf(launcher, sizeof launcher, "%s", launcherPath);
    char* arguments[] = {updater, settleArgument, launcher, journal, nullptr};
    pid_t child = 0;
    if (::posix_spawn(&child, updater, nullptr, nullptr, arguments, environ) != 0) {
        return;
    }
    int result = 0;
    while (::waitpid(child, &result, 0) < 0 && errno == EINTR) {
    }
}

} // namespace

// Whether any process holds a lock on the file, as the kernel lists them: looking takes no lock,
// so it never makes the holder-to-be find the file taken.
bool lockHeld(const char* path) {
    struct stat status {};
    if (::stat(path, &status) != 0) {
        return false;
    }
    FILE* locks = std::fopen("/proc/locks", "re");
    if (locks == nullptr) {
        return false;
    }
    bool held = false;
    char line[256];
    while (!held && std::fgets(line, sizeof line, locks) != nullptr) {
        char kind[16] = {};
        unsigned major = 0;
        unsigned minor = 0;
        unsigned long inode = 0;
        // "1: FLOCK  ADVISORY  WRITE 1234 08:01:5678 0 EOF"; waiters are listed as "1: -> FLOCK ...".
        held = std::sscanf(line, "%*d: %15s %*s %*s %*d %x:%x:%lu", kind, &major, &minor, &inode) == 4 &&
               std::strcmp(kind, "FLOCK") == 0 && major == ::major(status.st_dev) &&
               minor == ::minor(status.st_dev) && inode == status.st_ino;
    }
    std::fclose(locks);
    return held;
}

bool handOverUnderWay() {
    char support[PATH_MAX];
    char gate[PATH_MAX];
    return std::getenv(kWaitedOutVariable) == nullptr && supportFolder(support) &&
           join(gate, support, kFileName) && lockHeld(gate);
}

bool awaitHandOver(bool (*quitRequested)()) {
    char support[PATH_MAX];
    char gate[PATH_MAX];
    if (!handOverUnderWay() || !supportFolder(support) || !join(gate, support, kFileName)) {
        return false;
    }
    awaitUpdater(gate, quitRequested);
    return true;
}

bool settleBeforeLoading(const char* launcherPath, bool (*quitRequested)()) {
    char support[PATH_MAX];
    if (!supportFolder(support)) {
        return true;
    }
    const char* passed = std::getenv(kPassedVariable);
    const bool startedByUpdater = passed != nullptr && std::atol(passed) == ::getppid();
    ::unsetenv(kPassedVariable);
    char gate[PATH_MAX];
    if (!startedByUpdater && join(gate, support, kFileName)) {
        awaitUpdater(gate, quitRequested);
    }
    if (quitRequested != nullptr && quitRequested()) {
        return false;
    }
    settle(launcherPath, support);
    return true;
}

int hold(const char* folder) {
    char path[PATH_MAX];
    if (!join(path, folder, kFileName)) {
        errno = ENAMETOOLONG;
        return -1;
    }
    const int file = ::open(path, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (file < 0) {
        return -1;
    }
    struct stat status {};
    if (::fstat(file, &status) != 0 || !S_ISREG(status.st_mode) || ::flock(file, LOCK_EX | LOCK_NB) != 0) {
        const int error = S_ISREG(status.st_mode) ? errno : EINVAL;
        ::close(file);
        errno = error;
        return -1;
    }
    // What the starts of the last run noted is theirs no more.
    [[maybe_unused]] const int emptied = ::ftruncate(file, 0);
    return file;
}

bool startsNoted(const char* folder) {
    char path[PATH_MAX];
    struct stat status {};
    return join(path, folder, kFileName) && ::stat(path, &status) == 0 && status.st_size > 0;
}

bool instanceLockPath(char (&out)[PATH_MAX]) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime == nullptr || runtime[0] == '\0') {
        return false;
    }
    const int length = std::snprintf(out, sizeof out, "%s/zorvan/%s", runtime, kInstanceLockName);
    return length > 0 && length < static_cast<int>(sizeof out);
}

} // namespace start_gate
