#pragma once

struct lua_State;

namespace updater {

class InstallFolder;

// Registers the script's host functions as globals, in this order: debug_print,
// mark_needs_elevate, copy_file, delete_file, create_directory, change_mode, create_symbol.
// The file functions act only inside the install folder, which must outlive the interpreter.
// Raises a Lua error when memory runs out, so call it in protected mode.
void registerHostFunctions(lua_State* state, const InstallFolder& installFolder);

} // namespace updater
