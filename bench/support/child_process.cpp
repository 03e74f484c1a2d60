/*
 * Builds the environment, starts a program in it and later ends that program. The environment
 * object must outlive the spawn call, which reads its pointer array. The process id that comes
 * back must be handed to the stop function once, as that also reaps the child.
 */
#include "bench/support/child_process.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <spawn.h>
#include <stdexcept>
#include <string_view>
#include <sys/wait.h>
#include <thread>

extern char** environ;

PreloadEnvironment::PreloadEnvironment(const std::string& preload,
                                       std::initializer_list<std::string> variables) {
    // A program reads the first entry of a name: one given here replaces this process's.
    const auto given = [&variables](const char* entry) {
        const std::string_view name(entry, std::strcspn(entry, "="));
        return name == "LD_PRELOAD" ||
               std::any_of(variables.begin(), variables.end(), [name](const std::string& variable) {
                   // The "=" check keeps names whole: for the entry HOME, a given "HOMEPAGE=x"
                   // matches four characters but then has "P", so HOME is kept.
                   return variable.size() > name.size() && variable.compare(0, name.size(), name) == 0 &&
                          variable[name.size()] == '=';
               });
    };
    for (char** entry = environ; *entry != nullptr; ++entry) {
        if (!given(*entry)) {
            entries_.emplace_back(*entry);
        }
    }
    entries_.push_back("LD_PRELOAD=" + preload);
    entries_.insert(entries_.end(), variables);
    // Pointers are taken only once the vector has stopped growing, since a reallocation would move
    // the strings and leave them dangling.
    for (std::string& entry : entries_) {
        pointers_.push_back(entry.data());
    }
    pointers_.push_back(nullptr);
}

pid_t spawnProgram(const std::string& program, const PreloadEnvironment& environment) {
    std::string path = program;
    char* argv[] = {path.data(), nullptr};
    pid_t pid = 0;
    // posix_spawn returns its error number instead of setting errno.
    if (const int failed = posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv, environment.entries())) {
        throw std::runtime_error("cannot start " + program + ": " + std::strerror(failed));
    }
    return pid;
}

void stopProcess(pid_t pid) {
    using Clock = std::chrono::steady_clock;
    kill(pid, SIGTERM);
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    // Zero means the child still runs; its id (now reaped) or -1 ends the loop.
    while (waitpid(pid, nullptr, WNOHANG) == 0) {
        if (Clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

void readOptions(int argc, char** argv,
                 const std::function<bool(const std::string& name, const std::string& value)>& take) {
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        if (!take(name, argv[i + 1])) {
            throw std::runtime_error("unknown option " + name);
        }
    }
}
