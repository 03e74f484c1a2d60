#pragma once

#include "platform/engine/plugin_registrar.h"

#include <QtGlobal>

#if defined(PANELWEB_PLUGIN_LIBRARY)
#define PANELWEB_EXPORT Q_DECL_EXPORT
#else
#define PANELWEB_EXPORT Q_DECL_IMPORT
#endif

namespace panelweb {

// The web-view plug-in object, owned by its registrar. Making it starts the browser library
// in the launcher's process; destroying it releases nothing else, since pages and the
// library outlive the engine until the runner terminates the plug-in.
class PANELWEB_EXPORT PanelWebPlugin : public engine::Plugin {
public:
    static void registerWithRegistrar(engine::PluginRegistrar& registrar);

    explicit PanelWebPlugin(engine::PluginRegistrar& registrar);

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
