#pragma once

#include "panelweb_plugin/browser_host.h"
#include "panelweb_plugin/input_router.h"
#include "panelweb_plugin/message_pump.h"
#include "panelweb_plugin/view_holder.h"

#include <functional>
#include <map>
#include <memory>

namespace panelweb {

// What the library keeps for the life of the process; main thread only. The views go before
// the browser library that made them.
struct ProcessState {
    // The browser library's application object; made by the first call of the process.
    std::unique_ptr<BrowserHost> browser;
    // The live views by id, ascending: the order input is offered and views are closed in.
    std::map<std::int64_t, std::unique_ptr<ViewHolder>> views;
    // Made with the first plug-in, never freed.
    MessagePump* pump = nullptr;
    InputRouter* inputRouter = nullptr;

    std::vector<ViewHolder*> viewsInOrder() const;
};

ProcessState& processState();

// The first call of every process, with the browser library to use: it becomes the
// process's application object (replacing an earlier one) and decides the process's role.
int executeProcess(std::unique_ptr<BrowserHost> browser);

// Stops the pump, closes and drops the views, gives the library a few passes of work to
// finish closing (pausing after each), then shuts the library down. Runs after the event loop.
void terminate(const std::function<void()>& pauseAfterPass);

} // namespace panelweb
