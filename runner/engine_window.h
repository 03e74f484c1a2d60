#pragma once

#include "platform/engine/engine.h"
#include "runner/win32_window.h"

#include <memory>

// The main window hosting the engine: it starts the engine with the application module when
// it is created, registers the plug-ins, shows the engine's view as its only child and offers
// every one of its events to the engine's top-level delegates first. The engine is shut down
// when the window goes away, so the plug-ins are gone before the event loop ends. The window
// carries the application icon.
class EngineWindow : public Win32Window {
public:
    explicit EngineWindow(engine::EngineProject project);
    ~EngineWindow() override;

    // The running engine; none before create() and once the window has gone away.
    engine::Engine* engine() const { return engine_.get(); }

protected:
    bool messageHandler(QWidget& window, QEvent& event) override;
    bool onCreate() override;
    void onDestroy() override;

private:
    engine::EngineProject project_;
    std::unique_ptr<engine::Engine> engine_;
};

// Registers the plug-ins linked into the runner, in their fixed order.
void registerPlugins(engine::Engine& engine);
