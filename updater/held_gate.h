#pragma once

#include "app/utils/logger.h"
#include "platform/common/file_descriptor.h"

#include <string>
#include <utility>
#include <vector>

namespace updater {

// The start gate (start_gate.h) as the updater's first run takes it, before the launcher that
// handed over learns that it runs: the gate that launcher took and handed on (gate_hand_over.h),
// else its own, for which whatever else than a file stands at the gate's path is moved aside
// first, once. The log opens only after the hand-over, so what the taking found waits in `notes`
// until `tell`.
struct HeldGate {
    FileDescriptor gate; // none: another updater holds it (busy), or this run goes without one
    bool busy = false;
    bool handedOn = false; // held on from the launcher that handed over, with no moment free
    std::vector<std::pair<std::string, LogLevel>> notes;

    void tell() const;
};

HeldGate takeGate(const std::string& folder);

} // namespace updater
