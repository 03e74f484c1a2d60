#pragma once

#include <string>

// A start's settle of what a stopped update left, before the entry loads anything of the install:
// the installed updater (`updater --settle`) twice, then the entry itself (start_settle.h), each
// after another settle is done with the journal; every wait bounded, and a run still unsettled
// then never loaded: the start says why on the standard error and in log.txt.
namespace settle_for_start {

enum class Outcome {
    load,   // the install is one release whole, as far as the start can tell
    quit,   // a quit was asked for meanwhile
    refuse, // the run could not be settled: nothing may be loaded (said)
};

// `deadline` (start_gate::nowMs) bounds the waits for other settles; the updater this start runs
// has the wait limit of its own. `updaterHung`: this start stopped waiting for an updater at work,
// which then is what holds the journal.
Outcome run(const std::string& launcherPath, const std::string& support, long deadline, bool updaterHung,
            bool (*quitRequested)());

} // namespace settle_for_start
