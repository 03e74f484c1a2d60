#pragma once

// What the launcher's entry does before it loads anything of the install that a release can
// replace: waits at the update's gate in its turn (gate_wait.h), has what a stopped update left
// settled (settle_for_start.h), and claims the user's instance (start_instance.h), whose decision
// and its place in the queue (start_turn.h) it hands on to the program. All its waits share one
// deadline, the wait limit from its start. Needs the C and C++ libraries alone, which the entry
// links in.
namespace before_loading {

enum class Start {
    load,   // the install is one release whole, as far as the entry can tell
    quit,   // a quit was asked for while it waited: nothing may be loaded
    refuse, // a stopped run could not be settled: nothing may be loaded (said on the standard
            // error and in log.txt)
};

Start run(const char* launcherPath, bool (*quitRequested)());

} // namespace before_loading
