#include "updater/held_gate.h"

#include "updater/gate_hand_over.h"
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

constexpr char kAsideSuffix[] = ".not-a-file";

// Moves the entry aside to `aside`, in place of what an earlier run moved there.
bool moveAside(const std::string& path, const std::string& aside) {
    if (::rename(path.c_str(), aside.c_str()) == 0) {
        return true;
    }
    // A folder and a file do not replace each other, nor a folder one that holds something.
    struct stat earlier {};
    if (::lstat(aside.c_str(), &earlier) != 0 ||
        (S_ISDIR(earlier.st_mode) ? ::rmdir(aside.c_str()) : ::unlink(aside.c_str())) != 0) {
        return false;
    }
    return ::rename(path.c_str(), aside.c_str()) == 0;
}

// Takes the gate for this run itself; false when it holds none.
bool takeOwn(const std::string& folder, const std::string& path, HeldGate& taken) {
    const std::string gate = "The start gate " + updater_log::outside(path);
    const std::string without =
        "; this update runs without a gate, so starts of the launcher do not wait for it";
    struct stat status {};
    if (::lstat(path.c_str(), &status) == 0 && !S_ISREG(status.st_mode)) {
        // Neither a start nor an updater can hold it: it is no gate.
        const std::string kind = start_gate::kindOf(status.st_mode);
        const std::string aside = path + kAsideSuffix;
        if (!moveAside(path, aside)) {
            const std::string error = std::strerror(errno);
            taken.notes.emplace_back(gate + " is no regular file but " + kind +
                                         " and cannot be moved aside: " + error + without,
                                     LogLevel::error);
            return false;
        }
        taken.notes.emplace_back(gate + " is no regular file but " + kind + "; it is moved aside to " +
                                     updater_log::outside(aside),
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
                                     " cannot be written: starts of the launcher wait at it for this update, "
                                     "but cannot note there the order in which their links came",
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
