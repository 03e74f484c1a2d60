#include "updater/start_gate.h"

#include "updater/gate_hand_over.h"

#include <algorithm>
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

// Whether the kernel's list of locks names a flock on the file. An older release's updater and
// launcher hold only a flock, which no other look sees; the list names files by device numbers that
// some file systems (btrfs, overlays) give otherwise than stat does, so it may miss one, never
// invent one.
bool flockListed(const struct stat& status) {
    FILE* locks = std::fopen("/proc/locks", "re");
    if (locks == nullptr) {
        return false;
    }
    bool listed = false;
    char line[256];
    while (!listed && std::fgets(line, sizeof line, locks) != nullptr) {
        char kind[16] = {};
        unsigned major = 0;
        unsigned minor = 0;
        unsigned long inode = 0;
        // "1: FLOCK  ADVISORY  WRITE 1234 08:01:5678 0 EOF"; waiters are listed as "1: -> FLOCK ...".
        listed = std::sscanf(line, "%*d: %15s %*s %*s %*d %x:%x:%lu", kind, &major, &minor, &inode) == 4 &&
                 std::strcmp(kind, "FLOCK") == 0 && major == ::major(status.st_dev) &&
                 minor == ::minor(status.st_dev) && inode == status.st_ino;
    }
    std::fclose(locks);
    return listed;
}

// Once the gate is free: waits until every start noted in it that began before this one has ended
// (by when each started, so that a start that noted itself late, its link refused by a launcher
// handing over, still goes in its turn; starts of the same tick by the order noted).
// With `onlyLook`, waits for none and tells whether any of them still runs.
bool awaitTurn(int gate, bool onlyLook) {
    char text[64 * 1024];
    struct stat status {};
    const ssize_t length = ::fstat(gate, &status) == 0 ? ::pread(gate, text, sizeof text - 1, 0) : 0;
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

// Notes this start in the gate, one line, when the gate's path still names the open file and it
// takes writes (a gate that cannot be written holds all the same).
void noteStart(const char* path, int gate) {
    const int file = ::open(path, O_WRONLY | O_APPEND | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (file < 0) {
        return;
    }
    struct stat opened {};
    struct stat looked {};
    if (::fstat(file, &opened) == 0 && ::fstat(gate, &looked) == 0 && opened.st_dev == looked.st_dev &&
        opened.st_ino == looked.st_ino) {
        char line[24];
        const int length = std::snprintf(line, sizeof line, "%d\n", static_cast<int>(::getpid()));
        [[maybe_unused]] const ssize_t written = ::write(file, line, static_cast<size_t>(length));
    }
    ::close(file);
}

// While an updater holds the gate: notes this start in it and waits until it is free; then, held or
// not, waits for the starts noted that began before this one. A gate it cannot look at (something
// else than a file stands there) is said and passed at once: an updater at work has made its own
// gate a file before the launcher that handed over ended.
void awaitUpdater(const char* path, bool (*quitRequested)()) {
    char why[160];
    const int gate = openToLook(path, why);
    if (gate < 0) {
        if (why[0] != '\0') {
            std::fprintf(stderr,
                         "vesprin: the update's gate %s %s: this start cannot see whether an updater is at "
                         "work on the launcher\n",
                         path, why);
        }
        return;
    }
    if (!lockHeld(gate)) {
        // Starts clicked before this one may still be taking their turns after an update: this one
        // takes its turn behind them, noted, so that those clicked after it wait for it in turn.
        if (awaitTurn(gate, true)) {
            noteStart(path, gate);
            awaitTurn(gate, false);
        }
        ::close(gate);
        return;
    }
    noteStart(path, gate);
    std::fprintf(stderr, "vesprin: the updater is at work on the launcher: this start waits for it\n");
    const long limit = waitLimitMs();
    const long deadline = nowMs() + limit;
    bool free = true;
    while (lockHeld(gate)) {
        if (quitRequested != nullptr && quitRequested()) {
            free = false;
            break;
        }
        if (nowMs() >= deadline) {
            std::fprintf(stderr,
                         "vesprin: the updater still works after %ld ms: this start goes on without it\n",
                         limit);
            ::setenv(kWaitedOutVariable, "1", 1);
            free = false;
            break;
        }
        sleepSlice();
    }
    if (free) {
        awaitTurn(gate, false);
    }
    ::close(gate);
}

// After a settle that left the journal: how long, at most, a start waits for another settle
// (another start's) that holds it, before it tries once more.
constexpr long kJournalWaitMs = 5000;

bool there(const char* path) {
    struct stat status {};
    return ::lstat(path, &status) == 0;
}

// Whether another process holds the journal's lock now. Looked at with a shared lock, dropped at
// once: settles take the journal's lock only for as long as they work on it.
bool journalHeld(const char* journal) {
    const int file = ::open(journal, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (file < 0) {
        return false;
    }
    const bool held = ::flock(file, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(file);
    return held;
}

// Whether the journal records no run that is still to settle: only its header, why its run was
// undone ("failed ...") and what earlier runs left to remove ("left ...", as a release before wrote
// it). The install is one release whole then, whatever settles the rest later. A torn last line
// counts for nothing, as in the journal's own reading.
bool recordsNoRun(const char* journal) {
    const int file = ::open(journal, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    struct stat status {};
    if (file < 0) {
        return false;
    }
    FILE* stream = ::fstat(file, &status) == 0 && S_ISREG(status.st_mode) ? ::fdopen(file, "re") : nullptr;
    if (stream == nullptr) {
        ::close(file);
        return false;
    }
    char* line = nullptr;
    size_t room = 0;
    bool over = true;
    for (long number = 1; over;) {
        const ssize_t length = ::getline(&line, &room, stream);
        if (length <= 0 || line[length - 1] != '\n') {
            break;
        }
        over = number == 1   ? std::strcmp(line, "zorvan-update-journal 1\n") == 0
               : number == 2 ? std::strncmp(line, "install ", 8) == 0
                             : std::strncmp(line, "failed ", 7) == 0 || std::strncmp(line, "left ", 5) == 0;
        ++number;
    }
    std::free(line);
    std::fclose(stream);
    return over;
}

// Runs the installed updater to settle the journal and waits for it; why the journal may still be
// there, for the start's refusal.
void runSettle(char* updater, const char* launcherPath, char* journal, char (&why)[160]) {
    char settleArgument[sizeof kSettleArgument];
    std::memcpy(settleArgument, kSettleArgument, sizeof kSettleArgument);
    char launcher[PATH_MAX];
    std::snprintf(launcher, sizeof launcher, "%s", launcherPath);
    char* arguments[] = {updater, settleArgument, launcher, journal, nullptr};
    pid_t child = 0;
    if (const int error = ::posix_spawn(&child, updater, nullptr, nullptr, arguments, environ); error != 0) {
        std::snprintf(why, sizeof why, "the updater that settles it cannot be started: %s",
                      std::strerror(error));
        return;
    }
    int result = 0;
    while (::waitpid(child, &result, 0) < 0 && errno == EINTR) {
    }
    if (WIFSIGNALED(result)) {
        std::snprintf(why, sizeof why, "the updater that settles it ended by signal %d", WTERMSIG(result));
    } else {
        std::snprintf(why, sizeof why, "the updater that settles it ended with status %d",
                      WEXITSTATUS(result));
    }
}

// A line in the launcher's log format ("2024-05-01 09:30:00 [ERRO] text"), appended to log.txt in
// the application-support folder, which the launcher's next start moves on as it does each start's.
void logError(const char* support, const char* text) {
    char path[PATH_MAX];
    if (!join(path, support, "log.txt")) {
        return;
    }
    const int file = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
    if (file < 0) {
        return;
    }
    struct stat status {};
    const time_t now = ::time(nullptr);
    tm local{};
    char stamp[32];
    char line[512];
    if (::fstat(file, &status) == 0 && S_ISREG(status.st_mode) && ::localtime_r(&now, &local) != nullptr &&
        std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local) > 0) {
        const int length = std::snprintf(line, sizeof line, "%s [ERRO] %s\n", stamp, text);
        if (length > 0) {
            [[maybe_unused]] const ssize_t written =
                ::write(file, line, std::min(static_cast<size_t>(length), sizeof line - 1));
        }
    }
    ::close(file);
}

// Runs the installed updater on the journal, when both are there, and waits for it; once more
// when the journal is still there (its settle was stopped, or another start's held it); then, or
// at once where no updater is installed, settles it here, unless an updater holds it. A run still unsettled
// then is never loaded: the start says why.
Start settle(const char* launcherPath, const char* support, bool (*quitRequested)(), SettleHere settleHere) {
    char journal[PATH_MAX];
    char updater[PATH_MAX];
    char folder[PATH_MAX];
    char configuration[PATH_MAX];
    // Only an install of its own (its signed configuration beside it) is updated, and so settled: a
    // launcher run from a build or shared folder leaves the install's journal to that install.
    std::snprintf(folder, sizeof folder, "%s", launcherPath);
    char* folderEnd = std::strrchr(folder, '/');
    if (folderEnd == nullptr || folderEnd[1] == '\0') {
        return Start::load;
    }
    folderEnd[0] = '\0';
    if (!join(configuration, folder, "wardle.json") || ::access(configuration, F_OK) != 0 ||
        !join(journal, support, kJournalFileName) || !there(journal)) {
        return Start::load;
    }
    char why[160] = {};
    // Without an installed updater the settle here is the only one.
    const bool updaterInstalled = join(updater, support, "updater/updater") && ::access(updater, X_OK) == 0;
    if (!updaterInstalled) {
        std::snprintf(why, sizeof why, "no updater is installed, and this start could not settle it");
    }
    // Two tries by the updater, then one here: each after another start's settle is done with it.
    for (int attempt = updaterInstalled ? 0 : 2; attempt < 3 && there(journal); ++attempt) {
        const long deadline = nowMs() + std::min(waitLimitMs(), kJournalWaitMs);
        while (attempt > 0 && journalHeld(journal) && nowMs() < deadline) {
            if (quitRequested != nullptr && quitRequested()) {
                return Start::quit;
            }
            sleepSlice();
        }
        if (attempt < 2) {
            runSettle(updater, launcherPath, journal, why);
        } else if (settleHere != nullptr && !journalHeld(journal) && !recordsNoRun(journal)) {
            settleHere(launcherPath, journal);
        }
    }
    if (journalHeld(journal)) {
        std::snprintf(why, sizeof why, "an updater that does not end holds its journal");
    } else if (!there(journal) || recordsNoRun(journal)) {
        return Start::load;
    }
    std::fprintf(stderr,
                 "vesprin: the last update can be neither finished nor undone now (%s): this start loads "
                 "nothing; updater.log says more\n",
                 why);
    char text[sizeof why + 192];
    std::snprintf(
        text, sizeof text,
        "The last update can be neither finished nor undone now (%s): this start loads nothing, and "
        "the next start tries again",
        why);
    logError(support, text);
    return Start::refuse;
}

} // namespace

const char* kindOf(mode_t mode) {
    if (S_ISREG(mode)) {
        return "a file";
    }
    if (S_ISLNK(mode)) {
        return "a symbolic link";
    }
    if (S_ISDIR(mode)) {
        return "a folder";
    }
    if (S_ISFIFO(mode)) {
        return "a FIFO";
    }
    if (S_ISSOCK(mode)) {
        return "a socket";
    }
    if (S_ISCHR(mode) || S_ISBLK(mode)) {
        return "a device";
    }
    return "of an unknown kind";
}

int openToLook(const char* path, char (&why)[160]) {
    why[0] = '\0';
    struct stat status {};
    // Looked at before it is opened: opening a FIFO or a device may wait or act.
    if (::lstat(path, &status) != 0) {
        if (errno != ENOENT) {
            std::snprintf(why, sizeof why, "cannot be looked at (%s)", std::strerror(errno));
        }
        return -1;
    }
    int file = -1;
    if (S_ISREG(status.st_mode)) {
        file = ::open(path, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
        if (file < 0 && errno != ENOENT && errno != ELOOP) {
            std::snprintf(why, sizeof why, "cannot be opened (%s)", std::strerror(errno));
            return -1;
        }
        // Replaced meanwhile: what stands there now.
        if (file < 0 && errno == ELOOP) {
            status.st_mode = S_IFLNK;
        } else if (file < 0 || ::fstat(file, &status) != 0) {
            if (file >= 0) {
                ::close(file);
            }
            return -1;
        }
    }
    if (!S_ISREG(status.st_mode)) {
        if (file >= 0) {
            ::close(file);
        }
        std::snprintf(why, sizeof why, "is no regular file but %s", kindOf(status.st_mode));
        return -1;
    }
    return file;
}

// Asks the kernel about the open file itself: any open-file-description or record lock (tested
// against a write lock, which every lock conflicts with), or a flock of an older release.
bool lockHeld(int file) {
    struct flock whole {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    if (::fcntl(file, F_OFD_GETLK, &whole) == 0 && whole.l_type != F_UNLCK) {
        return true;
    }
    struct stat status {};
    return ::fstat(file, &status) == 0 && flockListed(status);
}

Seen look(const char* path) {
    char why[160];
    const int file = openToLook(path, why);
    if (file < 0) {
        return why[0] == '\0' ? Seen::absent : Seen::unseen;
    }
    const bool held = lockHeld(file);
    ::close(file);
    return held ? Seen::held : Seen::free;
}

bool showHeld(int file) {
    const int access = ::fcntl(file, F_GETFL);
    struct flock whole {};
    whole.l_type = access >= 0 && (access & O_ACCMODE) != O_RDONLY ? F_WRLCK : F_RDLCK;
    whole.l_whence = SEEK_SET;
    return ::fcntl(file, F_OFD_SETLK, &whole) == 0;
}

bool handOverUnderWay() {
    char support[PATH_MAX];
    char gate[PATH_MAX];
    return std::getenv(kWaitedOutVariable) == nullptr && supportFolder(support) &&
           join(gate, support, kFileName) && look(gate) == Seen::held;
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

Start settleBeforeLoading(const char* launcherPath, bool (*quitRequested)(), SettleHere settleHere) {
    char support[PATH_MAX];
    if (!supportFolder(support)) {
        return Start::load;
    }
    const char* passed = std::getenv(kPassedVariable);
    const bool startedByUpdater = passed != nullptr && std::atol(passed) == ::getppid();
    ::unsetenv(kPassedVariable);
    char gate[PATH_MAX];
    if (!startedByUpdater && join(gate, support, kFileName)) {
        awaitUpdater(gate, quitRequested);
    }
    if (quitRequested != nullptr && quitRequested()) {
        return Start::quit;
    }
    return settle(launcherPath, support, quitRequested, settleHere);
}

Mend mend(const char* folder, mode_t& found) {
    char path[PATH_MAX];
    char aside[PATH_MAX];
    struct stat status {};
    if (!join(path, folder, kFileName) || !join(aside, folder, kAsideFileName) ||
        ::lstat(path, &status) != 0 || S_ISREG(status.st_mode)) {
        return Mend::none;
    }
    found = status.st_mode;
    if (::rename(path, aside) == 0) {
        return Mend::movedAside;
    }
    // A folder and a file do not replace each other, nor a folder one that holds something.
    const int error = errno;
    struct stat earlier {};
    if (::lstat(aside, &earlier) != 0 || (S_ISDIR(earlier.st_mode) ? ::rmdir(aside) : ::unlink(aside)) != 0) {
        errno = error;
        return Mend::stuck;
    }
    return ::rename(path, aside) == 0 ? Mend::movedAside : Mend::stuck;
}

int hold(const char* folder) {
    char path[PATH_MAX];
    if (!join(path, folder, kFileName)) {
        errno = ENAMETOOLONG;
        return -1;
    }
    int file = ::open(path, O_RDWR | O_CREAT | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (file < 0 && (errno == EACCES || errno == EPERM || errno == EROFS)) {
        // A gate that cannot be written (immutable, say) holds a read lock all the same, which
        // every look sees; only the starts cannot note themselves in it.
        const int error = errno;
        file = ::open(path, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
        if (file < 0) {
            errno = error;
            return -1;
        }
    }
    if (file < 0) {
        return -1;
    }
    struct stat status {};
    if (::fstat(file, &status) != 0 || !S_ISREG(status.st_mode)) {
        const int error = S_ISREG(status.st_mode) ? errno : EINVAL;
        ::close(file);
        errno = error;
        return -1;
    }
    // Both locks: the flock for the updaters and starts of older releases, which know only that,
    // and the lock that looks see on every file system (flocks and these never conflict).
    if (::flock(file, LOCK_EX | LOCK_NB) != 0 || (!showHeld(file) && (errno == EAGAIN || errno == EACCES))) {
        const int error = errno == EAGAIN || errno == EACCES ? EWOULDBLOCK : errno;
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
    return join(path, folder, kFileName) && ::lstat(path, &status) == 0 && S_ISREG(status.st_mode) &&
           status.st_size > 0;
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
