#pragma once

// Connects the main page store, the navigation and the kick-out to the services of the running
// application: starting the creation tool and the game player, the chat presence, the web
// view's input switch, the avatar and the kicked-out dialog. Called once by the start-up.
namespace main_page_wiring {

void install();

} // namespace main_page_wiring
