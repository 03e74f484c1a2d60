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

// Where the log ends now, in bytes.
qint64 logEnd();

// What the log holds from that place on.
QString logFrom(qint64 offset);

// Everything the log holds so far.
inline QString logText() { return logFrom(0); }

} // namespace bridge_test
