#include "panelweb_plugin/deferred_browser_host.h"

#include "panelweb_plugin/engine_environment.h"
#include "panelweb_plugin/webengine_module_entry.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QOpenGLContext>
#include <dlfcn.h>
#include <string>
#include <utility>

// Qt's own setter of the shared GL context, exported by Qt Gui and used the same way by the web
// engine; Qt offers no public one.
QT_BEGIN_NAMESPACE
Q_GUI_EXPORT void qt_gl_set_global_share_context(QOpenGLContext* context);
QT_END_NAMESPACE

namespace panelweb {

namespace {

// Any object of this library tells dladdr which file the library was loaded from.
const char anchor = 0;

using HostEntry = decltype(&panelweb_webengine_host);

QOpenGLContext* shareContext = nullptr;

void releaseShareContext() {
    if (QOpenGLContext::globalShareContext() == shareContext) {
        qt_gl_set_global_share_context(nullptr);
    }
    delete std::exchange(shareContext, nullptr);
}

// The web engine reads the format of the shared GL context when it starts, and warns when it
// is loaded without one, even though pages drawn in software never use it. A context that is
// never created answers that without loading a GL stack.
void provideShareContext() {
    if (QOpenGLContext::globalShareContext() == nullptr) {
        shareContext = new QOpenGLContext;
        qt_gl_set_global_share_context(shareContext);
        qAddPostRoutine(releaseShareContext);
    }
}

} // namespace

DeferredBrowserHost::DeferredBrowserHost(Loader loader) : loader_(std::move(loader)) {}

DeferredBrowserHost::~DeferredBrowserHost() = default;

// The process's entry, before any thread starts: the only safe moment to set what the engine
// reads from the environment.
int DeferredBrowserHost::executeProcess() {
    Dl_info self{};
    if (dladdr(&anchor, &self) != 0 && self.dli_fname != nullptr) {
        prepareEngineEnvironment(QFileInfo(QFile::decodeName(self.dli_fname)).absolutePath(),
                                 QFileInfo(QStringLiteral("/proc/self/exe")).canonicalPath());
    }
    return -1;
}

void DeferredBrowserHost::initialize(const BrowserSettings& settings) {
    if (!settings_) {
        settings_ = settings;
    }
}

BrowserHost* DeferredBrowserHost::load() {
    if (tried_ || !settings_) {
        return loaded_.get();
    }
    tried_ = true;
    std::unique_ptr<BrowserHost> host = loader_();
    if (host && host->executeProcess() < 0) {
        host->initialize(*settings_);
        loaded_ = std::move(host);
    } else if (host) {
        qWarning("panelweb: the web engine does not serve this plug-in; web views stay empty");
    }
    return loaded_.get();
}

std::unique_ptr<Browser> DeferredBrowserHost::createBrowser(const QString& url,
                                                            const BrowserGeometry& geometry,
                                                            BrowserClient& client) {
    BrowserHost* host = load();
    return host != nullptr ? host->createBrowser(url, geometry, client) : nullptr;
}

void DeferredBrowserHost::closeAllBrowsers() {
    if (loaded_) {
        loaded_->closeAllBrowsers();
    }
}

void DeferredBrowserHost::doMessageLoopWork() {
    if (loaded_) {
        loaded_->doMessageLoopWork();
    }
}

void DeferredBrowserHost::shutDown() {
    if (loaded_) {
        loaded_->shutDown();
    }
}

std::unique_ptr<BrowserHost> loadWebEngineModule() {
    Dl_info self{};
    if (dladdr(&anchor, &self) == 0 || self.dli_fname == nullptr) {
        return nullptr;
    }
    std::string path(self.dli_fname);
    const std::size_t slash = path.rfind('/');
    path =
        (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + PANELWEB_WEBENGINE_MODULE;
    provideShareContext();
    // Kept loaded for the life of the process: the engine's classes and threads stay behind.
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
        qWarning("panelweb: cannot load the web engine: %s", dlerror());
        return nullptr;
    }
    const auto entry = reinterpret_cast<HostEntry>(dlsym(module, "panelweb_webengine_host"));
    if (entry == nullptr) {
        qWarning("panelweb: %s has no browser library", path.c_str());
        return nullptr;
    }
    return std::unique_ptr<BrowserHost>(entry());
}

} // namespace panelweb
