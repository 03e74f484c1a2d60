/*
 * Joins one browser to the engine's side of a view. Size, ratio and url are stored in info_ first
 * and passed on only when a browser exists, so whatever arrives before the deferred
 * createBrowser() is picked up there. Input goes down to the browser as fresh events; paints,
 * cursor changes and page calls come back through the callbacks and the signal. close() ends both
 * directions, and no browser can be made after it.
 */
#include "panelweb_plugin/chromium_embedded_client.h"

#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QTimer>
#include <QWheelEvent>
#include <cmath>

namespace panelweb {

namespace {

// The page counts clicks itself from the press times, so a second press is a press.
QEvent::Type pageMouseType(QEvent::Type type) {
    return type == QEvent::MouseButtonDblClick ? QEvent::MouseButtonPress : type;
}

// Builds a new event because Qt's positions belong to the window, while the page needs its own.
// The global position is kept. Null for any other event type, which handleMouse() reports as not
// delivered.
std::unique_ptr<QEvent> atViewPoint(const QEvent& event, QPointF point) {
    switch (event.type()) {
    case QEvent::MouseMove:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseButtonRelease: {
        const auto& mouse = static_cast<const QMouseEvent&>(event);
        auto moved = std::make_unique<QMouseEvent>(pageMouseType(event.type()), point, point,
                                                   mouse.globalPosition(), mouse.button(), mouse.buttons(),
                                                   mouse.modifiers(), mouse.pointingDevice());
        // A newly built event does not carry the original's time, and the page needs the press
        // times to recognise a double click.
        moved->setTimestamp(mouse.timestamp());
        return moved;
    }
    case QEvent::Wheel: {
        const auto& wheel = static_cast<const QWheelEvent&>(event);
        auto moved = std::make_unique<QWheelEvent>(
            point, wheel.globalPosition(), wheel.pixelDelta(), wheel.angleDelta(), wheel.buttons(),
            wheel.modifiers(), wheel.phase(), wheel.inverted(), wheel.source(), wheel.pointingDevice());
        moved->setTimestamp(wheel.timestamp());
        return moved;
    }
    case QEvent::Leave: return std::make_unique<QEvent>(QEvent::Leave);
    default: return nullptr;
    }
}

} // namespace

ChromiumEmbeddedClient::ChromiumEmbeddedClient(ViewInfo info, BrowserHost& host,
                                               FrameAvailable frameAvailable, PageCall pageCall)
    : info_(std::move(info)), host_(host), frameAvailable_(std::move(frameAvailable)),
      pageCall_(std::move(pageCall)), texture_(std::make_shared<ViewTexture>()) {
    // With this as the context object, Qt drops the pending call when the client is destroyed
    // first.
    QTimer::singleShot(0, this, &ChromiumEmbeddedClient::createBrowser);
}

ChromiumEmbeddedClient::~ChromiumEmbeddedClient() = default;

void ChromiumEmbeddedClient::createBrowser() {
    if (closed_ || browser_) {
        return;
    }
    // The url is the latest one asked for, so a change made before the browser existed holds.
    browser_ = host_.createBrowser(info_.url, {QSize(info_.width, info_.height), info_.dpr}, *this);
}

void ChromiumEmbeddedClient::resize(int width, int height) {
    info_.width = width;
    info_.height = height;
    if (browser_) {
        browser_->resize(QSize(width, height));
    }
}

void ChromiumEmbeddedClient::setDevicePixelRatio(float dpr) {
    info_.dpr = dpr;
    if (browser_) {
        browser_->setDevicePixelRatio(dpr);
    }
}

void ChromiumEmbeddedClient::loadUrl(std::string url) {
    info_.url = QString::fromStdString(url);
    if (browser_) {
        browser_->loadUrl(info_.url);
    }
}

// The callbacks go before the browser, so a paint or page call that arrives while the browser is
// being destroyed finds nothing to call. closed_ stops a createBrowser() that is still queued.
void ChromiumEmbeddedClient::close() {
    closed_ = true;
    frameAvailable_ = nullptr;
    pageCall_ = nullptr;
    browser_.reset();
}

QPointF ChromiumEmbeddedClient::viewPoint(QPointF enginePoint) const {
    return enginePoint - QPointF(info_.left, info_.top);
}

bool ChromiumEmbeddedClient::contains(QPointF enginePoint) const {
    // The casts cut off the fraction before comparing: with left 10 and width 100, x = 110.9
    // becomes 110 and is inside, while 111 is outside.
    const int x = static_cast<int>(enginePoint.x());
    const int y = static_cast<int>(enginePoint.y());
    return info_.left <= x && x <= info_.left + info_.width && info_.top <= y &&
           y <= info_.top + info_.height;
}

bool ChromiumEmbeddedClient::handleMouse(const QEvent& event, QPointF enginePoint) {
    if (!browser_) {
        return false;
    }
    const std::unique_ptr<QEvent> forwarded = atViewPoint(event, viewPoint(enginePoint));
    if (!forwarded) {
        return false;
    }
    browser_->sendInput(*forwarded);
    return true;
}

void ChromiumEmbeddedClient::handleKey(const QKeyEvent& event) {
    if (browser_) {
        // sendInput() takes a modifiable event, so the browser gets a clone and the caller's event
        // keeps its state.
        const std::unique_ptr<QKeyEvent> copy(event.clone());
        browser_->sendInput(*copy);
    }
}

void ChromiumEmbeddedClient::handleInputMethod(const QInputMethodEvent& event) {
    if (browser_) {
        const std::unique_ptr<QInputMethodEvent> copy(event.clone());
        browser_->sendInput(*copy);
    }
}

QVariant ChromiumEmbeddedClient::inputMethodQuery(Qt::InputMethodQuery query) const {
    if (!browser_) {
        return {};
    }
    QVariant answer = browser_->inputMethodQuery(query);
    // The page answers in its own coordinates; the input method wants the engine view's.
    const QPointF offset(info_.left, info_.top);
    // Only rectangles carry a position to shift: in a view at left 20, top 30, a page rectangle at
    // (5, 5) becomes (25, 35). Other answers pass unchanged.
    if (answer.typeId() == QMetaType::QRectF) {
        return answer.toRectF().translated(offset);
    }
    if (answer.typeId() == QMetaType::QRect) {
        return answer.toRect().translated(offset.toPoint());
    }
    return answer;
}

void ChromiumEmbeddedClient::onPaint(const QImage& frame) {
    if (!frameAvailable_ || frame.isNull()) {
        return;
    }
    // The frame is stored before the engine is told, so a take() prompted by the call can find it.
    texture_->frames.offer(frame);
    frameAvailable_();
}

void ChromiumEmbeddedClient::onCursorChange(const QCursor& cursor) {
    // Stored before the signal, since a listener reads the new shape through cursor().
    cursor_ = cursor;
    emit cursorChanged();
}

void ChromiumEmbeddedClient::onPageCall(const std::string& method, engine::EncodableMap arguments,
                                        PageReply reply) {
    if (pageCall_) {
        pageCall_(method, std::move(arguments), std::move(reply));
    }
}

} // namespace panelweb
