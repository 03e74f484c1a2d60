#pragma once

// What a desktop starts a program with for that program's own window: the start notification id
// of its entry's StartupNotify and its xdg-activation token. They belong to the launcher's window
// alone; a program the launcher starts that got them would end the start's launch feedback or
// take its permission to come forward.
namespace window_tokens {

inline constexpr const char* kVariables[] = {"DESKTOP_STARTUP_ID", "XDG_ACTIVATION_TOKEN"};

} // namespace window_tokens
