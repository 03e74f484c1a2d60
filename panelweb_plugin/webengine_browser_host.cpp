#include "panelweb_plugin/webengine_browser_host.h"

#include "panelweb_plugin/webengine_browser.h"
#include "panelweb_plugin/webengine_helper.h"
#include "platform/common/descriptor_limit.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QQuickWindow>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QtWebEngineCore/qtwebenginecoreglobal.h>
#include <QtWebEngineCore/qtwebenginecoreversion.h>
#include <dlfcn.h>

namespace panelweb {

namespace {

// Pointing the engine at a folder without its translations would leave it without any, so a
// folder is taken only when it holds them.
void useLocalesFolderIfFilled(const QString& folder) {
    if (!folder.isEmpty() && !QDir(folder).entryList({"*.pak"}, QDir::Files).isEmpty()) {
        qputenv("QTWEBENGINE_LOCALES_PATH", QFile::encodeName(folder));
    }
}

// Pages are drawn in software, yet the engine asks the X11 platform for its GL integration as
// it starts, which loads a whole GL stack (tens of megabytes) that is never used. The platform
// reads this variable once, at the first such question. It is set only while the engine
// starts, so that programs the launcher starts later do not inherit it; a value the user chose
// stays.
class WithoutX11Gl {
public:
    WithoutX11Gl() : chosen_(!qEnvironmentVariableIsSet(kVariable)) {
        if (chosen_) {
            qputenv(kVariable, "none");
        }
    }
    ~WithoutX11Gl() {
        if (chosen_) {
            qunsetenv(kVariable);
        }
    }
    WithoutX11Gl(const WithoutX11Gl&) = delete;
    WithoutX11Gl& operator=(const WithoutX11Gl&) = delete;

private:
    static constexpr char kVariable[] = "QT_XCB_GL_INTEGRATION";
    bool chosen_;
};

// Any object of this module tells dladdr which file the module was loaded from.
const char anchor = 0;

// The engine's own helper where Qt looks for it: among Qt's programs, else beside the program.
QString qtWebEngineProcess() {
    const QString installed =
        QLibraryInfo::path(QLibraryInfo::LibraryExecutablesPath) + "/QtWebEngineProcess";
    return QFileInfo::exists(installed) ? installed
                                        : QCoreApplication::applicationDirPath() + "/QtWebEngineProcess";
}

// The launcher raised its descriptor limit for itself; the engine's helper processes start with
// the one it was started with, through webengine_helper beside this module. The engine reads its
// helper's path once, as it starts; the user's own choice of helper is the one started, and is
// back in place afterwards.
class HelperStartUnderStartLimit {
public:
    HelperStartUnderStartLimit() {
        Dl_info self{};
        if (!qEnvironmentVariableIsSet(descriptor_limit::kStartSoftLimitVariable) ||
            dladdr(&anchor, &self) == 0 || self.dli_fname == nullptr) {
            return;
        }
        const QString starter =
            QFileInfo(QFile::decodeName(self.dli_fname)).absolutePath() + "/" + kWebEngineHelperName;
        if (!QFileInfo(starter).isExecutable()) {
            return;
        }
        chosen_ = qgetenv(kVariable);
        const QByteArray helper = chosen_.isEmpty() ? QFile::encodeName(qtWebEngineProcess()) : chosen_;
        qputenv(kWebEngineProcessVariable, helper);
        qputenv(kVariable, QFile::encodeName(starter));
        active_ = true;
    }
    ~HelperStartUnderStartLimit() {
        if (!active_) {
            return;
        }
        if (chosen_.isEmpty()) {
            qunsetenv(kVariable);
        } else {
            qputenv(kVariable, chosen_);
        }
    }
    HelperStartUnderStartLimit(const HelperStartUnderStartLimit&) = delete;
    HelperStartUnderStartLimit& operator=(const HelperStartUnderStartLimit&) = delete;

private:
    static constexpr char kVariable[] = "QTWEBENGINEPROCESS_PATH";
    bool active_ = false;
    QByteArray chosen_;
};

} // namespace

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
    if (!profile_ && settings_) {
        useLocalesFolderIfFilled(settings_->localesDirPath);
        const WithoutX11Gl withoutGl;
        const HelperStartUnderStartLimit helperStart;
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
