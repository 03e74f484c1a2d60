#pragma once

struct lua_State;

namespace updater {

class StagedRun;

// Registers the script's host functions as globals, in this order: debug_print,
// mark_needs_elevate, copy_file, delete_file, create_directory, change_mode, create_symbol.
// The file functions stage their steps in the run, inside its install folder only; the run must
// outlive the interpreter.
// Raises a Lua error when memory runs out, so call it in protected mode.
void registerHostFunctions(lua_State* state, StagedRun& run);

} // namespace updater
