/*
 * Holds the single state object of the process and the two steps that frame its life: storing a
 * browser host and running its process role, and closing the views before that host shuts down.
 */
#include "panelweb_plugin/process_state.h"

namespace panelweb {

namespace {
constexpr int kClosingPasses = 10;
} // namespace

std::vector<ViewHolder*> ProcessState::viewsInOrder() const {
    std::vector<ViewHolder*> ordered;
    ordered.reserve(views.size());
    for (const auto& [id, view] : views) {
        ordered.push_back(view.get());
    }
    return ordered;
}

ProcessState& processState() {
    static ProcessState state;
    return state;
}

int executeProcess(std::unique_ptr<BrowserHost> browser) {
    // The views go first because their clients were made with the host that the next line
    // replaces.
    processState().views.clear();
    processState().browser = std::move(browser);
    return processState().browser->executeProcess();
}

void terminate(const std::function<void()>& pauseAfterPass) {
    ProcessState& state = processState();
    if (state.pump != nullptr) {
        state.pump->stopTimer();
    }
    for (const auto& [id, view] : state.views) {
        view->client().close();
    }
    state.views.clear();
    BrowserHost* browser = state.browser.get();
    if (browser == nullptr) {
        return;
    }
    browser->closeAllBrowsers();
    // All passes run, even when closing finishes early.
    for (int pass = 0; pass < kClosingPasses; ++pass) {
        browser->doMessageLoopWork();
        pauseAfterPass();
    }
    browser->shutDown();
}

} // namespace panelweb
