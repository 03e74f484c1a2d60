/*
 * Queues starts by locking single bytes of the instance lock file, the lowest locked byte being
 * the front. take finds the end of the queue and locks the byte there, earlierHeld asks whether a
 * lower one is still locked, and leave gives the byte up by closing the file. handOn and adopt
 * carry the descriptor and the byte through an environment variable.
 */
#include "updater/start_turn.h"

#include "updater/start_gate.h"
#include "updater/start_instance.h"

#include <cerrno>
#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace start_turn {

namespace {

constexpr off_t kFirstPlace = start_gate::kHolderByte + 1;

} // namespace

bool take(Place& place) {
    char path[PATH_MAX];
    if (place.held() || !start_instance::lockPath(path) || !start_instance::makeFolder()) {
        return place.held();
    }
    const int file = ::open(path, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    if (file < 0) {
        return false;
    }
    for (;;) {
        // Past the last place held: each lock found moves the search past it.
        off_t behind = kFirstPlace;
        struct flock found {};
        while (start_gate::lockMeets(file, behind, 0, &found)) {
            // Length 0 means a lock that runs on without end, so there is no byte behind it to
            // take.
            if (found.l_len == 0) {
                ::close(file);
                return false;
            }
            // With locks on kFirstPlace and the byte after it, the search ends at kFirstPlace + 2.
            // A byte freed in front of a held one is not reused, or a newcomer would overtake.
            if (found.l_start + found.l_len > behind) {
                behind = found.l_start + found.l_len;
            }
        }
        struct flock mine {};
        mine.l_type = F_WRLCK;
        mine.l_whence = SEEK_SET;
        mine.l_start = behind;
        mine.l_len = 1;
        // This lock belongs to the open file, not to the process, so closing another descriptor of
        // the same file does not drop it.
        if (::fcntl(file, F_OFD_SETLK, &mine) == 0) {
            place = {file, behind};
            return true;
        }
        // Another start took it that moment: behind that one, then.
        if (errno != EAGAIN && errno != EACCES) {
            ::close(file);
            return false;
        }
    }
}

bool earlierHeld(const Place& place) {
    // For the first place the length would be 0, which asks about everything up to the end, later
    // starts included; the check on at rules that out.
    return place.held() && place.at > kFirstPlace &&
           start_gate::lockMeets(place.file, kFirstPlace, place.at - kFirstPlace);
}

void leave(Place& place) {
    if (place.file >= 0) {
        ::close(place.file);
    }
    place = {};
}

void handOn(const Place& place) {
    if (!place.held()) {
        ::unsetenv(kPlaceVariable);
        return;
    }
    char text[64];
    std::snprintf(text, sizeof text, "%d:%" PRIdMAX, place.file, static_cast<intmax_t>(place.at));
    ::setenv(kPlaceVariable, text, 1);
}

Place adopt() {
    const char* text = std::getenv(kPlaceVariable);
    Place place;
    if (text == nullptr) {
        return place;
    }
    char* end = nullptr;
    // "7:3" gives descriptor 7 and byte 3, while "7", ":3" and "7:" give no place.
    const long descriptor = std::strtol(text, &end, 10);
    const bool named = end != text && *end == ':';
    const char* byte = named ? end + 1 : text;
    const long long at = named ? std::strtoll(byte, &end, 10) : 0;
    ::unsetenv(kPlaceVariable);
    char path[PATH_MAX];
    // Only the instance lock file itself: a number that names anything else is left alone.
    if (!named || end == byte || *end != '\0' || at < kFirstPlace || !start_instance::lockPath(path) ||
        !start_gate::namesFile(descriptor, path)) {
        return place;
    }
    return {static_cast<int>(descriptor), static_cast<off_t>(at)};
}

} // namespace start_turn
