#pragma once

#include "platform/engine/engine_export.h"

#include <QStringList>

namespace engine {

class AssetBundle;
class BinaryMessenger;
class Engine;
class EngineView;
class WindowFrame;

// What the engine hands the application module at its entry point. Valid as long as the
// engine lives.
class ZORVAN_ENGINE_EXPORT AppContext {
public:
    AppContext(Engine& engine, BinaryMessenger& messenger, WindowFrame& windowFrame,
               const AssetBundle& assets, EngineView& view, QStringList arguments)
        : engine_(engine), messenger_(messenger), windowFrame_(windowFrame), assets_(assets), view_(view),
          arguments_(std::move(arguments)) {}

    AppContext(const AppContext&) = delete;
    AppContext& operator=(const AppContext&) = delete;

    Engine& engine() const { return engine_; }
    // The application's end of the messenger: its calls reach the runner and the plug-ins.
    BinaryMessenger& messenger() const { return messenger_; }
    WindowFrame& windowFrame() const { return windowFrame_; }
    const AssetBundle& assets() const { return assets_; }
    // Where the application installs its root widget (EngineView::setRootWidget).
    EngineView& view() const { return view_; }
    // The entry-point arguments of the engine project.
    const QStringList& arguments() const { return arguments_; }

private:
    Engine& engine_;
    BinaryMessenger& messenger_;
    WindowFrame& windowFrame_;
    const AssetBundle& assets_;
    EngineView& view_;
    QStringList arguments_;
};

// The one function the application module exports; the engine calls it once, on the main
// thread, right after loading the module:
//   extern "C" void zorvan_app_main(engine::AppContext* context);
inline constexpr char kAppEntryPointName[] = "zorvan_app_main";
using AppEntryPoint = void (*)(AppContext* context);

} // namespace engine

extern "C" ZORVAN_ENGINE_EXPORT void zorvan_app_main(engine::AppContext* context);
