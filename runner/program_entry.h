#pragma once

#include "runner/quit_catch.h"

// The launcher program's code, in libvesprin.so: what its thin entry (main.cpp) calls once the
// system's requests to quit are caught. Returns the process exit code, as runner::run.
extern "C" __attribute__((visibility("default"))) int vesprin_run(int argc, char** argv,
                                                                  const QuitCatch* quitCatch);
