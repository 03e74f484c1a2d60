#pragma once

#include "panelweb_plugin/bridge_policy.h"
#include "panelweb_plugin/bridge_scripts.h"
#include "panelweb_plugin/browser_host.h"

#include <QElapsedTimer>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <memory>

class QQuickWidget;
class QWebChannel;
class QWebEnginePage;
class QWebEngineProfile;
class QWebEngineView;

namespace panelweb {

// One browser over Qt WebEngine, drawn without a window of its own: a view that is never shown
// on screen, on the software scene graph, whose picture is grabbed each time it renders, and
// whose input is sent to the widget that draws the page. Destroying it cuts the page off from
// its client at once, but lets the page run its unload handlers, for at most kUnloadLimitMs,
// before the page goes.
class WebEngineBrowser : public QObject, public Browser {
    Q_OBJECT
public:
    static constexpr int kUnloadLimitMs = 1000;
    // Frames are asked for until the page has shown no change and had no input for this long;
    // after that only the page's own changes draw it.
    static constexpr int kStillAfterMs = 1000;

    WebEngineBrowser(QWebEngineProfile& profile, const QString& url, const BrowserGeometry& geometry,
                     BrowserClient& client, BridgePolicy policy);
    ~WebEngineBrowser() override;

    void resize(QSize logicalSize) override;
    void setDevicePixelRatio(double dpr) override;
    void loadUrl(const QString& url) override;
    void sendInput(QEvent& event) override;
    QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;
    void requestFrame() override;
    bool hasPopup() const override;
    void closePopup() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The hidden view's pixels per page pixel: the ratio asked for over that of the screen the
    // view happens to be on.
    qreal zoom() const;
    void applyGeometry();
    void watchRenderer();
    void watchPopup(QQuickWidget* popup, const QEvent& event);
    bool sendToPopup(QEvent& event);
    // Where the drop-down list sits on the page, in the page's logical pixels.
    QPointF popupOffset() const;
    void queueGrab();
    void grabFrame();
    void onPageCall(const QString& token, const QString& detail);

    BrowserClient& client_;
    BridgePolicy policy_;
    BrowserGeometry geometry_;
    std::unique_ptr<QWebEngineView> view_;
    QPointer<QWebEnginePage> page_;
    QWebChannel* channel_ = nullptr;
    PageBridge* bridge_ = nullptr;
    QPointer<QQuickWidget> renderer_;
    // The page's open drop-down list, and whether it holds the pointer since a press on it.
    QPointer<QQuickWidget> popup_;
    bool popupPressed_ = false;
    bool grabQueued_ = false;
    QImage lastFrame_;
    // Since the last input, geometry or address change, or changed frame.
    QElapsedTimer sinceActivity_;
};

} // namespace panelweb
