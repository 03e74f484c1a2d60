#include "updater/update_script.h"

#include "updater/elevate_flag_registry.h"
#include "updater/host_functions.h"
#include "updater/install_folder.h"
#include "updater/updater_log.h"

#include <lua.hpp>
#include <memory>
#include <string>

namespace updater {

namespace {

struct InterpreterCloser {
    void operator()(lua_State* state) const { lua_close(state); }
};
using Interpreter = std::unique_ptr<lua_State, InterpreterCloser>;

// Keeps the run's flag cell entered in the registry for as long as the script may run.
class FlagEntry {
public:
    FlagEntry(lua_State* state, int* flag) : m_state(state) {
        ElevateFlagRegistry::instance().enter(state, flag);
    }
    FlagEntry(const FlagEntry&) = delete;
    FlagEntry& operator=(const FlagEntry&) = delete;
    ~FlagEntry() { ElevateFlagRegistry::instance().remove(m_state); }

private:
    lua_State* m_state;
};

std::string errorText(lua_State* state) {
    const char* text = lua_tostring(state, -1);
    return text != nullptr ? text : "(an error value that is not text)";
}

// Runs in protected mode: opening libraries can raise an out-of-memory error.
int openEnvironment(lua_State* state) {
    const auto* folder = static_cast<const InstallFolder*>(lua_touserdata(state, 1));
    const struct {
        const char* name;
        lua_CFunction open;
    } libraries[] = {{LUA_GNAME, luaopen_base},
                     {LUA_STRLIBNAME, luaopen_string},
                     {LUA_TABLIBNAME, luaopen_table},
                     {LUA_MATHLIBNAME, luaopen_math},
                     {LUA_UTF8LIBNAME, luaopen_utf8}};
    for (const auto& library : libraries) {
        luaL_requiref(state, library.name, library.open, 1);
        lua_pop(state, 1);
    }
    // A script must not reach files or code beyond what the host functions allow.
    for (const char* name : {"dofile", "loadfile", "load"}) {
        lua_pushnil(state);
        lua_setglobal(state, name);
    }
    registerHostFunctions(state, *folder);
    return 0;
}

bool prepare(lua_State* state, const InstallFolder& installFolder) {
    lua_pushcfunction(state, openEnvironment);
    lua_pushlightuserdata(state, const_cast<InstallFolder*>(&installFolder));
    if (lua_pcall(state, 1, 0, 0) != LUA_OK) {
        updater_log::write("The script interpreter cannot be set up: " + errorText(state), LogLevel::error);
        return false;
    }
    return true;
}

void loadAndCall(lua_State* state, std::string_view bytes) {
    const char* text = bytes.empty() ? "" : bytes.data();
    if (luaL_loadbufferx(state, text, bytes.size(), "update_script", "t") != LUA_OK) {
        updater_log::write("The update script cannot be loaded: " + errorText(state), LogLevel::error);
        return;
    }
    if (lua_pcall(state, 0, LUA_MULTRET, 0) != LUA_OK) {
        updater_log::write("The update script stopped: " + errorText(state), LogLevel::warning);
    }
}

} // namespace

int runUpdateScript(std::string_view bytes, const InstallFolder& installFolder) {
    const Interpreter interpreter(luaL_newstate());
    if (!interpreter) {
        updater_log::write("The script interpreter cannot be created", LogLevel::error);
        return 0;
    }
    int needsElevate = 0;
    {
        const FlagEntry entry(interpreter.get(), &needsElevate);
        if (prepare(interpreter.get(), installFolder)) {
            loadAndCall(interpreter.get(), bytes);
        }
    }
    return needsElevate;
}

} // namespace updater
