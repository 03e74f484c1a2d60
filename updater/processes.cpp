/*
 * Waits for, starts and runs the processes an update deals with, through Linux process
 * descriptors, /proc and posix_spawn. waitForLauncher holds back until a given process has ended,
 * provided it runs the launcher's executable. startLauncher returns the id of a child it does not
 * wait for; waitForInstance takes such an id and watches until that launcher holds its instance
 * lock, ends or runs out of time. runAndWait, by contrast, blocks until its command is over and
 * returns the exit code.
 */
#include "updater/processes.h"

#include "platform/common/file_descriptor.h"
#include "platform/common/spawn_setup.h"
#include "updater/journal/updater_log.h"
#include "updater/start_gate.h"
#include "updater/start_instance.h"

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <filesystem>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// Handed to both spawns, so the children get the updater's own environment.
extern char** environ;

namespace updater {

namespace {

constexpr std::chrono::seconds kInstanceWait{15};

// Debian 12's C library declares pidfd_open without C linkage, so the call is made directly.
int openProcess(pid_t processId) {
    // An id of 0 or below gives -1 like a process that is gone, so the caller needs just one
    // validity check.
    return processId > 0 ? static_cast<int>(::syscall(SYS_pidfd_open, processId, 0)) : -1;
}

// Compares device and inode rather than path text, so the same file reached through another name
// or a link still matches. If either file cannot be looked at, the answer is false.
bool runsExecutable(pid_t processId, const std::string& executable) {
    struct stat running {};
    struct stat expected {};
    const std::string link = "/proc/" + std::to_string(processId) + "/exe";
    return ::stat(link.c_str(), &running) == 0 && ::stat(executable.c_str(), &expected) == 0 &&
           running.st_dev == expected.st_dev && running.st_ino == expected.st_ino;
}

// Waits for the process behind the descriptor; a timeout of -1 waits without limit.
bool hasEnded(const FileDescriptor& process, int timeoutMs) {
    // A process descriptor becomes readable when its process ends, so poll returns 0 only when the
    // timeout passes first. A poll error other than EINTR also counts as ended. A retry starts the
    // timeout afresh, which makes no difference for the two values used here, 0 and -1.
    pollfd entry{process.get(), POLLIN, 0};
    for (;;) {
        const int ready = ::poll(&entry, 1, timeoutMs);
        if (ready >= 0 || errno != EINTR) {
            return ready != 0;
        }
    }
}

} // namespace

void waitForLauncher(pid_t processId, const std::string& launcherPath) {
    const std::string name = "process " + std::to_string(processId);
    const FileDescriptor process(openProcess(processId));
    if (!process.isValid()) {
        updater_log::write("The launcher's " + name + " is not running");
        return;
    }
    // Checked while the descriptor pins the process: if it is still alive afterwards, the
    // executable seen belonged to it and not to a later process with the same id.
    const bool isLauncher = runsExecutable(processId, launcherPath);
    // Comes before isLauncher is used, because for a process that has ended the comparison may
    // have failed or have seen another process under the same id.
    if (hasEnded(process, 0)) {
        updater_log::write("The launcher's " + name + " has already ended");
        return;
    }
    if (!isLauncher) {
        updater_log::write("Not waiting for " + name + ": it does not run " +
                               updater_log::outside(launcherPath),
                           LogLevel::warning);
        return;
    }
    updater_log::write("Waiting for the launcher's " + name + " to end");
    // No time limit applies: the caller goes on only once the launcher has let go.
    hasEnded(process, -1);
    updater_log::write("The launcher's " + name + " has ended");
}

std::optional<pid_t> startLauncher(const std::string& launcherPath, const std::vector<std::string>& links) {
    // The launcher gets a session of its own, so it is not tied to the updater's terminal or
    // session, and starts in the folder of its executable.
    SpawnSetup setup;
    ::posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETSID);
    ::posix_spawn_file_actions_addchdir_np(&setup.actions, folderOf(launcherPath).c_str());
    // The path comes first as argv[0]; the links follow as separate arguments, with no shell to
    // split or expand them.
    std::vector<std::string> arguments{launcherPath};
    arguments.insert(arguments.end(), links.begin(), links.end());
    pid_t child = 0;
    // posix_spawn returns the error number itself, so that value and not errno goes to strerror.
    const int error = ::posix_spawn(&child, launcherPath.c_str(), &setup.actions, &setup.attributes,
                                    spawnList(arguments).data(), environ);
    if (error != 0) {
        updater_log::write("Cannot start the launcher " + updater_log::outside(launcherPath) + ": " +
                               std::strerror(error),
                           LogLevel::error);
        return std::nullopt;
    }
    // The links themselves are the user's business: they are not logged.
    const std::string handed = links.empty() ? ""
                               : links.size() == 1
                                   ? " with the link it was handed"
                                   : " with the " + std::to_string(links.size()) + " links it was handed";
    updater_log::write("Started the launcher " + updater_log::outside(launcherPath) + " as process " +
                       std::to_string(child) + handed);
    return child;
}

// The id must be that of a child of this process, as startLauncher returns it, because waitpid
// below works on children only. Without a lock path there is nothing to watch, and the call
// returns at once.
void waitForInstance(pid_t launcher) {
    char instanceLock[PATH_MAX];
    if (!start_instance::lockPath(instanceLock)) {
        return;
    }
    // The steady clock keeps the limit at 15 s even if the system time is changed meanwhile. With
    // a pause of 20 ms between looks, that makes at most about 750 rounds, which is why told
    // limits the warning to one.
    const auto giveUp = std::chrono::steady_clock::now() + kInstanceWait;
    bool told = false;
    for (;;) {
        const start_gate::Seen seen = start_gate::look(instanceLock);
        if (seen == start_gate::Seen::held) {
            return;
        }
        if (seen == start_gate::Seen::unseen && !told) {
            // The starts that wait are held back rather than let beside a launcher not seen.
            updater_log::write("The launcher's instance lock " + updater_log::outside(instanceLock) +
                                   " is no file that can be looked at; the starts that wait go on once the "
                                   "launcher started again ends or after " +
                                   std::to_string(kInstanceWait.count()) + " s",
                               LogLevel::warning);
            told = true;
        }
        int status = 0;
        // WNOHANG gives 0 while the child still runs. Its id means it has ended and is now reaped,
        // and -1 that it cannot be waited for; in both cases no lock is left to wait for.
        if (::waitpid(launcher, &status, WNOHANG) != 0) {
            return;
        }
        if (std::chrono::steady_clock::now() >= giveUp) {
            updater_log::write("The launcher started again does not hold its instance after " +
                                   std::to_string(kInstanceWait.count()) + " s; the starts that wait go on",
                               LogLevel::warning);
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// The command must not be empty, since its first element is the program; posix_spawnp looks that
// up in PATH when it holds no slash. Nothing is returned when the program could not be started,
// could not be waited for or did not exit by itself.
std::optional<int> runAndWait(const std::vector<std::string>& command, const std::string& folder) {
    SpawnSetup setup;
    ::posix_spawn_file_actions_addchdir_np(&setup.actions, folder.c_str());
    pid_t child = 0;
    const int error = ::posix_spawnp(&child, command.front().c_str(), &setup.actions, &setup.attributes,
                                     spawnList(command).data(), environ);
    if (error != 0) {
        updater_log::write("Cannot start " + updater_log::outside(command.front()) + ": " +
                               std::strerror(error),
                           LogLevel::error);
        return std::nullopt;
    }
    int status = 0;
    // A signal to the updater can interrupt the wait while the child still runs, so EINTR waits
    // again instead of giving up the child's result.
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) {
            return std::nullopt;
        }
    }
    // A child killed by a signal has no exit code; returning nothing keeps that apart from an exit
    // with 0.
    if (!WIFEXITED(status)) {
        return std::nullopt;
    }
    return WEXITSTATUS(status);
}

// Asks the kernel's link instead of argv[0], so the result does not depend on how the updater was
// called. The path is empty when the link cannot be read.
std::string ownExecutablePath() {
    std::error_code error;
    const std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::string() : path.string();
}

} // namespace updater
