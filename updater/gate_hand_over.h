#pragma once

#include "updater/gate_wait.h"

// The gate (start_gate.h) handed from the launcher to the updater it starts: the launcher takes it
// when it stops acting on links, and the updater's first run holds it on through the inherited
// descriptor, whose lock belongs to the open file, so no start slips in between; and the program's
// side of a start whose link the launcher handing over did not take.
namespace start_gate {

// Names the inherited descriptor of the gate in the updater's environment.
inline constexpr char kHandedOnVariable[] = "ZORVAN_UPDATER_GATE_FD";
// The updater writes this to the launcher before its running line once it holds the gate handed
// on; an updater that does not write it took its own (or none).
inline constexpr char kHeldLine[] = "zorvan updater holds the gate\n";

// The updater's first run: the gate handed on in the folder, when the variable names a descriptor
// of that very file; it is closed on exec from now on. -1 when none was handed on. The variable is
// removed either way: nothing the updater starts inherits it.
int adoptHandedOn(const char* folder);

// The entry's first step: a gate descriptor handed on that this process inherited only because an
// updater that does not know it passed it on (with its environment) is closed, so that the launcher
// holds no gate for its life; the variable is removed.
void letGoOfHandedOn();

// Whether the gate of the install is held: a launcher hands over, or an updater is at work. False
// for a start that already waited the limit for a hung updater at its entry: it goes on without it.
bool handOverUnderWay();

// A start whose link the running launcher did not take (it was handing over to the updater): while
// the gate is held, waits at it as the entry does, then in its place (the entry's, else one it takes
// now), at most the wait limit. False when the gate was not held.
bool awaitHandOver(gate_wait::Waiter& waiter, bool (*quitRequested)());

// The program's waiter at the gate: the place the entry took for it (start_turn::adopt), if any.
gate_wait::Waiter adoptWaiter();

} // namespace start_gate
