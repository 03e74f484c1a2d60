#pragma once

#include <QPointF>
#include <string>

class QEvent;
class QKeyEvent;

namespace panelweb {

// The engine's handle of one view: what the registry and the input routing do to it.
class ChromiumEngineAdaptor {
public:
    virtual ~ChromiumEngineAdaptor() = default;

    virtual void resize(int width, int height) = 0;
    // A mouse, wheel or leave event at a point of the engine's view (logical pixels), for this
    // view's page. True when it reached a page.
    virtual bool handleMouse(const QEvent& event, QPointF enginePoint) = 0;
    virtual void handleKey(const QKeyEvent& event) = 0;
    virtual void close() = 0;
    virtual void loadUrl(std::string url) = 0;
};

} // namespace panelweb
