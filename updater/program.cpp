#include "app/utils/path.h"
#include "platform/common/descriptor_limit.h"
#include "platform/common/file_descriptor.h"
#include "platform/common/updater_handshake.h"
#include "updater/gate_hand_over.h"
#include "updater/held_gate.h"
#include "updater/journal/updater_log.h"
#include "updater/processes.h"
#include "updater/start_gate.h"
#include "updater/start_settle.h"
#include "updater/updater_run.h"

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <unistd.h>

namespace updater {

namespace {

// Tells the launcher that started this program that it runs (see updater_handshake.h), and
// gives the standard error back to where the launcher's goes. Nothing when not started so.
void announceRunning(bool holdsHandedGate) {
    const char* value = std::getenv(updater_handshake::kStandardErrorVariable);
    if (value == nullptr) {
        return;
    }
    const std::string_view text(value);
    int descriptor = -1;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), descriptor);
    // Not handed on: neither the elevated re-run nor the launcher started again is asked.
    ::unsetenv(updater_handshake::kStandardErrorVariable);
    const bool named = error == std::errc() && end == text.data() + text.size() && descriptor > STDERR_FILENO;
    // One write, so the launcher reads both lines or neither.
    const std::string lines =
        std::string(holdsHandedGate ? start_gate::kHeldLine : "") + updater_handshake::kRunningLine;
    // Whether or not the line arrives, the named descriptor ends up as the standard error or
    // closed: nothing this program starts may inherit it.
    const bool told =
        ::write(STDERR_FILENO, lines.data(), lines.size()) == static_cast<ssize_t>(lines.size());
    if (named && told && ::dup2(descriptor, STDERR_FILENO) == STDERR_FILENO) {
        ::close(descriptor);
        return;
    }
    if (named) {
        ::close(descriptor);
    }
    // Never left on the pipe, which nobody reads once the launcher has gone.
    const int nowhere = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (nowhere >= 0) {
        ::dup2(nowhere, STDERR_FILENO);
        ::close(nowhere);
    }
}

void openLog() {
    try {
        path::initialize();
        updater_log::openIn(path::applicationSupportDirectory().toStdString());
    } catch (const std::exception& error) {
        updater_log::write(std::string("No updater log file, writing to standard error: ") + error.what(),
                           LogLevel::warning);
    }
}

} // namespace

int programMain(int argc, char** argv, const std::function<void(Settings&)>& adjust) {
    // Started by the launcher, which raised its own descriptor limit: the updater, and the
    // launcher it starts again, run under the limit the launcher was started with.
    descriptor_limit::takeBackStartLimit();
    if (argc == 4 && std::strcmp(argv[1], start_gate::kSettleArgument) == 0) {
        openLog();
        return start_settle::settle(argv[2], argv[3]);
    }
    // A first run holds the gate from before the launcher that handed over learns that it runs
    // until the launcher it starts again holds the instance: no start runs a launcher beside it.
    // The launcher that handed over may have taken the gate itself and handed it on: then it is
    // held on, with no moment free. An updater not so started takes it.
    const bool firstRun = argc == 5 && std::strcmp(argv[1], "true") != 0;
    const HeldGate gate = firstRun ? takeGate(folderOf(argv[3])) : HeldGate();
    // Nothing this run starts inherits the name of a gate handed on.
    ::unsetenv(start_gate::kHandedOnVariable);
    announceRunning(gate.handedOn);
    openLog();
    gate.tell();
    if (gate.busy) {
        // The one at work starts the launcher again.
        updater_log::write("Another updater is at work on the install folder; this one changes nothing",
                           LogLevel::error);
        return 1;
    }
    try {
        Settings settings = Settings::fromEnvironment();
        // For the launcher started again only: neither the elevated re-run nor anything else.
        ::unsetenv(updater_handshake::kLinkVariable);
        ::unsetenv(updater_handshake::kLinksVariable);
        settings.ownPath = ownExecutablePath();
        if (adjust) {
            adjust(settings);
        }
        return run(std::vector<std::string>(argv + 1, argv + argc), settings);
    } catch (const std::exception& error) {
        updater_log::write(std::string("The updater stopped: ") + error.what(), LogLevel::severe);
        return 1;
    }
}

} // namespace updater
