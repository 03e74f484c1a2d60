#include "updater/host_functions.h"

#include "updater/elevate_flag_registry.h"
#include "updater/journal/updater_log.h"
#include "updater/staged_run.h"

#include <cstdio>
#include <lua.hpp>
#include <optional>
#include <string>

namespace updater {

namespace {

// A string, or a number in its text form; anything else (and text with a NUL inside, which
// no path can hold) is no text.
std::optional<std::string> textArgument(lua_State* state, int index) {
    const int type = lua_type(state, index);
    if (type != LUA_TSTRING && type != LUA_TNUMBER) {
        return std::nullopt;
    }
    size_t length = 0;
    const char* bytes = lua_tolstring(state, index, &length);
    std::string text(bytes, length);
    if (text.find('\0') != std::string::npos) {
        return std::nullopt;
    }
    return text;
}

StagedRun& run(lua_State* state) {
    return *static_cast<StagedRun*>(lua_touserdata(state, lua_upvalueindex(1)));
}

int pushResult(lua_State* state, bool succeeded) {
    lua_pushboolean(state, succeeded ? 1 : 0);
    return 1;
}

int hostDebugPrint(lua_State* state) {
    const int type = lua_type(state, 1);
    if (type == LUA_TSTRING || type == LUA_TNUMBER) {
        size_t length = 0;
        const char* bytes = lua_tolstring(state, 1, &length);
        std::fwrite(bytes, 1, length, stderr);
        std::fputc('\n', stderr);
        std::fflush(stderr);
        updater_log::write("Script message: " + updater_log::outside(std::string(bytes, length)));
    }
    return 0;
}

int hostMarkNeedsElevate(lua_State* state) {
    // Keyed by the interpreter's main thread, so a call from a coroutine reaches the same run.
    lua_rawgeti(state, LUA_REGISTRYINDEX, LUA_RIDX_MAINTHREAD);
    lua_State* mainThread = lua_tothread(state, -1);
    lua_pop(state, 1);
    elevateFlagRegistry().markNeedsElevate(mainThread);
    return 0;
}

int hostCopyFile(lua_State* state) {
    const auto source = textArgument(state, 1);
    const auto destination = textArgument(state, 2);
    return pushResult(state, source && destination && run(state).copyFile(*source, *destination));
}

int hostDeleteFile(lua_State* state) {
    const auto path = textArgument(state, 1);
    return pushResult(state, path && run(state).deleteFile(*path));
}

int hostCreateDirectory(lua_State* state) {
    const auto path = textArgument(state, 1);
    return pushResult(state, path && run(state).createDirectory(*path));
}

int hostChangeMode(lua_State* state) {
    const auto path = textArgument(state, 1);
    int isInteger = 0;
    const lua_Integer mode = lua_tointegerx(state, 2, &isInteger);
    return pushResult(state, path && isInteger != 0 && run(state).changeMode(*path, mode));
}

int hostCreateSymbol(lua_State* state) {
    const auto folder = textArgument(state, 1);
    const auto target = textArgument(state, 2);
    const auto name = textArgument(state, 3);
    return pushResult(state, folder && target && name && run(state).createSymbol(*folder, *target, *name));
}

void registerGlobal(lua_State* state, const char* name, lua_CFunction function) {
    lua_pushcfunction(state, function);
    lua_setglobal(state, name);
}

void registerFileFunction(lua_State* state, StagedRun& run, const char* name, lua_CFunction function) {
    lua_pushlightuserdata(state, &run);
    lua_pushcclosure(state, function, 1);
    lua_setglobal(state, name);
}

} // namespace

void registerHostFunctions(lua_State* state, StagedRun& run) {
    registerGlobal(state, "debug_print", hostDebugPrint);
    registerGlobal(state, "mark_needs_elevate", hostMarkNeedsElevate);
    registerFileFunction(state, run, "copy_file", hostCopyFile);
    registerFileFunction(state, run, "delete_file", hostDeleteFile);
    registerFileFunction(state, run, "create_directory", hostCreateDirectory);
    registerFileFunction(state, run, "change_mode", hostChangeMode);
    registerFileFunction(state, run, "create_symbol", hostCreateSymbol);
}

} // namespace updater
