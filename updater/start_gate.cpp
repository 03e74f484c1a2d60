/*
 * Finds out, without waiting, whether another process holds a lock file, and can take such a lock
 * itself. A look goes through openToLook, which yields a regular file or a reason, then through
 * lockMeets, which asks the kernel about the holder's byte; only the gate is also asked for a
 * flock. An empty reason turns into absent and a filled one into unseen. The functions keep no
 * state between calls, so a caller can repeat a look at will, with nowMs and sleepSlice to pace
 * it.
 */
#include "updater/start_gate.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace start_gate {

namespace {

constexpr long kPollMs = 20;

} // namespace

// Asks with a write lock because that conflicts with read and write locks alike. The kernel
// overwrites range with a lock in the way, or sets l_type to F_UNLCK. Locks held through this same
// open file do not conflict and stay unseen. range must start zeroed, since open-file-description
// queries require l_pid to be 0.
bool lockMeets(int file, off_t start, off_t length, struct flock* found) {
    struct flock range {};
    range.l_type = F_WRLCK;
    range.l_whence = SEEK_SET;
    range.l_start = start;
    range.l_len = length;
    const bool met = ::fcntl(file, F_OFD_GETLK, &range) == 0 && range.l_type != F_UNLCK;
    if (found != nullptr) {
        *found = range;
    }
    return met;
}

bool namesFile(long descriptor, const char* path) {
    struct stat handed {};
    struct stat named {};
    // The range is tested before the cast: 4294967299 would otherwise become descriptor 3.
    return descriptor > STDERR_FILENO && descriptor <= INT_MAX &&
           ::fstat(static_cast<int>(descriptor), &handed) == 0 && S_ISREG(handed.st_mode) &&
           ::lstat(path, &named) == 0 && handed.st_dev == named.st_dev && handed.st_ino == named.st_ino;
}

long waitLimitMs() {
    const char* text = std::getenv(kWaitVariable);
    if (text == nullptr) {
        return kDefaultWaitMs;
    }
    char* end = nullptr;
    const long limit = std::strtol(text, &end, 10);
    // The whole text must be a number: an empty text, 500ms and -1 give the default, while 0 is
    // taken as it is.
    return end != text && *end == '\0' && limit >= 0 ? limit : kDefaultWaitMs;
}

bool join(char (&out)[PATH_MAX], const char* folder, const char* name) {
    const int length = std::snprintf(out, sizeof out, "%s/%s", folder, name);
    // snprintf returns the length the whole text needs without its terminator, so a length equal
    // to the buffer's size was already cut.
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
        constexpr int kFlags = O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC;
        file = ::open(path, O_RDWR | kFlags);
        if (file < 0 && (errno == EACCES || errno == EPERM || errno == EROFS || errno == ETXTBSY)) {
            file = ::open(path, O_RDONLY | kFlags);
        }
        // ENOENT here means the file went after the lstat, which leaves why empty and so reads as
        // absent; ELOOP means a link took its place.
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

bool gateHeld(int gate) {
    if (lockMeets(gate, kHolderByte, 1)) {
        return true;
    }
    // A flock of an older release: a shared request on this open file fails only while someone
    // holds it exclusively. The holders of this release take theirs again until such a moment
    // passes (gate_hold.cpp).
    if (::flock(gate, LOCK_SH | LOCK_NB) != 0) {
        return errno == EWOULDBLOCK;
    }
    ::flock(gate, LOCK_UN);
    return false;
}

Seen lookAtGate(const char* folder) {
    char path[PATH_MAX];
    char why[160];
    if (!join(path, folder, kFileName)) {
        return Seen::unseen;
    }
    const int gate = openToLook(path, why);
    if (gate < 0) {
        return why[0] == '\0' ? Seen::absent : Seen::unseen;
    }
    const bool held = gateHeld(gate);
    ::close(gate);
    return held ? Seen::held : Seen::free;
}

bool lockHeld(int file) { return lockMeets(file, kHolderByte, 1); }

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
    struct flock first {};
    // A write lock needs a descriptor open for writing. A read lock serves otherwise, as it still
    // conflicts with the write lock that lockMeets asks with.
    first.l_type = access >= 0 && (access & O_ACCMODE) != O_RDONLY ? F_WRLCK : F_RDLCK;
    first.l_whence = SEEK_SET;
    first.l_start = kHolderByte;
    first.l_len = 1;
    return ::fcntl(file, F_OFD_SETLK, &first) == 0;
}

} // namespace start_gate
