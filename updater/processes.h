#pragma once

#include "updater/journal/install_folder.h"

#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace updater {

// Blocks until the launcher's process has ended. Returns at once when the id names no
// process, or a process that does not run the launcher's executable (the id may have been
// reused by then).
void waitForLauncher(pid_t processId, const std::string& launcherPath);

// Starts the launcher from its own folder in a session of its own, so that it outlives the
// updater, with the links as its arguments, in their order. Its process id; nothing when it cannot
// be started.
std::optional<pid_t> startLauncher(const std::string& launcherPath,
                                   const std::vector<std::string>& links = {});

// Blocks until the launcher started as `launcher` holds the user's instance (its entry claims it
// first), has ended, or a few seconds passed, while this updater still holds the gate: no other start
// takes the instance in between, and starts that waited at the gate find that launcher there and
// hand it their links after the ones it was started with.
void waitForInstance(pid_t launcher);

// Runs the command (searched in PATH when it has no slash) in the folder and waits for it.
// Its exit code, or nothing when it cannot be started or was ended by a signal.
std::optional<int> runAndWait(const std::vector<std::string>& command, const std::string& folder);

// The full path of the running executable.
std::string ownExecutablePath();

} // namespace updater
