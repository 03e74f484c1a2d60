#pragma once

#include "panelweb_plugin/browser_host.h"

#include <functional>
#include <memory>
#include <optional>

namespace panelweb {

// The browser library of the launcher, loaded when the first browser is asked for. Loading the
// web engine costs tens of megabytes and a slower first frame, and it has to happen after the
// application object exists: loaded before it, the engine makes a shared GL context (and with
// it a whole GL stack) that pages drawn off-screen in software never use.
class DeferredBrowserHost : public BrowserHost {
public:
    // Makes the real library; none when it cannot be loaded.
    using Loader = std::function<std::unique_ptr<BrowserHost>()>;

    explicit DeferredBrowserHost(Loader loader);
    ~DeferredBrowserHost() override;

    // Always -1: the engine runs its renderers in a helper program of its own, so this process
    // is the launcher. Whether the library serves this plug-in is asked when it is loaded. Sets
    // what the engine reads from the environment (engine_environment.h) first.
    int executeProcess() override;
    void initialize(const BrowserSettings& settings) override;
    // Loads and starts the library on the first call; none when it could not be loaded, does
    // not serve this plug-in or was not initialized.
    std::unique_ptr<Browser> createBrowser(const QString& url, const BrowserGeometry& geometry,
                                           BrowserClient& client) override;
    void closeAllBrowsers() override;
    void doMessageLoopWork() override;
    void shutDown() override;

    // The loaded library; none before the first browser and when loading failed.
    BrowserHost* loaded() const { return loaded_.get(); }

private:
    BrowserHost* load();

    Loader loader_;
    std::optional<BrowserSettings> settings_;
    bool tried_ = false;
    std::unique_ptr<BrowserHost> loaded_;
};

// The web engine's library from its module beside the library holding this code, loaded once
// for the life of the process; none (with a warning) when the module cannot be loaded.
std::unique_ptr<BrowserHost> loadWebEngineModule();

} // namespace panelweb
