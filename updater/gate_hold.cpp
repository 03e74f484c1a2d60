#include "updater/gate_hold.h"

#include "updater/start_gate.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace start_gate {

namespace {

// How long a holder tries its flock again: a start's look holds a shared one for an instant.
constexpr long kFlockRetryMs = 1000;

bool takeFlock(int file) {
    const long giveUp = nowMs() + kFlockRetryMs;
    while (::flock(file, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK || nowMs() >= giveUp) {
            return false;
        }
        sleepSlice();
    }
    return true;
}

} // namespace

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
        // every look sees; only the starts cannot take their places in it.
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
    // The gate byte first: it decides between the holders of this release, whom a start's look
    // never stands in the way of; the flock then keeps out those of older releases.
    if (!showHeld(file) || !takeFlock(file)) {
        const int error = errno == EAGAIN || errno == EACCES ? EWOULDBLOCK : errno;
        ::close(file);
        errno = error;
        return -1;
    }
    // What the starts of older releases noted is theirs no more.
    [[maybe_unused]] const int emptied = ::ftruncate(file, 0);
    return file;
}

} // namespace start_gate
