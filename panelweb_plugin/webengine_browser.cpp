#include "panelweb_plugin/webengine_browser.h"

#include "panelweb_plugin/bridge_scripts.h"
#include "panelweb_plugin/bridge_values.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QQuickWidget>
#include <QQuickWindow>
#include <QWebChannel>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineView>

namespace panelweb {

namespace {

// Windows a page opens get no browser: nothing in the application asks for them.
class PageWithoutPopups : public QWebEnginePage {
public:
    using QWebEnginePage::QWebEnginePage;

protected:
    QWebEnginePage* createWindow(WebWindowType) override { return nullptr; }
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

} // namespace

WebEngineBrowser::WebEngineBrowser(QWebEngineProfile& profile, const QString& url,
                                   const BrowserGeometry& geometry, BrowserClient& client,
                                   BridgePolicy policy)
    : client_(client), policy_(std::move(policy)), view_(std::make_unique<QWebEngineView>()) {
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
    channel_->registerObject(QStringLiteral("bridge"), bridge_);
    page_->setWebChannel(channel_, QWebEngineScript::ApplicationWorld);
    view_->setPage(page_);
    view_->resize(geometry.size);
    view_->installEventFilter(this);
    view_->show();
    page_->load(QUrl(url));
    watchRenderer();
}

WebEngineBrowser::~WebEngineBrowser() {
    view_->removeEventFilter(this);
    if (renderer_) {
        renderer_->removeEventFilter(this);
    }
    // The page goes first: a view that dies before its page hands the page's drawing widget
    // back to a page that is about to go too.
    delete page_;
    view_.reset();
}

void WebEngineBrowser::resize(QSize logicalSize) { view_->resize(logicalSize); }

void WebEngineBrowser::loadUrl(const QString& url) {
    if (page_) {
        page_->load(QUrl(url));
    }
}

void WebEngineBrowser::sendInput(QEvent& event) {
    watchRenderer();
    if (renderer_) {
        QCoreApplication::sendEvent(renderer_, &event);
    }
}

QVariant WebEngineBrowser::inputMethodQuery(Qt::InputMethodQuery query) const {
    return renderer_ ? renderer_->inputMethodQuery(query) : QVariant();
}

void WebEngineBrowser::requestFrame() {
    watchRenderer();
    if (renderer_) {
        renderer_->quickWindow()->update();
    }
}

bool WebEngineBrowser::eventFilter(QObject* watched, QEvent* event) {
    if (watched == view_.get() && event->type() == QEvent::ChildAdded) {
        QMetaObject::invokeMethod(this, &WebEngineBrowser::watchRenderer, Qt::QueuedConnection);
    } else if (watched == renderer_ && event->type() == QEvent::CursorChange) {
        client_.onCursorChange(renderer_->cursor());
    }
    return false;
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
    connect(
        renderer_->quickWindow(), &QQuickWindow::afterRendering, this,
        [this] {
            if (!std::exchange(grabQueued_, true)) {
                QMetaObject::invokeMethod(this, &WebEngineBrowser::grabFrame, Qt::QueuedConnection);
            }
        },
        Qt::DirectConnection);
}

void WebEngineBrowser::grabFrame() {
    grabQueued_ = false;
    if (!renderer_) {
        return;
    }
    // The widget's own picture of the last render; grabbing the framebuffer would render again.
    QImage frame = renderer_->grab().toImage();
    if (frame.isNull() || frame == lastFrame_) {
        return;
    }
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
