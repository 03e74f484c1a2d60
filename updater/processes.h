#pragma once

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
// updater, with the link as its argument when one is given; false when it cannot be started.
bool startLauncher(const std::string& launcherPath, const std::string& link = {});

// Runs the command (searched in PATH when it has no slash) in the folder and waits for it.
// Its exit code, or nothing when it cannot be started or was ended by a signal.
std::optional<int> runAndWait(const std::vector<std::string>& command, const std::string& folder);

// The full path of the running executable.
std::string ownExecutablePath();

// The absolute folder that holds the file.
std::string folderOf(const std::string& filePath);

} // namespace updater
