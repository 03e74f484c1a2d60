#pragma once

#include "platform/engine/method_channel.h"
#include "platform/engine/plugin_registrar.h"

#include <QtGlobal>

#if defined(PANELWEB_PLUGIN_LIBRARY)
#define PANELWEB_EXPORT Q_DECL_EXPORT
#else
#define PANELWEB_EXPORT Q_DECL_IMPORT
#endif

namespace panelweb {

// The web-view plug-in object, owned by its registrar. It serves the control channel
// "zorvan/chromium", on which the application makes, steers and destroys views. Destroying it
// leaves the views and the browser library to the runner's terminate call, but cuts them off
// from the engine that is going away.
class PANELWEB_EXPORT PanelWebPlugin : public engine::Plugin {
public:
    static constexpr char kChannelName[] = "zorvan/chromium";

    static void registerWithRegistrar(engine::PluginRegistrar& registrar);

    explicit PanelWebPlugin(engine::PluginRegistrar& registrar);
    ~PanelWebPlugin() override;

    void handleMethodCall(const engine::MethodCall& call, std::unique_ptr<engine::MethodResult> result);

private:
    engine::PluginRegistrar& registrar_;
};

// The folder beside the running program where the browser library's translations ship.
PANELWEB_EXPORT QString localesDirPath();

} // namespace panelweb

extern "C" {

// The first call of every process the runner's program becomes: -1 in the launcher, which
// goes on; otherwise the exit code to end the process with at once.
PANELWEB_EXPORT int PanelWebExecuteProcess();

// Makes the plug-in in the launcher's process and hands it to the registrar.
PANELWEB_EXPORT void PanelWebRegisterWithRegistrar(engine::PluginRegistrar* registrar);

// After the runner's event loop has ended: closes the remaining web views and shuts the
// browser library down.
PANELWEB_EXPORT void PanelWebTerminate();
}
