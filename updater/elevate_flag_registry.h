#pragma once

#include <map>
#include <mutex>

struct lua_State;

namespace updater {

// Process-wide map from a running script's interpreter to its needs-elevate flag, so that a
// host function called with only the interpreter can reach the flag of its run.
class ElevateFlagRegistry {
public:
    // Enters (or replaces) the flag cell of an interpreter.
    void enter(lua_State* state, int* flag);
    void remove(lua_State* state);
    // Sets the flag of the interpreter's run to 1; false when the interpreter is not entered.
    bool markNeedsElevate(lua_State* state);

private:
    std::mutex mutex_;
    std::map<lua_State*, int*> flags_;
};

ElevateFlagRegistry& elevateFlagRegistry();

} // namespace updater
