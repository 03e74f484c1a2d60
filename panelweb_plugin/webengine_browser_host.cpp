#include "panelweb_plugin/webengine_browser_host.h"

#include "panelweb_plugin/webengine_browser.h"

#include <QCoreApplication>
#include <QQuickWindow>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QtWebEngineCore/qtwebenginecoreglobal.h>
#include <QtWebEngineCore/qtwebenginecoreversion.h>

namespace panelweb {

bool interfaceMatches(const QVersionNumber& builtAgainst, const QVersionNumber& running) {
    return running.majorVersion() == builtAgainst.majorVersion() &&
           running.minorVersion() >= builtAgainst.minorVersion();
}

WebEngineBrowserHost::WebEngineBrowserHost(std::optional<BridgePolicy> policy) : policy_(std::move(policy)) {}

WebEngineBrowserHost::~WebEngineBrowserHost() {
    // Once the application object is gone the web engine is too; the process exit releases
    // whatever a launcher that never shut down left behind.
    if (QCoreApplication::instance() == nullptr) {
        (void)profile_.release();
    }
}

int WebEngineBrowserHost::executeProcess() {
    if (!interfaceMatches(QVersionNumber::fromString(QTWEBENGINECORE_VERSION_STR),
                          QVersionNumber::fromString(QString::fromLatin1(qWebEngineVersion())))) {
        return 0;
    }
    // Pages are drawn off-screen by the software scene graph, which needs no window, no GPU and
    // no GL stack; it has to be chosen before the first page makes its Qt Quick window, and
    // with it the engine renders without GL too. Its renderers are its own helper program, so
    // this process always goes on as the launcher. The sandbox stays as the engine sets it.
    static const bool softwareChosen = [] {
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
        return true;
    }();
    (void)softwareChosen;
    return -1;
}

void WebEngineBrowserHost::initialize(const BrowserSettings& settings) {
    if (!settings_) {
        settings_ = settings;
    }
}

QWebEngineProfile* WebEngineBrowserHost::startEngine() {
    // What the engine reads from the environment as it starts was set at the process's entry
    // (engine_environment.h), before any thread started.
    if (!profile_ && settings_) {
        profile_ = std::make_unique<QWebEngineProfile>();
    }
    return profile_.get();
}

std::unique_ptr<Browser> WebEngineBrowserHost::createBrowser(const QString& url,
                                                             const BrowserGeometry& geometry,
                                                             BrowserClient& client) {
    QWebEngineProfile* profile = startEngine();
    if (profile == nullptr) {
        return nullptr;
    }
    if (!policy_) {
        policy_ = BridgePolicy::fromSettingsFile(QCoreApplication::applicationDirPath() + "/settings.json");
    }
    return std::make_unique<WebEngineBrowser>(*profile, url, geometry, client, *policy_);
}

void WebEngineBrowserHost::closeAllBrowsers() {
    if (!profile_) {
        return;
    }
    for (QWebEnginePage* page : profile_->findChildren<QWebEnginePage*>(Qt::FindDirectChildrenOnly)) {
        delete page;
    }
}

void WebEngineBrowserHost::doMessageLoopWork() {
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void WebEngineBrowserHost::shutDown() {
    closeAllBrowsers();
    profile_.reset();
}

} // namespace panelweb
