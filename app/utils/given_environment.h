#pragma once

#include <QProcessEnvironment>

// The environment the launcher was given when it was started. Programs that are not the
// launcher's own (the creation tool, the game player, the opener of a link and the browser it
// starts) get it as it was: the process's own environment also holds what the launcher and its
// libraries set for themselves (the web engine's helper and its settings, the descriptor limit
// of the launcher's start). Only the desktop's tokens of the start are left out: they were for
// the launcher's own window (window_tokens.h).
namespace given_environment {

// Called once by the start-up, before the web engine starts: keeps the environment the kernel
// recorded when the process was started.
void record();

// The kept environment; the process's current one where record() was not called (tests of the
// parts that start programs) or the kernel's record could not be read; without the window's
// tokens in either case.
QProcessEnvironment given();

} // namespace given_environment
