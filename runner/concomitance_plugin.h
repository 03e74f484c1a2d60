#pragma once

#include "platform/engine/plugin_registrar.h"
#include "runner/deep_link_channel.h"

// The runner's own plug-in: the deep-link channel, fed with the start argument and with the
// records that second instances hand to the main window.
class ConcomitancePlugin : public engine::Plugin {
public:
    static constexpr char kRegistrarName[] = "ConcomitancePlugin";

    static void registerWithRegistrar(engine::PluginRegistrar& registrar);

    explicit ConcomitancePlugin(engine::PluginRegistrar& registrar);
    ~ConcomitancePlugin() override;

private:
    // Never consumes the event: the window handles the record after the channel has.
    bool handleTopLevelEvent(QEvent& event);

    engine::PluginRegistrar& registrar_;
    DeepLinkChannel channel_;
    int delegateId_ = 0;
};

// The process's arguments after the program path, as UTF-8.
QList<std::string> processArgumentsUtf8();
