/*
 * Passes the gate's lock between processes by a descriptor number in an environment variable. Both
 * readers of that variable remove it and check what the number names before they act on it: one
 * keeps the descriptor, the other closes it. The rest serves a start that finds the gate held,
 * which takes a place in the queue and then waits.
 */
#include "updater/gate_hand_over.h"

#include "platform/common/support_folder.h"
#include "updater/start_gate.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace start_gate {

int adoptHandedOn(const char* folder) {
    const char* text = std::getenv(kHandedOnVariable);
    char* end = nullptr;
    const long named = text == nullptr ? -1 : std::strtol(text, &end, 10);
    ::unsetenv(kHandedOnVariable);
    char path[PATH_MAX];
    // Only the gate file itself: a descriptor number that names anything else is left alone.
    if (text == nullptr || end == text || *end != '\0' || !join(path, folder, kFileName) ||
        !namesFile(named, path)) {
        return -1;
    }
    const int descriptor = static_cast<int>(named);
    // A descriptor inherited across exec has this flag off; setting it keeps the gate from passing
    // on to programs started later.
    if (::fcntl(descriptor, F_SETFD, FD_CLOEXEC) != 0) {
        return -1;
    }
    return descriptor;
}

void letGoOfHandedOn() {
    const char* text = std::getenv(kHandedOnVariable);
    if (text == nullptr) {
        return;
    }
    char* end = nullptr;
    const long named = std::strtol(text, &end, 10);
    ::unsetenv(kHandedOnVariable);
    struct stat handed {};
    // Only a descriptor of a file of the gate's name: nothing else this process holds is touched.
    char link[64];
    char target[PATH_MAX] = {};
    // The standard streams 0 to 2 are never closed here, and a number above INT_MAX is refused
    // before the cast could turn it into another descriptor.
    if (end == text || *end != '\0' || named <= STDERR_FILENO || named > INT_MAX ||
        ::fstat(static_cast<int>(named), &handed) != 0 || !S_ISREG(handed.st_mode)) {
        return;
    }
    std::snprintf(link, sizeof link, "/proc/self/fd/%ld", named);
    const ssize_t length = ::readlink(link, target, sizeof target - 1);
    const size_t nameLength = sizeof kFileName - 1;
    // The slash before the name is required, so a file whose name merely ends in kFileName does
    // not match.
    if (length > static_cast<ssize_t>(nameLength) &&
        target[length - static_cast<ssize_t>(nameLength) - 1] == '/' &&
        std::strcmp(target + length - nameLength, kFileName) == 0) {
        ::close(static_cast<int>(named));
    }
}

namespace {

bool underWayIn(const std::string& support) {
    // The variable comes first: once this process has waited out the limit, the gate is not even
    // looked at.
    return std::getenv(gate_wait::kWaitedOutVariable) == nullptr && !support.empty() &&
           lookAtGate(support.c_str()) == Seen::held;
}

} // namespace

bool handOverUnderWay() { return underWayIn(support_folder::path()); }

bool awaitHandOver(gate_wait::Waiter& waiter, bool (*quitRequested)()) {
    const std::string support = support_folder::path();
    if (!underWayIn(support)) {
        return false;
    }
    // The place is taken before the wait, which goes by it once the gate is free.
    start_turn::take(waiter.place);
    gate_wait::await(support.c_str(), waiter, nowMs() + waitLimitMs(), quitRequested);
    // True says only that the gate was held at first; a quit or a passed deadline ends the wait
    // with the same answer.
    return true;
}

gate_wait::Waiter adoptWaiter() {
    gate_wait::Waiter waiter;
    waiter.place = start_turn::adopt();
    return waiter;
}

} // namespace start_gate
