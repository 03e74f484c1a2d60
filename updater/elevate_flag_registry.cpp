/*
 * Lends out int cells by interpreter under one mutex: the registry stores only the caller's
 * pointer, so an entry must be removed before its cell goes away.
 */
#include "updater/elevate_flag_registry.h"

namespace updater {

ElevateFlagRegistry& elevateFlagRegistry() {
    static ElevateFlagRegistry registry;
    return registry;
}

void ElevateFlagRegistry::enter(lua_State* state, int* flag) {
    const std::lock_guard lock(mutex_);
    flags_[state] = flag;
}

void ElevateFlagRegistry::remove(lua_State* state) {
    const std::lock_guard lock(mutex_);
    flags_.erase(state);
}

bool ElevateFlagRegistry::markNeedsElevate(lua_State* state) {
    // The lock also covers the write, so remove cannot return halfway through it.
    const std::lock_guard lock(mutex_);
    const auto entry = flags_.find(state);
    if (entry == flags_.end()) {
        return false;
    }
    *entry->second = 1;
    return true;
}

} // namespace updater
