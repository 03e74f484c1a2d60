/*
 * Decides which start is the launcher by holding one lock file, and passes that decision on. claim
 * finds the folder, lockIn makes it private and locks the file in it, and the gate is looked at
 * last. handOn writes the result to an environment variable, and adopt reads it back and removes
 * it. The open descriptor is the hold itself, so it must stay open for as long as the instance is
 * to be held.
 */
#include "updater/start_instance.h"

#include "updater/start_gate.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace start_instance {

namespace {

bool folderOfLock(char (&out)[PATH_MAX]) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime == nullptr || runtime[0] == '\0') {
        return false;
    }
    const int length = std::snprintf(out, sizeof out, "%s/zorvan", runtime);
    // snprintf returns the length the whole path needs, so a result of sizeof out or more means
    // the path was cut short.
    return length > 0 && length < static_cast<int>(sizeof out);
}

// The folder, made if missing, owned by this user and for this user alone.
bool privateFolder(const char* folder) {
    if (::mkdir(folder, 0700) != 0 && errno != EEXIST) {
        return false;
    }
    struct stat status {};
    // lstat does not follow a symbolic link, so a link in the folder's place fails S_ISDIR. A
    // folder that was already there may have a wider mode, such as 0755; chmod then narrows it.
    return ::lstat(folder, &status) == 0 && S_ISDIR(status.st_mode) && status.st_uid == ::getuid() &&
           ((status.st_mode & 0777) == 0700 || ::chmod(folder, 0700) == 0);
}

} // namespace

bool makeFolder() {
    char folder[PATH_MAX];
    return folderOfLock(folder) && privateFolder(folder);
}

bool lockPath(char (&out)[PATH_MAX]) {
    char folder[PATH_MAX];
    return folderOfLock(folder) && start_gate::join(out, folder, start_gate::kInstanceLockName);
}

int lockIn(const char* folder) {
    char path[PATH_MAX];
    if (!privateFolder(folder) || !start_gate::join(path, folder, start_gate::kInstanceLockName)) {
        // claim reads errno after a failure, and a leftover EWOULDBLOCK would pass for another
        // launcher's hold.
        errno = EACCES;
        return -1;
    }
    const int file = ::open(path, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    if (file < 0) {
        return -1;
    }
    if (::flock(file, LOCK_EX | LOCK_NB) != 0) {
        // close may change errno, which must still say EWOULDBLOCK when claim reads it.
        const int error = errno;
        ::close(file);
        errno = error;
        return -1;
    }
    start_gate::showHeld(file);
    return file;
}

Claim claim(const char* gateFolder, int& held) {
    held = -1;
    char folder[PATH_MAX];
    if (!folderOfLock(folder)) {
        return Claim::none;
    }
    const int file = lockIn(folder);
    if (file < 0) {
        return errno == EWOULDBLOCK ? Claim::second : Claim::none;
    }
    // Looked at only now that the instance is held: a launcher takes the gate before it lets go
    // of the instance, so a hand-over that began before this claim shows here.
    if (gateFolder != nullptr && start_gate::lookAtGate(gateFolder) == start_gate::Seen::held) {
        ::close(file);
        return Claim::gateHeld;
    }
    held = file;
    return Claim::first;
}

void handOn(Claim claim, int held) {
    if (claim == Claim::first || claim == Claim::second) {
        char text[32];
        std::snprintf(text, sizeof text, "%d", claim == Claim::first ? held : -1);
        ::setenv(kClaimVariable, text, 1);
    } else {
        ::unsetenv(kClaimVariable);
    }
}

Handed adopt() {
    const char* text = std::getenv(kClaimVariable);
    Handed handed;
    if (text == nullptr) {
        return handed;
    }
    char* end = nullptr;
    const long named = std::strtol(text, &end, 10);
    ::unsetenv(kClaimVariable);
    if (end == text || *end != '\0') {
        return handed;
    }
    // Set before the descriptor is checked, so that the "-1" from handOn counts as a decision too.
    handed.decided = true;
    char path[PATH_MAX];
    if (lockPath(path) && start_gate::namesFile(named, path)) {
        handed.held = static_cast<int>(named);
    }
    return handed;
}

} // namespace start_instance
