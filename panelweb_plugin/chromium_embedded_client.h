#pragma once

#include "panelweb_plugin/browser_host.h"
#include "panelweb_plugin/chromium_engine_adaptor.h"
#include "panelweb_plugin/frame_exchange.h"
#include "panelweb_plugin/view_info.h"

#include <QObject>
#include <functional>
#include <memory>
#include <optional>

class QInputMethodEvent;

namespace panelweb {

// Stands between one view's browser and the engine: makes the browser, turns its paints into
// texture frames, forwards input at the view's coordinates and hands page calls on.
class ChromiumEmbeddedClient : public QObject, public BrowserClient, public ChromiumEngineAdaptor {
    Q_OBJECT
public:
    using FrameAvailable = std::function<void()>;
    using PageCall =
        std::function<void(const std::string& method, engine::EncodableMap arguments, PageReply reply)>;

    // The browser is made on the next pass of the event loop, never inside the constructor, and
    // never once the client is closed.
    ChromiumEmbeddedClient(ViewInfo info, BrowserHost& host, FrameAvailable frameAvailable,
                           PageCall pageCall);
    ~ChromiumEmbeddedClient() override;

    // Shared with the engine, which may copy from it until the texture is unregistered.
    const std::shared_ptr<ViewTexture>& texture() const { return texture_; }
    const ViewInfo& info() const { return info_; }
    bool hasBrowser() const { return browser_ != nullptr; }
    bool hasPopup() const { return browser_ != nullptr && browser_->hasPopup(); }
    void closePopup() {
        if (browser_) {
            browser_->closePopup();
        }
    }
    Browser* browser() const { return browser_.get(); }

    // ChromiumEngineAdaptor
    void resize(int width, int height) override;
    // The engine's view moved to a screen of another ratio: frames follow it.
    void setDevicePixelRatio(float dpr);
    bool handleMouse(const QEvent& event, QPointF enginePoint) override;
    void handleKey(const QKeyEvent& event) override;
    void close() override;
    void loadUrl(std::string url) override;

    void handleInputMethod(const QInputMethodEvent& event);
    // Rectangles in the engine view's coordinates.
    QVariant inputMethodQuery(Qt::InputMethodQuery query) const;
    // Whether a point of the engine's view lies on the view, edges included.
    bool contains(QPointF enginePoint) const;
    QPointF viewPoint(QPointF enginePoint) const;
    const QCursor& cursor() const { return cursor_; }

    // BrowserClient
    void onPaint(const QImage& frame) override;
    void onCursorChange(const QCursor& cursor) override;
    void onPageCall(const std::string& method, engine::EncodableMap arguments, PageReply reply) override;

signals:
    // The page's cursor changed; the pointer may be resting on the view.
    void cursorChanged();

private:
    void createBrowser();

    ViewInfo info_;
    BrowserHost& host_;
    FrameAvailable frameAvailable_;
    PageCall pageCall_;
    std::shared_ptr<ViewTexture> texture_;
    std::unique_ptr<Browser> browser_;
    bool closed_ = false;
    QCursor cursor_;
};

} // namespace panelweb
