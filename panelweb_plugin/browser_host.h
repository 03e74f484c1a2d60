#pragma once

#include "platform/engine/encodable_value.h"

#include <QCursor>
#include <QImage>
#include <QSize>
#include <QString>
#include <QVariant>
#include <functional>
#include <memory>

class QEvent;

namespace panelweb {

// What the plug-in chooses when it starts the browser library; everything else is the
// library's own default (no cache, no user agent, no debugging port).
struct BrowserSettings {
    // Where the library looks for its translated resources.
    QString localesDirPath;
};

// Answers one page call; later answers are ignored. Only 32-bit integers, bools and texts of
// the map reach the page.
using PageReply = std::function<void(const engine::EncodableMap& reply)>;

// What a browser tells the view that owns it. Main thread only.
class BrowserClient {
public:
    virtual ~BrowserClient() = default;

    // A new picture of the whole view, in device pixels.
    virtual void onPaint(const QImage& frame) = 0;
    virtual void onCursorChange(const QCursor& cursor) = 0;
    // A call of window._invoke_ from the main frame of a page the bridge serves. The arguments
    // hold only the call's 32-bit integers, bools and texts.
    virtual void onPageCall(const std::string& method, engine::EncodableMap arguments, PageReply reply) = 0;
};

// Where and how a browser draws.
struct BrowserGeometry {
    QSize size;       // logical pixels
    double dpr = 1.0; // device pixels per logical pixel
};

// One off-screen browser. Destroying it closes it; its client hears nothing afterwards.
class Browser {
public:
    virtual ~Browser() = default;

    virtual void resize(QSize logicalSize) = 0;
    // The page keeps its logical size and draws its frames at this many device pixels per
    // logical pixel.
    virtual void setDevicePixelRatio(double dpr) = 0;
    virtual void loadUrl(const QString& url) = 0;
    // Mouse, wheel, key and input-method events, positions in the view's logical pixels.
    virtual void sendInput(QEvent& event) = 0;
    virtual QVariant inputMethodQuery(Qt::InputMethodQuery query) const = 0;
    // Whether the page shows a pop-up (an open drop-down list); it is drawn into the page's
    // frames and takes the pointer events over it.
    virtual bool hasPopup() const = 0;
    virtual void closePopup() = 0;
    // Draws the page again even when it did not change, so input that waits for a frame is
    // not lost.
    virtual void requestFrame() = 0;
};

// The browser library as the plug-in sees it. One exists per process, made before the
// application object, and lives until the library is unloaded.
class BrowserHost {
public:
    virtual ~BrowserHost() = default;

    // The first call of every process: -1 when this process goes on as the launcher, otherwise
    // the exit code the process ends with (0 when the library cannot serve this plug-in).
    virtual int executeProcess() = 0;
    // Prepares the library in the launcher's process, once, when the plug-in is made. The
    // library itself may start later, with the first browser.
    virtual void initialize(const BrowserSettings& settings) = 0;
    // A browser showing the url; none when the library cannot make one.
    virtual std::unique_ptr<Browser> createBrowser(const QString& url, const BrowserGeometry& geometry,
                                                   BrowserClient& client) = 0;
    // Asks every browser that is still open to close, in the order they were opened.
    virtual void closeAllBrowsers() = 0;
    // Lets the library do the work it has queued, such as finishing a close.
    virtual void doMessageLoopWork() = 0;
    // Releases everything initialize() made; harmless when it never ran.
    virtual void shutDown() = 0;
};

} // namespace panelweb
