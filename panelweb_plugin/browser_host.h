#pragma once

#include <QString>

namespace panelweb {

// What the plug-in chooses when it starts the browser library; everything else is the
// library's own default (no cache, no user agent, no debugging port).
struct BrowserSettings {
    // Where the library looks for its translated resources.
    QString localesDirPath;
};

// The browser library as the plug-in sees it. One exists per process, made before the
// application object, and lives until the library is unloaded.
class BrowserHost {
public:
    virtual ~BrowserHost() = default;

    // The first call of every process: -1 when this process goes on as the launcher, otherwise
    // the exit code the process ends with (0 when the library cannot serve this plug-in).
    virtual int executeProcess() = 0;
    // Starts the library in the launcher's process, once, when the plug-in is made.
    virtual void initialize(const BrowserSettings& settings) = 0;
    // Asks every browser that is still open to close, in the order they were opened.
    virtual void closeAllBrowsers() = 0;
    // Lets the library do the work it has queued, such as finishing a close.
    virtual void doMessageLoopWork() = 0;
    // Releases everything initialize() made; harmless when it never ran.
    virtual void shutDown() = 0;
};

} // namespace panelweb
