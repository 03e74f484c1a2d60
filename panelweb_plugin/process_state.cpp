#include "panelweb_plugin/process_state.h"

namespace panelweb {

namespace {
constexpr int kClosingPasses = 10;
} // namespace

ProcessState& processState() {
    static ProcessState state;
    return state;
}

int executeProcess(std::unique_ptr<BrowserHost> browser) {
    processState().browser = std::move(browser);
    return processState().browser->executeProcess();
}

void terminate(const std::function<void()>& pauseAfterPass) {
    BrowserHost* browser = processState().browser.get();
    if (browser == nullptr) {
        return;
    }
    browser->closeAllBrowsers();
    for (int pass = 0; pass < kClosingPasses; ++pass) {
        browser->doMessageLoopWork();
        pauseAfterPass();
    }
    browser->shutDown();
}

} // namespace panelweb
