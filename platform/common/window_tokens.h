#pragma once

#include <cstdlib>
#include <string>

// What a desktop starts a program with for that program's own window: the start notification id
// of its entry's StartupNotify and its xdg-activation token. They belong to the launcher's window
// alone; a program the launcher starts that got them would end the start's launch feedback or
// take its permission to come forward.
namespace window_tokens {

inline constexpr const char* kVariables[] = {"DESKTOP_STARTUP_ID", "XDG_ACTIVATION_TOKEN"};

struct StartTokens {
    std::string activationToken; // XDG_ACTIVATION_TOKEN: Wayland's
    std::string startupId;       // DESKTOP_STARTUP_ID: X11's, which some desktops give on Wayland too

    // The desktop's permission to bring a window forward (Wayland's xdg-activation). Desktops that
    // start the entry for its StartupNotify pass it as the startup id.
    const std::string& forActivation() const { return activationToken.empty() ? startupId : activationToken; }
};

// Reads both and removes them from the process's environment, so that nothing the process starts
// inherits them. The environment must not change while other threads may read it: called once,
// at the program's entry, before any other thread starts.
inline StartTokens takeFromEnvironment() {
    const auto take = [](const char* name) {
        const char* value = std::getenv(name);
        std::string taken = value != nullptr ? value : "";
        ::unsetenv(name);
        return taken;
    };
    StartTokens tokens;
    tokens.activationToken = take("XDG_ACTIVATION_TOKEN");
    tokens.startupId = take("DESKTOP_STARTUP_ID");
    return tokens;
}

} // namespace window_tokens
