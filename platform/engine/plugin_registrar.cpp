/*
 * Owns the plug-in objects added to it and forwards requests for the messenger, textures, view and
 * event delegates to the engine, which is held by reference and must exist while those calls are
 * made.
 */
#include "platform/engine/plugin_registrar.h"

#include "platform/engine/engine.h"

namespace engine {

PluginRegistrar::PluginRegistrar(Engine& engine, std::string name)
    : engine_(engine), name_(std::move(name)) {}

PluginRegistrar::~PluginRegistrar() {
    // Last added, first destroyed: a plug-in may rely on one added before it.
    while (!plugins_.empty()) {
        plugins_.pop_back();
    }
}

BinaryMessenger& PluginRegistrar::messenger() const { return engine_.messenger(); }

TextureRegistrar& PluginRegistrar::textureRegistrar() const { return engine_.textureRegistrar(); }

EngineView* PluginRegistrar::view() const { return engine_.view(); }

void PluginRegistrar::addPlugin(std::unique_ptr<Plugin> plugin) {
    // A null pointer is dropped, so plugins_ holds real objects only.
    if (plugin) {
        plugins_.push_back(std::move(plugin));
    }
}

int PluginRegistrar::registerTopLevelEventDelegate(TopLevelEventDelegate delegate) {
    return engine_.registerTopLevelEventDelegate(std::move(delegate));
}

void PluginRegistrar::unregisterTopLevelEventDelegate(int id) { engine_.unregisterTopLevelEventDelegate(id); }

} // namespace engine
