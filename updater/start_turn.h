#pragma once

#include <sys/types.h>

// The queue of the user's starts. Each start, as it begins, takes a place: a write lock of its own
// open instance lock file (start_instance.h) on one byte after the instance holder's, behind every
// place held when it came. Its turn comes once no place before it is held; it lets go of its place
// once its link is handed over (or it listens for links as the launcher), and the kernel drops it
// when the start ends, however it ends. So the links reach the launcher in the order the starts
// began, also when one waits at the update's gate (start_gate.h) or for a launcher handing over. No
// process id, namespace or file content takes part. The C library alone.
namespace start_turn {

// Names the place the entry took for the program it loads: "descriptor:byte".
inline constexpr char kPlaceVariable[] = "ZORVAN_START_PLACE";

struct Place {
    int file = -1; // the start's own open instance lock file, which holds the place's lock
    off_t at = 0;  // 0: none held

    bool held() const { return at > 0; }
};

// Takes a place in the user's queue, behind every place held now. False when there is no queue to
// stand in (no private runtime folder) or no place can be taken.
bool take(Place& place);

// Whether a place before this one is held; false for a start without a place.
bool earlierHeld(const Place& place);

// Lets go of the place and closes its file.
void leave(Place& place);

// Hands the place on to the program the entry loads (kPlaceVariable), or says that there is none.
void handOn(const Place& place);

// The place the entry handed on, when the variable names a descriptor of the instance lock file;
// the variable is removed either way.
Place adopt();

} // namespace start_turn
