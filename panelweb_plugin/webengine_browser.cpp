#include "panelweb_plugin/webengine_browser.h"

#include "panelweb_plugin/bridge_scripts.h"
#include "panelweb_plugin/bridge_values.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMouseEvent>
#include <QPainter>
#include <QQuickWidget>
#include <QQuickWindow>
#include <QTimer>
#include <QWebChannel>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineView>
#include <QWheelEvent>
#include <QWindow>

namespace panelweb {

namespace {

// Windows a page opens get no browser: nothing in the application asks for them. Nor do its
// script dialogs get a window: one would open outside the launcher, so each is answered as if
// dismissed at once, and the log says so. A page's question whether to leave it is answered
// "leave": the launcher leaves a page when the user switches tabs or pages, which is not the
// page's to refuse.
class PageWithoutPopups : public QWebEnginePage {
public:
    using QWebEnginePage::QWebEnginePage;

protected:
    QWebEnginePage* createWindow(WebWindowType) override { return nullptr; }
    void javaScriptAlert(const QUrl& origin, const QString&) override {
        logUnshown(origin, "An alert dialog", "dismissed");
    }
    bool javaScriptConfirm(const QUrl& origin, const QString& text) override {
        if (isLeavePrompt(text)) {
            logUnshown(origin, "A leave prompt", "answered with leave");
            return true;
        }
        logUnshown(origin, "A confirm dialog", "dismissed");
        return false;
    }
    bool javaScriptPrompt(const QUrl& origin, const QString&, const QString&, QString*) override {
        logUnshown(origin, "A prompt dialog", "dismissed");
        return false;
    }

private:
    // The engine asks a page's before-unload question as a confirm dialog with a text of its
    // own, which a page's own confirm dialog would have to copy word for word.
    static bool isLeavePrompt(const QString& text) {
        static constexpr char kLeaveQuestion[] =
            "Are you sure you want to leave this page? Changes that you made may not be saved.";
        return text == QLatin1String(kLeaveQuestion) ||
               text == QCoreApplication::translate("QWebEnginePage", kLeaveQuestion);
    }
    // The page's own text stays out of the log; its origin says whose dialog it was.
    static void logUnshown(const QUrl& origin, const char* kind, const char* answer) {
        qWarning("panelweb: %s of %s was %s without being shown", kind,
                 qUtf8Printable(origin
                                    .adjusted(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment |
                                              QUrl::RemoveUserInfo)
                                    .toString()),
                 answer);
    }
};

QWebEngineScript mainFrameScript(const QString& name, const QString& source, quint32 world) {
    QWebEngineScript script;
    script.setName(name);
    script.setSourceCode(source);
    script.setInjectionPoint(QWebEngineScript::DocumentCreation);
    script.setWorldId(world);
    script.setRunsOnSubFrames(false);
    return script;
}

// The event at the hidden view's pixels; none when it has no position or needs no change.
std::unique_ptr<QEvent> scaledPointerEvent(const QEvent& event, qreal scale) {
    if (qFuzzyCompare(scale, 1.0)) {
        return nullptr;
    }
    switch (event.type()) {
    case QEvent::MouseMove:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseButtonRelease: {
        const auto& mouse = static_cast<const QMouseEvent&>(event);
        const QPointF point = mouse.position() * scale;
        auto scaled =
            std::make_unique<QMouseEvent>(event.type(), point, point, mouse.globalPosition(), mouse.button(),
                                          mouse.buttons(), mouse.modifiers(), mouse.pointingDevice());
        scaled->setTimestamp(mouse.timestamp());
        return scaled;
    }
    case QEvent::Wheel: {
        // The engine turns a notch into a distance in the widget's pixels, so a notch grows with
        // the zoom too, or it would scroll the page less far the larger its ratio.
        const auto& wheel = static_cast<const QWheelEvent&>(event);
        auto scaled = std::make_unique<QWheelEvent>(wheel.position() * scale, wheel.globalPosition(),
                                                    wheel.pixelDelta() * scale, wheel.angleDelta() * scale,
                                                    wheel.buttons(), wheel.modifiers(), wheel.phase(),
                                                    wheel.inverted(), wheel.source(), wheel.pointingDevice());
        scaled->setTimestamp(wheel.timestamp());
        return scaled;
    }
    default: return nullptr;
    }
}

// An input-method answer of the hidden view, back at the page's logical pixels.
QVariant unscaledAnswer(const QVariant& answer, qreal scale) {
    if (answer.typeId() == QMetaType::QRectF) {
        const QRectF rect = answer.toRectF();
        return QRectF(rect.topLeft() / scale, rect.size() / scale);
    }
    if (answer.typeId() == QMetaType::QRect) {
        const QRectF rect(answer.toRect());
        return QRectF(rect.topLeft() / scale, rect.size() / scale).toRect();
    }
    return answer;
}

// A page on its way out: asked to close, which runs its unload handlers, and deleted with its
// view once it agrees or the limit passes, whichever comes first; a page that refuses or hangs
// goes at the limit. The profile owns it, so shutting the library down ends it too.
class ClosingPage : public QObject {
public:
    ClosingPage(QWebEnginePage& page, std::unique_ptr<QWebEngineView> view)
        : QObject(page.parent()), page_(&page), view_(std::move(view)) {
        connect(&page, &QWebEnginePage::windowCloseRequested, this, &ClosingPage::finish);
        limit_.setSingleShot(true);
        connect(&limit_, &QTimer::timeout, this, &ClosingPage::finish);
        limit_.start(WebEngineBrowser::kUnloadLimitMs);
        page.triggerAction(QWebEnginePage::RequestClose);
    }

private:
    void finish() {
        limit_.stop();
        // The page goes first: a view that dies before its page hands the page's drawing
        // widget back to a page that is about to go too.
        delete page_.data();
        view_.reset();
        deleteLater();
    }

    QPointer<QWebEnginePage> page_;
    std::unique_ptr<QWebEngineView> view_;
    QTimer limit_;
};

} // namespace

WebEngineBrowser::WebEngineBrowser(QWebEngineProfile& profile, const QString& url,
                                   const BrowserGeometry& geometry, BrowserClient& client,
                                   BridgePolicy policy)
    : client_(client), policy_(std::move(policy)), geometry_(geometry),
      view_(std::make_unique<QWebEngineView>()) {
    view_->setAttribute(Qt::WA_DontShowOnScreen);
    view_->setContextMenuPolicy(Qt::NoContextMenu);
    // The profile owns its pages, so the library can close any that outlive their view.
    page_ = new PageWithoutPopups(&profile, &profile);
    page_->scripts().insert(mainFrameScript("zorvan-page", pageWorldScript(), QWebEngineScript::MainWorld));
    page_->scripts().insert(
        mainFrameScript("zorvan-bridge", bridgeWorldScript(), QWebEngineScript::ApplicationWorld));
    channel_ = new QWebChannel(page_);
    bridge_ =
        new PageBridge([this](const QString& token, const QString& detail) { onPageCall(token, detail); });
    bridge_->setParent(channel_);
    channel_->registerObject(QString::fromLatin1(kPageBridgeObject), bridge_);
    page_->setWebChannel(channel_, QWebEngineScript::ApplicationWorld);
    view_->setPage(page_);
    view_->installEventFilter(this);
    view_->show();
    view_->windowHandle()->installEventFilter(this);
    applyGeometry();
    // The engine keeps a zoom per host, so a page of another host would start at that host's.
    connect(page_, &QWebEnginePage::loadStarted, this, &WebEngineBrowser::applyGeometry);
    connect(page_, &QWebEnginePage::loadFinished, this, &WebEngineBrowser::applyGeometry);
    page_->load(QUrl(url));
    watchRenderer();
}

WebEngineBrowser::~WebEngineBrowser() {
    view_->removeEventFilter(this);
    if (renderer_) {
        renderer_->removeEventFilter(this);
    }
    if (bridge_ != nullptr) {
        bridge_->forget();
    }
    if (page_) {
        new ClosingPage(*page_, std::move(view_));
    }
}

void WebEngineBrowser::resize(QSize logicalSize) {
    geometry_.size = logicalSize;
    applyGeometry();
}

void WebEngineBrowser::setDevicePixelRatio(double dpr) {
    geometry_.dpr = dpr;
    applyGeometry();
}

qreal WebEngineBrowser::zoom() const { return geometry_.dpr / view_->devicePixelRatioF(); }

// The page is laid out at the logical size and drawn at the ratio asked for: the hidden view is
// as large as the frame in its own screen's pixels, and the page is zoomed by what remains.
void WebEngineBrowser::applyGeometry() {
    sinceActivity_.start();
    const qreal scale = zoom();
    view_->resize(QSize(qRound(geometry_.size.width() * scale), qRound(geometry_.size.height() * scale)));
    if (page_) {
        page_->setZoomFactor(scale);
    }
}

void WebEngineBrowser::loadUrl(const QString& url) {
    sinceActivity_.start();
    if (page_) {
        page_->load(QUrl(url));
    }
}

void WebEngineBrowser::sendInput(QEvent& event) {
    sinceActivity_.start();
    watchRenderer();
    // Positions go on in the drawing widget's pixels, which the page's zoom makes larger.
    const std::unique_ptr<QEvent> scaled = scaledPointerEvent(event, zoom());
    QEvent& input = scaled ? *scaled : event;
    if (sendToPopup(input)) {
        return;
    }
    if (renderer_) {
        QCoreApplication::sendEvent(renderer_, &input);
    }
}

bool WebEngineBrowser::sendToPopup(QEvent& event) {
    if (!event.isPointerEvent() || !hasPopup()) {
        popupPressed_ = false;
        return false;
    }
    auto& pointer = static_cast<QSinglePointEvent&>(event);
    const QPointF point = pointer.position() - popupOffset();
    const bool press =
        event.type() == QEvent::MouseButtonPress || event.type() == QEvent::MouseButtonDblClick;
    // The list keeps a press that began on it until the release, as a window would.
    if (!popupPressed_ && !QRectF(popup_->rect()).contains(point)) {
        return false;
    }
    if (press) {
        popupPressed_ = true;
    } else if (event.type() == QEvent::MouseButtonRelease && pointer.buttons() == Qt::NoButton) {
        popupPressed_ = false;
    }
    std::unique_ptr<QEvent> moved;
    if (event.type() == QEvent::Wheel) {
        const auto& wheel = static_cast<const QWheelEvent&>(event);
        moved = std::make_unique<QWheelEvent>(
            point, wheel.globalPosition(), wheel.pixelDelta(), wheel.angleDelta(), wheel.buttons(),
            wheel.modifiers(), wheel.phase(), wheel.inverted(), wheel.source(), wheel.pointingDevice());
    } else {
        const auto& mouse = static_cast<const QMouseEvent&>(event);
        moved =
            std::make_unique<QMouseEvent>(event.type(), point, point, mouse.globalPosition(), mouse.button(),
                                          mouse.buttons(), mouse.modifiers(), mouse.pointingDevice());
    }
    static_cast<QInputEvent&>(*moved).setTimestamp(pointer.timestamp());
    QCoreApplication::sendEvent(popup_, moved.get());
    return true;
}

QPointF WebEngineBrowser::popupOffset() const {
    // The engine places the list in screen coordinates, beside where it believes the page is.
    return popup_ && renderer_ ? QPointF(popup_->geometry().topLeft() - renderer_->mapToGlobal(QPoint(0, 0)))
                               : QPointF();
}

QVariant WebEngineBrowser::inputMethodQuery(Qt::InputMethodQuery query) const {
    return renderer_ ? unscaledAnswer(renderer_->inputMethodQuery(query), zoom()) : QVariant();
}

bool WebEngineBrowser::hasPopup() const { return popup_ && popup_->isVisible(); }

void WebEngineBrowser::closePopup() {
    if (hasPopup()) {
        popup_->close();
    }
}

void WebEngineBrowser::requestFrame() {
    watchRenderer();
    // A still page is not drawn and compared again thirty times a second; its own changes still
    // render it, and the first changed frame asks for frames again.
    if (renderer_ && sinceActivity_.elapsed() < kStillAfterMs) {
        renderer_->quickWindow()->update();
    }
}

bool WebEngineBrowser::eventFilter(QObject* watched, QEvent* event) {
    if (watched == view_.get() && event->type() == QEvent::ChildAdded) {
        // A drop-down list is a window of its own, made as a child of the view: it is watched
        // from its making on, so that it is kept off the screen before it is first shown.
        if (auto* child = qobject_cast<QWidget*>(static_cast<QChildEvent*>(event)->child())) {
            child->installEventFilter(this);
        }
        QMetaObject::invokeMethod(this, &WebEngineBrowser::watchRenderer, Qt::QueuedConnection);
    } else if (watched == view_.get() && event->type() == QEvent::ScreenChangeInternal) {
        // The hidden view landed on a screen of another ratio.
        applyGeometry();
    } else if (event->type() == QEvent::CursorChange && watched == view_->windowHandle()) {
        // The page's drawing widget sets its cursor on the window it sits in.
        client_.onCursorChange(view_->windowHandle()->cursor());
    } else if (watched != renderer_ && watched != view_.get()) {
        watchPopup(qobject_cast<QQuickWidget*>(watched), *event);
    }
    return false;
}

void WebEngineBrowser::watchPopup(QQuickWidget* popup, const QEvent& event) {
    if (popup == nullptr || !popup->isWindow()) {
        return;
    }
    if (event.type() == QEvent::Show) {
        // Shown, the list would be a window at the screen's corner; it is drawn into the
        // page's frames instead.
        popup->setAttribute(Qt::WA_DontShowOnScreen);
        popup_ = popup;
        popupPressed_ = false;
        connect(popup->quickWindow(), &QQuickWindow::afterRendering, this, &WebEngineBrowser::queueGrab,
                Qt::UniqueConnection);
        queueGrab();
    } else if (event.type() == QEvent::Hide && popup == popup_) {
        popup_ = nullptr;
        queueGrab();
    }
}

void WebEngineBrowser::queueGrab() {
    if (!std::exchange(grabQueued_, true)) {
        QMetaObject::invokeMethod(this, &WebEngineBrowser::grabFrame, Qt::QueuedConnection);
    }
}

void WebEngineBrowser::watchRenderer() {
    // The widget that draws the page appears once the first page starts, and is replaced
    // when a renderer process is.
    auto* renderer = qobject_cast<QQuickWidget*>(view_->focusProxy());
    if (renderer == nullptr || renderer == renderer_) {
        return;
    }
    if (renderer_) {
        renderer_->removeEventFilter(this);
    }
    renderer_ = renderer;
    renderer_->installEventFilter(this);
    connect(renderer_->quickWindow(), &QQuickWindow::afterRendering, this, &WebEngineBrowser::queueGrab,
            Qt::DirectConnection);
}

void WebEngineBrowser::grabFrame() {
    grabQueued_ = false;
    if (!renderer_) {
        return;
    }
    // The widget's own picture of the last render; grabbing the framebuffer would render again.
    QImage frame = renderer_->grab().toImage();
    if (hasPopup() && !frame.isNull()) {
        QPainter painter(&frame);
        painter.drawImage(popupOffset(), popup_->grab().toImage());
    }
    if (frame.isNull() || frame == lastFrame_) {
        return;
    }
    sinceActivity_.start();
    lastFrame_ = frame;
    client_.onPaint(frame);
}

void WebEngineBrowser::onPageCall(const QString& token, const QString& detail) {
    if (!page_ || !policy_.allows(page_->url())) {
        return;
    }
    const QJsonObject call = QJsonDocument::fromJson(detail.toUtf8()).object();
    const QJsonValue id = call.value("id");
    const QJsonValue method = call.value("method");
    if (!id.isDouble() || !method.isString()) {
        return;
    }
    QPointer<PageBridge> bridge = bridge_;
    client_.onPageCall(method.toString().toStdString(), argumentsFromEntries(call.value("entries").toArray()),
                       [bridge, token, id](const engine::EncodableMap& reply) {
                           if (bridge) {
                               const QJsonObject answer{{"id", id}, {"entries", entriesFromReply(reply)}};
                               emit bridge->answered(token, QString::fromUtf8(QJsonDocument(answer).toJson(
                                                                QJsonDocument::Compact)));
                           }
                       });
}

} // namespace panelweb
