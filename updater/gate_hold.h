#pragma once

#include <sys/types.h>

// Taking the update's gate (start_gate.h): the launcher that hands an update over takes it before it
// picks the links to hand on, and the updater's first run holds it on (gate_hand_over.h) or takes its
// own. The C library alone, as the rest of the gate.
namespace start_gate {

// Takes the gate in the folder: the lock of its gate byte (for writing, or for reading where the
// file cannot be written, which looks see all the same) and a flock, which the starts and updaters
// of older releases look for. Both belong to the open file description, so they last while any
// copy of the descriptor is open, also across exec. Empties the file of what older releases' starts
// noted there. The open descriptor, or -1 with errno EWOULDBLOCK when another process holds the
// gate, EINVAL when it is no regular file (another errno: it cannot be opened).
int hold(const char* folder);

// What mend found at the gate's path and did.
enum class Mend {
    none,       // a regular file stands there, or nothing
    movedAside, // something else stood there: it is at kAsideFileName now
    stuck,      // something else stands there and cannot be moved aside (errno says why)
};

// Before the gate in the folder is taken: moves whatever else than a regular file stands at its
// path aside, in place of what an earlier mend moved there (no start nor updater could hold it).
// `found` gets its mode; each caller says in its own log what was done.
Mend mend(const char* folder, mode_t& found);

} // namespace start_gate
