#include "updater/updater_run.h"

#include "platform/common/file_descriptor.h"
#include "platform/common/updater_handshake.h"
#include "updater/journal/install_folder.h"
#include "updater/journal/install_journal.h"
#include "updater/journal/updater_log.h"
#include "updater/processes.h"
#include "updater/script_pass.h"
#include "updater/settled_record.h"
#include "updater/start_gate.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace updater {

namespace {

constexpr size_t kArgumentCount = 4;
constexpr std::chrono::seconds kLinksWait{5};

struct Invocation {
    bool elevated;
    std::string processIdText;
    std::string scriptPath;
    std::string launcherPath;
};

std::optional<std::string> readAll(int descriptor) {
    std::string bytes;
    std::array<char, 64 * 1024> buffer{};
    for (;;) {
        const ssize_t count = ::read(descriptor, buffer.data(), buffer.size());
        if (count == 0) {
            return bytes;
        }
        if (count > 0) {
            bytes.append(buffer.data(), static_cast<size_t>(count));
        } else if (errno != EINTR) {
            return std::nullopt;
        }
    }
}

// The script's bytes, or nothing when it is missing or cannot be read in full: a partly read
// script must never run.
std::optional<std::string> readScript(const std::string& scriptPath) {
    struct stat status {};
    if (::stat(scriptPath.c_str(), &status) != 0) {
        updater_log::write("The update script " + updater_log::outside(scriptPath) + " is missing",
                           LogLevel::error);
        return std::nullopt;
    }
    const FileDescriptor file(::open(scriptPath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    std::optional<std::string> bytes;
    if (file.isValid() && ::fstat(file.get(), &status) == 0 && S_ISREG(status.st_mode)) {
        bytes = readAll(file.get());
    }
    if (!bytes) {
        updater_log::write("The update script " + updater_log::outside(scriptPath) + " cannot be read",
                           LogLevel::error);
    }
    return bytes;
}

// Runs this program again through the elevation command: 0 when the re-run succeeded, else 1
// (the elevation command's own codes for a declined or failed elevation are only logged).
int runElevated(const Invocation& invocation, const Settings& settings) {
    updater_log::write("The update script needs raised rights; running it again through " +
                       settings.elevateCommand);
    const std::optional<int> result =
        runAndWait({settings.elevateCommand, settings.ownPath, "true", invocation.processIdText,
                    invocation.scriptPath, invocation.launcherPath},
                   folderOf(settings.ownPath));
    if (!result) {
        updater_log::write("The elevated run could not be started or did not finish", LogLevel::error);
        return 1;
    }
    if (*result != 0) {
        updater_log::write("The elevated run failed with exit code " + std::to_string(*result),
                           LogLevel::error);
        return 1;
    }
    return 0;
}

// The links the launcher handed on through the pipe, in their order, once it has closed it by its
// end (it has ended by now; a few seconds at most for a process that still holds its end). Lines
// that are no link to hand on are left out.
std::vector<std::string> linksHandedOn(int pipe) {
    std::vector<std::string> links;
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + kLinksWait;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd entry{pipe, POLLIN, 0};
        const int ready = ::poll(&entry, 1, static_cast<int>(std::max<long long>(left.count(), 0)));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        char buffer[4096];
        const ssize_t count = ready > 0 ? ::read(pipe, buffer, sizeof buffer) : 0;
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            break;
        }
        text.append(buffer, static_cast<size_t>(count));
    }
    for (size_t start = 0; start < text.size();) {
        const size_t end = std::min(text.find('\n', start), text.size());
        std::string link = text.substr(start, end - start);
        if (isHandedOverLink(link)) {
            links.push_back(std::move(link));
        }
        start = end + 1;
    }
    return links;
}

int runFirst(const Invocation& invocation, const Settings& settings, PassEnd end) {
    const int result = end == PassEnd::needsRights ? runElevated(invocation, settings)
                       : end == PassEnd::failed    ? 1
                                                   : 0;
    std::vector<std::string> links;
    if (settings.launcherLinks >= 0) {
        links = linksHandedOn(settings.launcherLinks);
    }
    if (links.empty() && !settings.launcherLink.empty()) {
        links.push_back(settings.launcherLink);
    }
    // The launcher waits for no gate its parent holds (start_gate.h).
    ::setenv(start_gate::kPassedVariable, std::to_string(::getpid()).c_str(), 1);
    const std::optional<pid_t> launcher = startLauncher(invocation.launcherPath, links);
    if (!launcher) {
        return result != 0 ? result : 1;
    }
    waitForInstance(*launcher);
    return result;
}

int runElevatedAgain(PassEnd end) {
    if (end == PassEnd::needsRights) {
        updater_log::write("The update script still needs raised rights in the elevated run",
                           LogLevel::error);
        return 1;
    }
    if (end == PassEnd::failed) {
        return 1;
    }
    // The first run, which waits for this one, restarts the launcher.
    return 0;
}

// A whole decimal number of at least minimum from the environment; none when unset or not one.
std::optional<long long> numberFromEnvironment(const char* name, long long minimum) {
    const char* value = std::getenv(name);
    if (value == nullptr) {
        return std::nullopt;
    }
    const std::string_view text(value);
    long long number = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    if (error != std::errc() || end != text.data() + text.size() || text.empty() || number < minimum) {
        return std::nullopt;
    }
    return number;
}

static_assert(install_journal::kFileName == start_gate::kJournalFileName);

} // namespace

Settings Settings::fromEnvironment() {
    Settings settings;
    if (const char* command = std::getenv("ZORVAN_UPDATER_ELEVATE_COMMAND");
        command != nullptr && *command != '\0') {
        settings.elevateCommand = command;
    }
    if (const auto pause = numberFromEnvironment("ZORVAN_UPDATER_PAUSE_MS", 0)) {
        settings.pause = std::chrono::milliseconds(*pause);
    }
    if (const auto time = numberFromEnvironment("ZORVAN_UPDATER_SCRIPT_TIME_MS", 1)) {
        settings.scriptLimits.time = std::chrono::milliseconds(*time);
    }
    // At least a few megabytes: the interpreter and its libraries need about one.
    if (const auto memory = numberFromEnvironment("ZORVAN_UPDATER_SCRIPT_MEMORY_MB", 4);
        memory && *memory <= (1 << 20)) {
        settings.scriptLimits.memoryBytes = static_cast<std::size_t>(*memory) << 20;
    }
    if (const char* link = std::getenv(updater_handshake::kLinkVariable);
        link != nullptr && isHandedOverLink(link)) {
        settings.launcherLink = link;
    }
    // Only a pipe counts; nothing the updater starts inherits it.
    if (const auto links = numberFromEnvironment(updater_handshake::kLinksVariable, STDERR_FILENO + 1);
        links && *links <= INT_MAX) {
        struct stat status {};
        const int pipe = static_cast<int>(*links);
        if (::fstat(pipe, &status) == 0 && S_ISFIFO(status.st_mode) &&
            ::fcntl(pipe, F_SETFD, FD_CLOEXEC) == 0) {
            settings.launcherLinks = pipe;
        }
    }
    return settings;
}

bool isHandedOverLink(const std::string& text) {
    constexpr std::string_view prefix = "zorvan://vesprin/";
    if (text.size() > 512 || text.compare(0, prefix.size(), prefix) != 0) {
        return false;
    }
    return std::all_of(text.begin() + static_cast<std::ptrdiff_t>(prefix.size()), text.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
               c == '_' || c == '/';
    });
}

pid_t parseProcessId(const std::string& text) {
    long long value = 0;
    for (const char character : text) {
        if (character < '0' || character > '9') {
            break;
        }
        value = value * 10 + (character - '0');
        if (value > INT_MAX) {
            return 0;
        }
    }
    return static_cast<pid_t>(value);
}

int run(const std::vector<std::string>& arguments, const Settings& settings) {
    std::this_thread::sleep_for(settings.pause);
    if (arguments.size() != kArgumentCount) {
        updater_log::write("Expected 4 arguments but got " + std::to_string(arguments.size()),
                           LogLevel::error);
        return 1;
    }
    const Invocation invocation{arguments[0] == "true", arguments[1], arguments[2], arguments[3]};
    updater_log::write(std::string(invocation.elevated ? "Elevated re-run" : "First run") +
                       " for the launcher " + updater_log::outside(invocation.launcherPath) +
                       " with the script " + updater_log::outside(invocation.scriptPath));
    if (invocation.elevated) {
        // The first run saw the launcher end before it started this one; the id may name
        // another process by now.
        updater_log::write("Not waiting again for the launcher in the elevated run");
    } else {
        waitForLauncher(parseProcessId(invocation.processIdText), invocation.launcherPath);
    }
    const std::optional<std::string> script = readScript(invocation.scriptPath);
    if (!script) {
        return 1;
    }
    const InstallFolder installFolder(folderOf(invocation.launcherPath));
    // Beside the script, where the launcher that starts next looks for it too.
    const std::string journal =
        folderOf(invocation.scriptPath) + "/" + std::string(install_journal::kFileName);
    const PassEnd end =
        applyScript(*script, installFolder, journal, settings.scriptLimits, settings.afterStep);
    return invocation.elevated ? runElevatedAgain(end) : runFirst(invocation, settings, end);
}

} // namespace updater
