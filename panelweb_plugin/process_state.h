#pragma once

#include "panelweb_plugin/browser_host.h"

#include <functional>
#include <memory>

namespace panelweb {

// What the library keeps for the life of the process; main thread only.
struct ProcessState {
    // The browser library's application object; made by the first call of the process.
    std::unique_ptr<BrowserHost> browser;
};

ProcessState& processState();

// The first call of every process, with the browser library to use: it becomes the
// process's application object (replacing an earlier one) and decides the process's role.
int executeProcess(std::unique_ptr<BrowserHost> browser);

// Closes the open browsers, gives the library a few passes of work to finish closing them
// (pausing after each), then shuts the library down. Runs after the event loop has ended.
void terminate(const std::function<void()>& pauseAfterPass);

} // namespace panelweb
