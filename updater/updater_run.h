#pragma once

#include "updater/update_script.h"

#include <chrono>
#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace updater {

// How the updater behaves beyond its arguments. Read from the environment:
//   ZORVAN_UPDATER_ELEVATE_COMMAND  the program that re-runs the updater with raised rights;
//                                   it is given the updater's own path followed by the four
//                                   arguments of the re-run (default /usr/bin/pkexec).
//   ZORVAN_UPDATER_PAUSE_MS         the pause before anything else, in milliseconds, so that
//                                   the launcher can finish exiting (default 5000).
//   ZORVAN_UPDATER_SCRIPT_TIME_MS   how long the update script may run (default 600000).
//   ZORVAN_UPDATER_SCRIPT_MEMORY_MB how much memory the update script may hold (default 256).
//   ZORVAN_UPDATER_LINK             the deep link the launcher held, for the launcher started
//                                   again (see updater_handshake.h).
//   ZORVAN_UPDATER_LINKS_FD         the pipe on which the launcher hands on every link it held or
//                                   received, in their order (see updater_handshake.h).
struct Settings {
    std::chrono::milliseconds pause{5000};
    ScriptLimits scriptLimits;
    std::string elevateCommand = "/usr/bin/pkexec";
    std::string ownPath;             // the updater's executable, run again when rights must be raised
    std::string launcherLink;        // the launcher's held link (updater_handshake::kLinkVariable)
    int launcherLinks = -1;          // the pipe of the launcher's links (updater_handshake::kLinksVariable)
    std::function<void()> afterStep; // called after each step of the run is noted (tests stop it there)

    static Settings fromEnvironment();
};

// The launcher's process id: the leading decimal digits of the text. No digits, or a number
// that no process can have, give 0.
pid_t parseProcessId(const std::string& text);

// One updater run on the arguments that follow the program name: the elevated marker
// ("true" for the elevated re-run), the launcher's process id, the update script's path and
// the launcher's executable path. The script's steps are applied all or nothing (script_pass.h),
// recorded in the journal beside the script. Returns the exit code:
//   0  the run completed (a first run has restarted the launcher);
//   1  wrong number of arguments, a missing or unreadable script, a script that did not run to
//      its end or whose steps could not be put in place (undone), an elevated re-run that still
//      needs rights, an elevated re-run that could not be started or failed, or a launcher that
//      could not be restarted.
// A first run restarts the launcher even when the elevated re-run failed, so the user is
// never left without it.
int run(const std::vector<std::string>& arguments, const Settings& settings);

// Whether the text may be handed to the launcher as its link: "zorvan://vesprin/" followed by
// letters, digits, '-', '_' and '/', at most 512 bytes in all.
bool isHandedOverLink(const std::string& text);

// The program: tells the launcher that started it that it runs, opens its log, reads its settings
// (then adjusted by `adjust`, when given) and runs. Returns the exit code.
int programMain(int argc, char** argv, const std::function<void(Settings&)>& adjust);

} // namespace updater
