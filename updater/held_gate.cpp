#include "updater/held_gate.h"

#include "updater/gate_hand_over.h"
#include "updater/gate_hold.h"
#include "updater/journal/updater_log.h"
#include "updater/start_gate.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace updater {

namespace {

// Takes the gate for this run itself; false when it holds none.
bool takeOwn(const std::string& folder, const std::string& path, HeldGate& taken) {
    const std::string gate = "The start gate " + updater_log::outside(path);
    const std::string without =
        "; this update runs without a gate, so starts of the launcher do not wait for it";
    mode_t found = 0;
    const start_gate::Mend mended = start_gate::mend(folder.c_str(), found);
    if (mended == start_gate::Mend::stuck) {
        const std::string error = std::strerror(errno);
        taken.notes.emplace_back(gate + " is no regular file but " + start_gate::kindOf(found) +
                                     " and cannot be moved aside: " + error + without,
                                 LogLevel::error);
        return false;
    }
    if (mended == start_gate::Mend::movedAside) {
        taken.notes.emplace_back(gate + " is no regular file but " + start_gate::kindOf(found) +
                                     "; it is moved aside to " +
                                     updater_log::outside(folder + "/" + start_gate::kAsideFileName),
                                 LogLevel::warning);
    }
    const int held = start_gate::hold(folder.c_str());
    const int error = errno;
    taken.gate.reset(held);
    if (!taken.gate.isValid()) {
        taken.busy = error == EWOULDBLOCK;
        if (!taken.busy) {
            taken.notes.emplace_back(gate + " cannot be taken: " + std::strerror(error) + without,
                                     LogLevel::error);
        }
        return false;
    }
    return true;
}

} // namespace

HeldGate takeGate(const std::string& folder) {
    HeldGate taken;
    const std::string path = folder + "/" + start_gate::kFileName;
    // Handed on, it is the regular file at the gate's path as hold opened it: nothing to mend.
    taken.gate.reset(start_gate::adoptHandedOn(folder.c_str()));
    taken.handedOn = taken.gate.isValid();
    if (!taken.handedOn && !takeOwn(folder, path, taken)) {
        return taken;
    }
    if ((::fcntl(taken.gate.get(), F_GETFL) & O_ACCMODE) == O_RDONLY) {
        taken.notes.emplace_back("The start gate " + updater_log::outside(path) +
                                     " cannot be written: it is held for reading, at which starts of the "
                                     "launcher wait for this update all the same",
                                 LogLevel::warning);
    }
    return taken;
}

void HeldGate::tell() const {
    for (const auto& [line, level] : notes) {
        updater_log::write(line, level);
    }
}

} // namespace updater
