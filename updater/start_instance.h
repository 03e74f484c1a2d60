#pragma once

#include <climits>

// The user's launcher instance: the lock of "$XDG_RUNTIME_DIR/zorvan/vesprin.lock", which the entry
// claims before it loads anything, with one look at the update's gate after it holds the lock: a
// start never holds the instance while a launcher hands an update over or its updater works (the
// launcher takes the gate before it lets go of the instance), so no start becomes the launcher
// beside the updater, nor with a program loaded before an update was put in place. The program the
// entry loads takes the entry's decision (runner/single_instance.h). The C library alone.
namespace start_instance {

// Names the entry's decision for the program: the descriptor that holds the instance, or "-1" when
// another launcher holds it.
inline constexpr char kClaimVariable[] = "ZORVAN_INSTANCE_LOCK";

enum class Claim {
    first,    // this start holds the instance
    second,   // another launcher holds it
    gateHeld, // this start could hold it, but the gate is held: it let go again
    none,     // there is no private runtime folder for the lock, or the lock cannot be opened
};

// "$XDG_RUNTIME_DIR/zorvan/vesprin.lock"; false when there is no runtime folder.
bool lockPath(char (&out)[PATH_MAX]);

// Makes the lock's folder, "$XDG_RUNTIME_DIR/zorvan", for this user alone (0700), where it is
// missing; false when there is none that is this user's own.
bool makeFolder();

// The lock in the folder, as the launcher holds it: its flock, which decides between launchers
// (of older releases too), and the lock on its first byte that the updater and second starts look
// for (start_gate::showHeld); the starts' places follow that byte (start_turn.h). The folder is made
// private (0700) first. The descriptor, or -1 (errno
// EWOULDBLOCK: another launcher holds it).
int lockIn(const char* folder);

// Claims the instance, then looks at the gate in gateFolder (nullptr: none to look at). `held` gets
// the descriptor when this start holds it.
Claim claim(const char* gateFolder, int& held);

// Hands the decision on to the program the entry loads.
void handOn(Claim claim, int held);

// The entry's decision: whether it made one, and the descriptor it holds (-1: another launcher
// holds the instance). Only a descriptor of the lock file itself counts; the variable is removed.
struct Handed {
    bool decided = false;
    int held = -1;
};
Handed adopt();

} // namespace start_instance
