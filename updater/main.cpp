// The updater finishes a launcher update after the launcher has exited:
//   updater <elevated: "true"|other> <launcher pid> <update script path> <launcher path>
// It waits for the launcher, runs the update script, runs itself again through the
// elevation command when the script asks for raised rights, and restarts the launcher.
// Settings (see updater_run.h): ZORVAN_UPDATER_ELEVATE_COMMAND (default /usr/bin/pkexec)
// and ZORVAN_UPDATER_PAUSE_MS (default 5000). Its log is "updater.log" in the
// application-support folder of the user it runs as.
#include "app/utils/path.h"
#include "platform/common/descriptor_limit.h"
#include "platform/common/updater_handshake.h"
#include "updater/processes.h"
#include "updater/updater_log.h"
#include "updater/updater_run.h"

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <string_view>
#include <unistd.h>

namespace {

// Tells the launcher that started this program that it runs (see updater_handshake.h), and
// gives the standard error back to where the launcher's goes. Nothing when not started so.
void announceRunning() {
    const char* value = std::getenv(updater_handshake::kStandardErrorVariable);
    if (value == nullptr) {
        return;
    }
    const std::string_view text(value);
    int descriptor = -1;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), descriptor);
    // Not handed on: neither the elevated re-run nor the launcher started again is asked.
    ::unsetenv(updater_handshake::kStandardErrorVariable);
    const size_t length = std::strlen(updater_handshake::kRunningLine);
    if (::write(STDERR_FILENO, updater_handshake::kRunningLine, length) != static_cast<ssize_t>(length)) {
        return;
    }
    const bool named = error == std::errc() && end == text.data() + text.size() && descriptor > STDERR_FILENO;
    if (named && ::dup2(descriptor, STDERR_FILENO) == STDERR_FILENO) {
        ::close(descriptor);
        return;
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

int main(int argc, char** argv) {
    // Started by the launcher, which raised its own descriptor limit: the updater, and the
    // launcher it starts again, run under the limit the launcher was started with.
    descriptor_limit::takeBackStartLimit();
    announceRunning();
    openLog();
    try {
        updater::Settings settings = updater::Settings::fromEnvironment();
        settings.ownPath = updater::ownExecutablePath();
        return updater::run(std::vector<std::string>(argv + 1, argv + argc), settings);
    } catch (const std::exception& error) {
        updater_log::write(std::string("The updater stopped: ") + error.what(), LogLevel::severe);
        return 1;
    }
}
