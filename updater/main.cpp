// The updater finishes a launcher update after the launcher has exited:
//   updater <elevated: "true"|other> <launcher pid> <update script path> <launcher path>
// It waits for the launcher, runs the update script, runs itself again through the
// elevation command when the script asks for raised rights, and restarts the launcher.
//   updater --settle <launcher path> <journal path>
// only settles a run that was stopped part-way, for a start of the launcher (start_gate.h).
// Settings (see updater_run.h): ZORVAN_UPDATER_ELEVATE_COMMAND (default /usr/bin/pkexec)
// and ZORVAN_UPDATER_PAUSE_MS (default 5000). Its log is "updater.log" in the
// application-support folder of the user it runs as.
#include "updater/updater_run.h"

int main(int argc, char** argv) { return updater::programMain(argc, argv, {}); }
