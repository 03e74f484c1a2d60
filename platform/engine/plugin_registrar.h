#pragma once

#include "platform/engine/engine_export.h"

#include <QWidget>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QEvent;

namespace engine {

class BinaryMessenger;
class Engine;
class EngineView;
class TextureRegistrar;

// A plug-in object; the registrar it is added to owns it and destroys it when the engine
// shuts down.
class ZORVAN_ENGINE_EXPORT Plugin {
public:
    virtual ~Plugin() = default;
};

// Offered each event of the main window before the window handles it; returning true
// consumes the event, so neither later delegates nor the window see it.
using TopLevelEventDelegate = std::function<bool(QWidget& window, QEvent& event)>;

// What the engine gives one plug-in, by name: the platform end of the messenger, the texture
// registrar, the engine's view and the top-level event delegates.
class ZORVAN_ENGINE_EXPORT PluginRegistrar {
public:
    PluginRegistrar(const PluginRegistrar&) = delete;
    PluginRegistrar& operator=(const PluginRegistrar&) = delete;
    ~PluginRegistrar();

    const std::string& name() const { return name_; }
    BinaryMessenger& messenger() const;
    TextureRegistrar& textureRegistrar() const;
    // The view, or none once the runner's window has deleted it.
    EngineView* view() const;

    void addPlugin(std::unique_ptr<Plugin> plugin);

    // Returns the id to unregister the delegate with.
    int registerTopLevelEventDelegate(TopLevelEventDelegate delegate);
    void unregisterTopLevelEventDelegate(int id);

private:
    friend class Engine;
    PluginRegistrar(Engine& engine, std::string name);

    Engine& engine_;
    std::string name_;
    std::vector<std::unique_ptr<Plugin>> plugins_;
};

} // namespace engine
