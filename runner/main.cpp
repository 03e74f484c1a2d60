#include "runner/quit_signals.h"
#include "runner/runner.h"

namespace {

// Before the linked libraries' own initialisation, which takes a good part of a start's first
// tenth of a second: a request to quit that comes meanwhile is kept for the launcher.
[[gnu::section(".preinit_array"), gnu::used]] void (*catchQuitSignals)(int, char**, char**) = [](int, char**,
                                                                                                 char**) {
    QuitSignals::catchEarly();
};

} // namespace

int main(int argc, char** argv) { return runner::run(argc, argv); }
