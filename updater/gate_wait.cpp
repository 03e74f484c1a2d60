/*
 * Polls in short slices through two waits, first for the gate to come free and then for the
 * earlier places in the queue. Both check for a quit before the deadline, and both use the same
 * deadline, so time spent at the gate is taken from the queue's share. The waiter carries the open
 * gate file and the place over to later calls.
 */
#include "updater/gate_wait.h"

#include "updater/start_gate.h"

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace gate_wait {

namespace {

// A null callback means that no quit is ever asked for.
bool quit(bool (*quitRequested)()) { return quitRequested != nullptr && quitRequested(); }

// The gate file, opened once it is there; -1 while there is none, or when it cannot be looked at
// (said once).
int openGate(const char* folder, Waiter& waiter) {
    // An open gate is reused, and one that could not be looked at is not tried again, so its
    // message appears once.
    if (waiter.gate >= 0 || waiter.unseen) {
        return waiter.gate;
    }
    char path[PATH_MAX];
    char why[160];
    if (!start_gate::join(path, folder, start_gate::kFileName)) {
        return -1;
    }
    waiter.gate = start_gate::openToLook(path, why);
    // An empty reason leaves unseen false, so the next call tries to open the file again.
    if (waiter.gate < 0 && why[0] != '\0') {
        waiter.unseen = true;
        std::fprintf(stderr,
                     "vesprin: the update's gate %s %s: this start cannot see whether an updater is at work "
                     "on the launcher\n",
                     path, why);
    }
    return waiter.gate;
}

} // namespace

Outcome await(const char* folder, Waiter& waiter, long deadline, bool (*quitRequested)()) {
    const int gate = openGate(folder, waiter);
    const long limit = start_gate::waitLimitMs();
    // The test before the loop lets the message appear once, and only when there is something to
    // wait for. Without a descriptor the start goes straight to the queue.
    if (gate >= 0 && start_gate::gateHeld(gate)) {
        std::fprintf(stderr, "vesprin: the updater is at work on the launcher: this start waits for it\n");
        while (start_gate::gateHeld(gate)) {
            if (quit(quitRequested)) {
                return Outcome::quit;
            }
            if (start_gate::nowMs() >= deadline) {
                std::fprintf(stderr,
                             "vesprin: the updater still works after %ld ms: this start goes on without it\n",
                             limit);
                ::setenv(kWaitedOutVariable, "1", 1);
                return Outcome::waitedOut;
            }
            start_gate::sleepSlice();
        }
    }
    // The starts that began before this one hand their links over first.
    while (start_turn::earlierHeld(waiter.place)) {
        if (quit(quitRequested)) {
            return Outcome::quit;
        }
        // With a limit of 10000 ms, for example, 7000 spent at the gate leave 3000 here.
        if (start_gate::nowMs() >= deadline) {
            std::fprintf(
                stderr,
                "vesprin: the starts before this one still wait for the launcher to take their links "
                "after %ld ms: this start goes on\n",
                limit);
            // Unlike the gate's timeout, this one sets no variable, so a later hand-over is still
            // waited for.
            return Outcome::turnOver;
        }
        start_gate::sleepSlice();
    }
    return Outcome::free;
}

void done(Waiter& waiter) {
    start_turn::leave(waiter.place);
    if (waiter.gate >= 0) {
        ::close(waiter.gate);
        // With -1 back in place, a later wait opens the gate file anew instead of using a closed
        // number.
        waiter.gate = -1;
    }
}

} // namespace gate_wait
