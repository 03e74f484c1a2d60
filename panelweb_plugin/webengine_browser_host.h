#pragma once

#include "panelweb_plugin/browser_host.h"

#include <QVersionNumber>
#include <memory>

class QWebEngineProfile;

namespace panelweb {

// Whether a web engine of the running version can serve code built against another one: the
// same major version, and no older minor version than the one built against.
bool interfaceMatches(const QVersionNumber& builtAgainst, const QVersionNumber& running);

// The browser library over Qt WebEngine: one off-the-record profile, so nothing of a session
// (cookies, cache, storage) outlives the process. Every page of the plug-in is made with that
// profile as its parent, which lets the host close the pages before it releases the profile.
class WebEngineBrowserHost : public BrowserHost {
public:
    WebEngineBrowserHost();
    ~WebEngineBrowserHost() override;

    int executeProcess() override;
    void initialize(const BrowserSettings& settings) override;
    void closeAllBrowsers() override;
    void doMessageLoopWork() override;
    void shutDown() override;

    // None before initialize() and after shutDown().
    QWebEngineProfile* profile() const { return profile_.get(); }

private:
    std::unique_ptr<QWebEngineProfile> profile_;
};

} // namespace panelweb
