#pragma once

#include "runner/quit_catch.h"

namespace runner {

// The program's entry, given the quit requests its first steps caught: returns the process exit
// code.
//   0  a second instance whose argument was handed over (or that had none to hand over),
//      or the launcher after its main window was closed;
//   1  a second instance whose argument could not be handed over, a launcher whose
//      single-instance lock could not be set up, or whose window or engine failed;
//   otherwise what the browser library decided for this process.
int run(int argc, char** argv, const QuitCatch* quitCatch);

} // namespace runner
