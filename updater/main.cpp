// The updater finishes a launcher update after the launcher has exited:
//   updater <elevated: "true"|other> <launcher pid> <update script path> <launcher path>
// It waits for the launcher, runs the update script, runs itself again through the
// elevation command when the script asks for raised rights, and restarts the launcher.
// Settings (see updater_run.h): ZORVAN_UPDATER_ELEVATE_COMMAND (default /usr/bin/pkexec)
// and ZORVAN_UPDATER_PAUSE_MS (default 5000). Its log is "updater.log" in the
// application-support folder of the user it runs as.
#include "app/utils/path.h"
#include "updater/processes.h"
#include "updater/updater_log.h"
#include "updater/updater_run.h"

#include <exception>

namespace {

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
