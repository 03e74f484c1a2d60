#pragma once

// Switches read from the process environment. Each is on only when its variable holds exactly
// "TRUE"; any other value, an empty one or no variable leaves it off.
namespace salt {

// "ZORVAN_DESKTOP_FORCE_SKIP_STUDIO_UPDATE": leave the creation tool's tree out of updates.
bool skipStudioUpdate();
// "ZORVAN_DESKTOP_FORCE_SKIP_LAUNCHER_UPDATE": leave the game player's tree out of updates.
bool skipLauncherUpdate();
// "ZORVAN_DESKTOP_SHOW_GAME_COPY_LINK_BUTTON": space cards show their copy-link button.
bool showGameCopyLinkButton();

} // namespace salt
