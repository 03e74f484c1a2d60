#include "updater/start_turn.h"

#include "updater/start_gate.h"

#include <cerrno>
#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace start_turn {

namespace {

constexpr off_t kFirstPlace = start_gate::kGateByte + 1;

} // namespace

bool take(int gate, Place& place) {
    const int access = ::fcntl(gate, F_GETFL);
    if (access < 0 || (access & O_ACCMODE) == O_RDONLY) {
        return false;
    }
    for (;;) {
        // Past the last place held: each lock found moves the search past it.
        off_t behind = kFirstPlace;
        struct flock found {};
        while (start_gate::lockMeets(gate, behind, 0, &found)) {
            if (found.l_len == 0) {
                return false;
            }
            if (found.l_start + found.l_len > behind) {
                behind = found.l_start + found.l_len;
            }
        }
        struct flock mine {};
        mine.l_type = F_WRLCK;
        mine.l_whence = SEEK_SET;
        mine.l_start = behind;
        mine.l_len = 1;
        if (::fcntl(gate, F_OFD_SETLK, &mine) == 0) {
            place = {gate, behind};
            return true;
        }
        // Another start took it that moment: behind that one, then.
        if (errno != EAGAIN && errno != EACCES) {
            return false;
        }
    }
}

bool earlierHeld(int gate, const Place& place) {
    return place.held()
               ? place.at > kFirstPlace && start_gate::lockMeets(gate, kFirstPlace, place.at - kFirstPlace)
               : start_gate::lockMeets(gate, kFirstPlace, 0);
}

void leave(Place& place) {
    if (!place.held()) {
        return;
    }
    struct flock mine {};
    mine.l_type = F_UNLCK;
    mine.l_whence = SEEK_SET;
    mine.l_start = place.at;
    mine.l_len = 1;
    ::fcntl(place.gate, F_OFD_SETLK, &mine);
    place.at = 0;
}

void handOn(const Place& place) {
    if (!place.held()) {
        ::unsetenv(kPlaceVariable);
        return;
    }
    char text[64];
    std::snprintf(text, sizeof text, "%d:%" PRIdMAX, place.gate, static_cast<intmax_t>(place.at));
    ::setenv(kPlaceVariable, text, 1);
}

Place adopt(const char* folder) {
    const char* text = std::getenv(kPlaceVariable);
    Place place;
    if (text == nullptr) {
        return place;
    }
    char* end = nullptr;
    const long descriptor = std::strtol(text, &end, 10);
    const bool named = end != text && *end == ':' && descriptor > STDERR_FILENO && descriptor <= INT_MAX;
    const char* byte = named ? end + 1 : text;
    const long long at = named ? std::strtoll(byte, &end, 10) : 0;
    ::unsetenv(kPlaceVariable);
    char path[PATH_MAX];
    // Only the gate file itself: a number that names anything else is left alone.
    if (!named || end == byte || *end != '\0' || at < kFirstPlace ||
        !start_gate::join(path, folder, start_gate::kFileName) || !start_gate::namesFile(descriptor, path)) {
        return place;
    }
    return {static_cast<int>(descriptor), static_cast<off_t>(at)};
}

} // namespace start_turn
