#include "updater/before_loading.h"

#include "platform/common/support_folder.h"
#include "updater/gate_wait.h"
#include "updater/settle_for_start.h"
#include "updater/start_gate.h"
#include "updater/start_instance.h"
#include "updater/start_turn.h"

#include <cstdlib>
#include <string>
#include <unistd.h>

namespace before_loading {

Start run(const char* launcherPath, bool (*quitRequested)()) {
    const std::string support = support_folder::path();
    // The launcher the updater starts again waits for no gate its parent holds.
    const char* passed = std::getenv(start_gate::kPassedVariable);
    const bool startedByUpdater = passed != nullptr && std::atol(passed) == ::getppid();
    ::unsetenv(start_gate::kPassedVariable);
    const long deadline = start_gate::nowMs() + start_gate::waitLimitMs();
    gate_wait::Waiter waiter;
    // Its place in the user's queue, from its very beginning, keeps the order in which the links
    // came; the launcher the updater starts again comes before them all.
    if (!startedByUpdater) {
        start_turn::take(waiter.place);
    }
    bool goneOn = startedByUpdater || support.empty();
    bool updaterHung = false;
    for (;;) {
        if (!goneOn) {
            const gate_wait::Outcome waited =
                gate_wait::await(support.c_str(), waiter, deadline, quitRequested);
            if (waited == gate_wait::Outcome::quit) {
                return Start::quit;
            }
            // Beside an updater that does not end, the gate no longer holds this start back; past
            // the starts before it, it goes on without its turn but still never beside a hand-over.
            updaterHung = waited == gate_wait::Outcome::waitedOut;
            goneOn = updaterHung;
        }
        if (quitRequested != nullptr && quitRequested()) {
            return Start::quit;
        }
        switch (settle_for_start::run(launcherPath, support, deadline, updaterHung, quitRequested)) {
        case settle_for_start::Outcome::load: break;
        case settle_for_start::Outcome::quit: return Start::quit;
        case settle_for_start::Outcome::refuse: return Start::refuse;
        }
        int held = -1;
        const start_instance::Claim claim = start_instance::claim(goneOn ? nullptr : support.c_str(), held);
        // A launcher began to hand an update over since this start's look: it waits for that one.
        if (claim == start_instance::Claim::gateHeld) {
            continue;
        }
        start_instance::handOn(claim, held);
        start_turn::handOn(waiter.place);
        if (waiter.gate >= 0) {
            ::close(waiter.gate);
        }
        return Start::load;
    }
}

} // namespace before_loading
