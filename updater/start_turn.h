#pragma once

#include <sys/types.h>

// The queue of starts at the update's gate (start_gate.h). A start that must wait holds a place: a
// write lock of its own open gate file on one byte after the gate byte, behind every place held
// when it came. Its turn comes once no place before it is held; it lets go of its place once its
// link is handed over (or it holds the user's instance), and the kernel drops it when the start
// ends, however it ends. No process id, namespace or file content takes part. The C library alone.
namespace start_turn {

// Names the place the entry took for the program it loads: "descriptor:byte".
inline constexpr char kPlaceVariable[] = "ZORVAN_START_PLACE";

struct Place {
    int gate = -1; // the start's own open gate file, which holds the place's lock
    off_t at = 0;  // 0: none held

    bool held() const { return at > 0; }
};

// Takes a place on the open gate, behind every place held now. False when none can be taken: the
// gate is open for reading only (it cannot be written), or a lock of an older release covers the
// places.
bool take(int gate, Place& place);

// Whether a place before this one is held. With no place of its own: whether any place is held.
bool earlierHeld(int gate, const Place& place);

// Lets go of the place (the gate file stays open).
void leave(Place& place);

// Hands the place on to the program the entry loads (kPlaceVariable), or says that there is none.
void handOn(const Place& place);

// The place the entry handed on, when the variable names a descriptor of the gate file in the
// folder; the variable is removed either way.
Place adopt(const char* folder);

} // namespace start_turn
