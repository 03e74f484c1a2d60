#pragma once

#include "panelweb_plugin/bridge_policy.h"
#include "panelweb_plugin/browser_host.h"

#include <QVersionNumber>
#include <memory>
#include <optional>

class QWebEngineProfile;

namespace panelweb {

// Whether a web engine of the running version can serve code built against another one: the
// same major version, and no older minor version than the one built against.
bool interfaceMatches(const QVersionNumber& builtAgainst, const QVersionNumber& running);

// The browser library over Qt WebEngine: one off-the-record profile, so nothing of a session
// (cookies, cache, storage) outlives the process. The engine and its profile start with the
// first browser, not with the process: a launcher that never shows a page never pays for
// them. Every page is made with the profile as its parent, which lets the host close the pages
// before it releases the profile.
class WebEngineBrowserHost : public BrowserHost {
public:
    // Without a policy, the one of the deployment's settings file beside the program.
    explicit WebEngineBrowserHost(std::optional<BridgePolicy> policy = std::nullopt);
    ~WebEngineBrowserHost() override;

    int executeProcess() override;
    void initialize(const BrowserSettings& settings) override;
    std::unique_ptr<Browser> createBrowser(const QString& url, const BrowserGeometry& geometry,
                                           BrowserClient& client) override;
    void closeAllBrowsers() override;
    void doMessageLoopWork() override;
    void shutDown() override;

    // None before the first browser (or startEngine()) and after shutDown().
    QWebEngineProfile* profile() const { return profile_.get(); }
    // Starts the engine and its profile now; initialize() must have run.
    QWebEngineProfile* startEngine();

private:
    std::optional<BrowserSettings> settings_;
    std::optional<BridgePolicy> policy_;
    std::unique_ptr<QWebEngineProfile> profile_;
};

} // namespace panelweb
