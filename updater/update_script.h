#pragma once

#include <chrono>
#include <cstddef>
#include <string_view>

namespace updater {

class StagedRun;

// Bounds on one script run, so that no script can keep the launcher from being restarted.
struct ScriptLimits {
    // Wall-clock time; Lua code is stopped with an error when it runs out, and a script stuck
    // inside a library call is ended shortly after.
    std::chrono::milliseconds time{10 * 60 * 1000};
    // Memory the interpreter may hold; an allocation beyond it fails as out of memory.
    std::size_t memoryBytes = std::size_t{256} << 20;
};

// How a script run ended.
struct ScriptEnd {
    int needsElevate = 0;   // the flag, 0 or 1
    bool completed = false; // it ran to its end
    bool stepFailed = false;
    bool refused = false; // the last step that failed was refused for want of rights
};

// Runs one update script in a fresh interpreter, its file steps staged in the run, and returns
// its needs-elevate flag (0 or 1) and whether it ran to its end.
// The interpreter offers only the base (without dofile, loadfile and load), string, table,
// math and utf8 libraries plus the host functions, and accepts text chunks only. A script
// that does not load runs nothing; an error, the time or memory limit, or a crash ends it
// where it happens; all of these are logged. The script runs in a child process, so that
// whatever ends it, the updater carries on with the flag as the script left it.
ScriptEnd runUpdateScript(std::string_view bytes, StagedRun& run, const ScriptLimits& limits);

} // namespace updater
