#include "updater/elevate_flag_registry.h"

namespace updater {

ElevateFlagRegistry& ElevateFlagRegistry::instance() {
    static ElevateFlagRegistry registry;
    return registry;
}

void ElevateFlagRegistry::enter(lua_State* state, int* flag) {
    const std::lock_guard lock(m_mutex);
    m_flags[state] = flag;
}

void ElevateFlagRegistry::remove(lua_State* state) {
    const std::lock_guard lock(m_mutex);
    m_flags.erase(state);
}

bool ElevateFlagRegistry::markNeedsElevate(lua_State* state) {
    const std::lock_guard lock(m_mutex);
    const auto entry = m_flags.find(state);
    if (entry == m_flags.end()) {
        return false;
    }
    *entry->second = 1;
    return true;
}

} // namespace updater
