#pragma once

#include "app/utils/uvk/bridge_method.h"
#include "platform/engine/binary_messenger.h"
#include "tests/support/wait_until.h"

#include <QString>

namespace bridge_test {

// Starts the process's bridge once, with the given methods, on a messenger that lives for the
// process; the folders are initialised first.
engine::MessageBus& startBridge(uvk::BridgeMethods methods);

QString pipePath(int32_t pipe);

// Everything the log holds so far.
QString logText();

} // namespace bridge_test
