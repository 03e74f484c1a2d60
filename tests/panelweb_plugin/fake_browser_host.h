#pragma once

#include "panelweb_plugin/browser_host.h"

#include <string>
#include <vector>

// A browser library that records what the plug-in asks of it, in order, into a log the test
// keeps (the plug-in owns the host).
class FakeBrowserHost : public panelweb::BrowserHost {
public:
    FakeBrowserHost(std::vector<std::string>& log, int executeResult)
        : log_(log), executeResult_(executeResult) {}

    int executeProcess() override {
        log_.push_back("execute");
        return executeResult_;
    }
    void initialize(const panelweb::BrowserSettings& settings) override {
        log_.push_back("initialize " + settings.localesDirPath.toStdString());
    }
    void closeAllBrowsers() override { log_.push_back("close"); }
    void doMessageLoopWork() override { log_.push_back("work"); }
    void shutDown() override { log_.push_back("shut down"); }

private:
    std::vector<std::string>& log_;
    int executeResult_;
};
