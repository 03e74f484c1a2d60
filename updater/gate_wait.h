#pragma once

#include "updater/start_turn.h"

// How a start waits at the update's gate (start_gate.h): while the gate is held, then for the
// starts before it in the user's queue (start_turn.h), never past its deadline, and never once a
// quit is asked for. What it waits for, and why it goes on without it, it says on the standard error. Used by
// the entry before it loads the program and by the program when the running launcher hands an update over
// instead of taking its link. The C library alone.
namespace gate_wait {

// Set by the entry in its own process when it stopped waiting for an updater that still works.
inline constexpr char kWaitedOutVariable[] = "ZORVAN_UPDATER_WAITED_OUT";

enum class Outcome {
    free,      // the gate is free and this start's turn has come (or it cannot be seen)
    quit,      // a quit was asked for
    waitedOut, // the gate is still held at the deadline (an updater that does not end)
    turnOver,  // the places before this one are still held at the deadline
};

// A start's own open gate file and its place in the queue, kept from one wait to the next.
struct Waiter {
    int gate = -1;
    start_turn::Place place;
    bool unseen = false; // something else than a file stands at the gate's path: said once, not waited on
};

// Waits at the gate in the folder, then for its turn, until deadline (start_gate::nowMs).
Outcome await(const char* folder, Waiter& waiter, long deadline, bool (*quitRequested)());

// The start's turn is over: lets go of its place and closes its gate file.
void done(Waiter& waiter);

} // namespace gate_wait
