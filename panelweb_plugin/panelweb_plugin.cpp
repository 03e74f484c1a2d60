#include "panelweb_plugin/panelweb_plugin.h"

#include "panelweb_plugin/process_state.h"
#include "panelweb_plugin/webengine_browser_host.h"

#include <QCoreApplication>
#include <QDir>
#include <QLoggingCategory>
#include <chrono>
#include <thread>

namespace panelweb {

namespace {

// Silent unless enabled with QT_LOGGING_RULES: the plug-in writes no log of its own.
Q_LOGGING_CATEGORY(lcPanelWeb, "zorvan.panelweb", QtInfoMsg)

constexpr std::chrono::milliseconds kPauseAfterClosingPass(50);

} // namespace

void PanelWebPlugin::registerWithRegistrar(engine::PluginRegistrar& registrar) {
    registrar.addPlugin(std::make_unique<PanelWebPlugin>(registrar));
}

PanelWebPlugin::PanelWebPlugin(engine::PluginRegistrar& registrar) : registrar_(registrar) {
    const BrowserSettings settings{localesDirPath()};
    qCDebug(lcPanelWeb).noquote() << "locales path" << settings.localesDirPath;
    if (BrowserHost* browser = processState().browser.get()) {
        browser->initialize(settings);
    }
}

QString localesDirPath() { return QDir(QCoreApplication::applicationDirPath()).filePath("data"); }

} // namespace panelweb

int PanelWebExecuteProcess() {
    return panelweb::executeProcess(std::make_unique<panelweb::WebEngineBrowserHost>());
}

void PanelWebRegisterWithRegistrar(engine::PluginRegistrar* registrar) {
    if (registrar != nullptr) {
        panelweb::PanelWebPlugin::registerWithRegistrar(*registrar);
    }
}

void PanelWebTerminate() {
    panelweb::terminate([] { std::this_thread::sleep_for(panelweb::kPauseAfterClosingPass); });
}
