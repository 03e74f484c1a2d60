/*
 * Carries records from the window's events to the deep-link channel: each copy-data event seen by
 * the delegate goes to deliver(), and a refusal is marked on the event itself, where its sender
 * can read it.
 */
#include "runner/concomitance_plugin.h"

#include "runner/copy_data_event.h"

#include <QCoreApplication>

void ConcomitancePlugin::registerWithRegistrar(engine::PluginRegistrar& registrar) {
    registrar.addPlugin(std::make_unique<ConcomitancePlugin>(registrar));
}

ConcomitancePlugin::ConcomitancePlugin(engine::PluginRegistrar& registrar)
    : registrar_(registrar), channel_(registrar.messenger(), processArgumentsUtf8) {
    // The delegate captures this, so the destructor has to unregister it by this id.
    delegateId_ = registrar_.registerTopLevelEventDelegate(
        [this](QWidget&, QEvent& event) { return handleTopLevelEvent(event); });
}

ConcomitancePlugin::~ConcomitancePlugin() { registrar_.unregisterTopLevelEventDelegate(delegateId_); }

bool ConcomitancePlugin::handleTopLevelEvent(QEvent& event) {
    if (event.type() == CopyDataEvent::eventType()) {
        auto& handedOver = static_cast<CopyDataEvent&>(event);
        if (!channel_.deliver(handedOver.record())) {
            handedOver.refuse();
        }
    }
    return false;
}

QList<std::string> processArgumentsUtf8() {
    return copy_data::commandLineArgumentsUtf8(QCoreApplication::arguments());
}
