#include "updater/gate_hand_over.h"

#include "updater/start_gate.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace start_gate {

int adoptHandedOn(const char* folder) {
    const char* text = std::getenv(kHandedOnVariable);
    char* end = nullptr;
    const long named = text == nullptr ? -1 : std::strtol(text, &end, 10);
    ::unsetenv(kHandedOnVariable);
    if (text == nullptr || end == text || *end != '\0' || named <= STDERR_FILENO || named > INT_MAX) {
        return -1;
    }
    const int descriptor = static_cast<int>(named);
    char path[PATH_MAX];
    struct stat handed {};
    struct stat gate {};
    const int length = std::snprintf(path, sizeof path, "%s/%s", folder, kFileName);
    // Only the gate file itself: a descriptor number that names anything else is left alone.
    if (length <= 0 || length >= static_cast<int>(sizeof path) || ::fstat(descriptor, &handed) != 0 ||
        !S_ISREG(handed.st_mode) || ::lstat(path, &gate) != 0 || handed.st_dev != gate.st_dev ||
        handed.st_ino != gate.st_ino || ::fcntl(descriptor, F_SETFD, FD_CLOEXEC) != 0) {
        return -1;
    }
    return descriptor;
}

} // namespace start_gate
