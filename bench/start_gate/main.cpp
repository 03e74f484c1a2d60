// What a start of the launcher's entry with a free update gate costs against the count of locks
// held on the machine: N starts timed from their spawn to their end, first with no locks of the
// benchmark's own, then while a child process holds L of them on files of its own (flocks and
// open-file-description locks in turn). The entry must load a program that prints "release A"
// and ends, as the updater tests' stand-in does; the environment names its install's folders.
// usage: start_gate_bench --launcher PATH --work-dir DIR [--rounds N] [--locks L]
#include "bench/support/child_process.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <stdexcept>
#include <string>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

constexpr char kExpectedOutput[] = "release A\n";

struct Options {
    std::string launcher;
    std::string workDir;
    int rounds = 101;
    int locks = 5000;
};

struct Series {
    double minMs = 0;
    double medianMs = 0;
    double maxMs = 0;
};

std::string errorText(const std::string& what) { return what + ": " + std::strerror(errno); }

// One start of the entry, its output and errors into a pipe that is read once it has ended; its
// wall-clock time in milliseconds. Throws unless it printed what the stand-in prints and ended with 0.
double timeStart(const std::string& launcher) {
    int output[2];
    if (::pipe2(output, O_CLOEXEC) != 0) {
        throw std::runtime_error(errorText("pipe"));
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, output[1], STDERR_FILENO);
    std::string path = launcher;
    char* argv[] = {path.data(), nullptr};
    pid_t pid = 0;
    const auto started = Clock::now();
    const int failed = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, environ);
    int status = 0;
    const pid_t ended = failed == 0 ? ::waitpid(pid, &status, 0) : -1;
    const auto stopped = Clock::now();
    posix_spawn_file_actions_destroy(&actions);
    ::close(output[1]);
    std::string printed;
    char buffer[512];
    for (ssize_t length; (length = ::read(output[0], buffer, sizeof buffer)) > 0;) {
        printed.append(buffer, static_cast<std::size_t>(length));
    }
    ::close(output[0]);
    if (failed != 0) {
        throw std::runtime_error("cannot start " + launcher + ": " + std::strerror(failed));
    }
    if (ended != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0 || printed != kExpectedOutput) {
        throw std::runtime_error("the start did not run the stand-in program (status " +
                                 std::to_string(status) + "), it printed: " + printed);
    }
    return std::chrono::duration<double, std::milli>(stopped - started).count();
}

// One uncounted start first, so that every counted one finds the files in the page cache.
Series timeStarts(const Options& options) {
    timeStart(options.launcher);
    std::vector<double> times;
    for (int round = 0; round < options.rounds; ++round) {
        times.push_back(timeStart(options.launcher));
    }
    std::sort(times.begin(), times.end());
    const std::size_t middle = times.size() / 2;
    const double median = times.size() % 2 == 1 ? times[middle] : (times[middle - 1] + times[middle]) / 2;
    return {times.front(), median, times.back()};
}

// The lines of the machine's list of locks.
int locksOnMachine() {
    std::ifstream locks("/proc/locks");
    int count = 0;
    for (std::string line; std::getline(locks, line);) {
        ++count;
    }
    return count;
}

// Each lock lives as long as its open file: the child holding them needs one for each.
rlim_t filesNeeded(int locks) { return static_cast<rlim_t>(locks) + 64; }

// A child process that holds `count` locks on as many files of the folder, a flock and an
// open-file-description lock in turn, until the benchmark lets it go.
class LockHolder {
public:
    LockHolder(const std::filesystem::path& folder, int count) {
        std::filesystem::create_directories(folder);
        int ready[2];
        int stop[2];
        if (::pipe2(ready, O_CLOEXEC) != 0 || ::pipe2(stop, O_CLOEXEC) != 0) {
            throw std::runtime_error(errorText("pipe"));
        }
        pid_ = ::fork();
        if (pid_ < 0) {
            throw std::runtime_error(errorText("fork"));
        }
        if (pid_ == 0) {
            ::close(ready[0]);
            ::close(stop[1]);
            hold(folder, count, ready[1], stop[0]);
        }
        ::close(ready[1]);
        ::close(stop[0]);
        stop_ = stop[1];
        char signal = 0;
        const bool held = ::read(ready[0], &signal, 1) == 1;
        ::close(ready[0]);
        if (!held) {
            release();
            throw std::runtime_error("the child could not take its locks");
        }
    }
    LockHolder(const LockHolder&) = delete;
    LockHolder& operator=(const LockHolder&) = delete;
    ~LockHolder() { release(); }

private:
    // In the child: takes the locks, says so, and waits for the benchmark's end of the stop pipe.
    [[noreturn]] static void hold(const std::filesystem::path& folder, int count, int ready, int stop) {
        rlimit files{};
        ::getrlimit(RLIMIT_NOFILE, &files);
        files.rlim_cur = std::max(files.rlim_cur, filesNeeded(count));
        ::setrlimit(RLIMIT_NOFILE, &files);
        for (int number = 0; number < count; ++number) {
            const std::string path = (folder / ("lock-" + std::to_string(number))).string();
            const int file = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
            struct flock whole {};
            whole.l_type = F_WRLCK;
            whole.l_whence = SEEK_SET;
            const bool locked = file >= 0 && (number % 2 == 0 ? ::flock(file, LOCK_EX | LOCK_NB) == 0
                                                              : ::fcntl(file, F_OFD_SETLK, &whole) == 0);
            if (!locked) {
                std::fprintf(stderr, "start_gate_bench: lock %d of %d on %s: %s\n", number + 1, count,
                             path.c_str(), std::strerror(errno));
                ::_exit(1);
            }
        }
        const char signal = 'r';
        if (::write(ready, &signal, 1) != 1) {
            ::_exit(1);
        }
        char ignored = 0;
        while (::read(stop, &ignored, 1) > 0) {
        }
        ::_exit(0);
    }

    void release() {
        if (stop_ >= 0) {
            ::close(stop_);
            stop_ = -1;
        }
        if (pid_ > 0) {
            ::waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }

    pid_t pid_ = -1;
    int stop_ = -1;
};

void print(const char* name, int locks, const Series& series) {
    std::printf("%-22s %8d %9.2f %10.2f %9.2f\n", name, locks, series.minMs, series.medianMs, series.maxMs);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    try {
        Options options;
        readOptions(argc, argv, [&](const std::string& name, const std::string& value) {
            if (name == "--launcher") {
                options.launcher = value;
            } else if (name == "--work-dir") {
                options.workDir = value;
            } else if (name == "--rounds") {
                options.rounds = std::stoi(value);
            } else if (name == "--locks") {
                options.locks = std::stoi(value);
            } else {
                return false;
            }
            return true;
        });
        if (options.launcher.empty() || options.workDir.empty() || options.rounds < 1 || options.locks < 0) {
            throw std::runtime_error(
                "--launcher and --work-dir are needed, --rounds at least 1, --locks 0 or more");
        }
        rlimit files{};
        if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_max < filesNeeded(options.locks)) {
            throw std::runtime_error(std::to_string(options.locks) + " locks need " +
                                     std::to_string(filesNeeded(options.locks)) +
                                     " open files, more than the limit of " + std::to_string(files.rlim_max));
        }
        std::printf(
            "%d starts each; \"locks\" is the count of the machine's list of locks (/proc/locks) meanwhile\n",
            options.rounds);
        std::printf("%-22s %8s %9s %10s %9s\n", "", "locks", "min ms", "median ms", "max ms");
        const int before = locksOnMachine();
        const Series without = timeStarts(options);
        print("no locks of its own", before, without);
        Series with;
        int during = 0;
        {
            const LockHolder holder(std::filesystem::path(options.workDir) / "locks", options.locks);
            during = locksOnMachine();
            with = timeStarts(options);
        }
        print(("a child holding " + std::to_string(options.locks)).c_str(), during, with);
        std::printf("ratio of the medians: %.2f\n", with.medianMs / without.medianMs);
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "start_gate_bench: %s\n", error.what());
        return 1;
    }
}
