#pragma once

#include "platform/engine/app_context.h"
#include "platform/engine/asset_bundle.h"
#include "platform/engine/binary_messenger.h"
#include "platform/engine/engine_export.h"
#include "platform/engine/engine_view.h"
#include "platform/engine/plugin_registrar.h"
#include "platform/engine/texture_registrar.h"
#include "platform/engine/window_frame.h"

#include <QLibrary>
#include <QObject>
#include <QPointer>
#include <QSize>
#include <QStringList>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace engine {

// What the runner hands the engine. Relative paths are taken from the running program's
// folder, never from the working directory.
struct ZORVAN_ENGINE_EXPORT EngineProject {
    QString assetsPath;
    QString applicationModulePath;
    QStringList entrypointArguments;
};

// The engine of one project: its view, messenger, plug-in registrars, textures, top-level
// event delegates, assets and window frame. Created by the runner on the main thread; when it
// is destroyed the plug-ins are destroyed, the view is deleted and every call still waiting
// on the messenger completes as abandoned.
class ZORVAN_ENGINE_EXPORT Engine : public QObject {
    Q_OBJECT
public:
    // Builds the engine with a view of the given size, loads the fonts of the assets' "fonts"
    // folder, loads the application module and calls its entry point. None (with the reason
    // in error) when the module or its entry point cannot be loaded. The module stays loaded
    // for the life of the process. `meanwhile`, when given, runs on this thread while the
    // module and its libraries load, before the entry point.
    static std::unique_ptr<Engine> create(const EngineProject& project, QSize viewSize,
                                          QString* error = nullptr,
                                          const std::function<void()>& meanwhile = {});

    ~Engine() override;

    // The view; none once the runner's window has deleted it.
    EngineView* view() const { return view_; }
    // The platform end of the messenger (the application has the other end).
    BinaryMessenger& messenger() { return bus_->platform(); }
    TextureRegistrar& textureRegistrar() { return *textureRegistrar_; }
    const AssetBundle& assets() const { return assets_; }
    WindowFrame& windowFrame() { return *windowFrame_; }
    const EngineProject& project() const { return project_; }

    // The registrar of the named plug-in, made on first request; the same one afterwards.
    PluginRegistrar& registrarForPlugin(const std::string& name);

    // Offers one event of the main window to the top-level event delegates in the order they
    // were registered; true when one consumed it. The runner's window calls this first.
    bool handleTopLevelEvent(QEvent& event);

    // The system fonts changed: every widget of the view lays out and draws its text again.
    void reloadSystemFonts();

private:
    friend class PluginRegistrar;

    Engine(const EngineProject& project, QSize viewSize);
    bool startApplication(QString* error);
    void drawFirstFrame();
    int registerTopLevelEventDelegate(TopLevelEventDelegate delegate);
    void unregisterTopLevelEventDelegate(int id);

    EngineProject project_;
    std::unique_ptr<MessageBus> bus_;
    std::unique_ptr<TextureRegistrar> textureRegistrar_;
    AssetBundle assets_;
    QPointer<EngineView> view_;
    std::unique_ptr<WindowFrame> windowFrame_;
    std::unique_ptr<AppContext> appContext_;
    std::vector<std::unique_ptr<PluginRegistrar>> registrars_;
    std::vector<std::pair<int, TopLevelEventDelegate>> delegates_;
    int nextDelegateId_ = 1;
    QLibrary applicationModule_;
};

} // namespace engine
