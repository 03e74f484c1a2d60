#pragma once

#include "app/utils/uvk/bridge_method.h"
#include "platform/engine/binary_messenger.h"

#include <QString>

namespace bridge_test {

// Starts the process's bridge once, with the given methods, on a messenger that lives for the
// process; the folders are initialised first.
engine::MessageBus& startBridge(uvk::BridgeMethods methods);

QString pipePath(int32_t pipe);

// Runs the event loop until the condition holds or 20 seconds pass.
bool waitUntil(const std::function<bool()>& condition);

// Everything the log holds so far.
QString logText();

} // namespace bridge_test
