// How soon the launcher ends, and with what status, when SIGTERM comes at a given moment of its
// start: a number of milliseconds after the program was started, or "window" (once the log says
// that the window is ready). Each round starts the launcher with a fresh home folder.
// usage: quit_bench --launcher PATH --work-dir DIR [--rounds N] [--moments 0,50,200,1000,window]
#include "bench/support/child_process.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Options {
    std::string launcher;
    std::string workDir;
    // Rounds are run per moment, so the defaults start the launcher 5 x 5 = 25 times.
    int rounds = 5;
    // Kept as text because "window" is not a number; measure() turns the others into milliseconds.
    std::vector<std::string> moments{"0", "50", "200", "1000", "window"};
};

struct Sample {
    double quitMs = 0;
    std::string status;
};

// An empty part between two commas is kept, but a trailing comma adds none: "0,,50" gives "0", ""
// and "50", while "0,50," gives two parts.
std::vector<std::string> split(const std::string& list) {
    std::vector<std::string> parts;
    std::istringstream stream(list);
    for (std::string part; std::getline(stream, part, ',');) {
        parts.push_back(part);
    }
    return parts;
}

// Reads the whole log afresh on each call. A log that does not exist yet reads as empty text, so
// the answer is simply false until the launcher has written the line.
bool logSays(const std::string& home, const std::string& text) {
    std::ifstream log(home + "/.local/share/Zorvan/Zorvan/log.txt");
    const std::string content((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    return content.find(text) != std::string::npos;
}

// Turns a waitpid status into the text that main() counts by: an exit with code 0 gives "status
// 0", a death by SIGTERM gives "signal TERM".
std::string describe(int status) {
    if (WIFEXITED(status)) {
        return "status " + std::to_string(WEXITSTATUS(status));
    }
    if (WIFSIGNALED(status)) {
        return std::string("signal ") + sigabbrev_np(WTERMSIG(status));
    }
    return "other";
}

// Runs one launcher from start to end: waits for the moment, sends SIGTERM, then polls until the
// process is reaped. The time returned covers only the part after the signal.
Sample measure(const Options& options, const std::string& moment, int round) {
    const std::string home = options.workDir + "/home-" + moment + "-" + std::to_string(round);
    std::filesystem::create_directories(home + "/runtime");
    // The XDG rules want the runtime folder open to its owner alone.
    std::filesystem::permissions(home + "/runtime", std::filesystem::perms::owner_all);
    const PreloadEnvironment environment(
        "", {"HOME=" + home, "XDG_RUNTIME_DIR=" + home + "/runtime", "XDG_CONFIG_HOME=" + home + "/.config",
             "XDG_DATA_HOME=" + home + "/.local/share", "XDG_CACHE_HOME=" + home + "/.cache"});
    // Taken before the spawn, so a moment in milliseconds includes the time the spawn itself
    // takes.
    const auto started = Clock::now();
    const pid_t pid = spawnProgram(options.launcher, environment);
    if (moment == "window") {
        const auto deadline = started + std::chrono::seconds(60);
        while (!logSays(home, "Zorvan window initialize succeed")) {
            if (Clock::now() > deadline) {
                // The launcher is stopped first because the exception ends the whole run in
                // main().
                stopProcess(pid);
                throw std::runtime_error("the launcher's window was not ready within 60 s");
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    } else {
        // An absolute time: if the spawn took longer than the moment, this returns at once, and
        // moment 0 signals as soon as the spawn is done.
        std::this_thread::sleep_until(started + std::chrono::milliseconds(std::stoi(moment)));
    }
    // The process has not been waited for yet, so its id still belongs to it even if it has
    // already ended by itself; the status then tells that ending.
    kill(pid, SIGTERM);
    const auto asked = Clock::now();
    int status = 0;
    // WNOHANG returns 0 while the launcher still runs. With a sleep of half a millisecond between
    // polls, the measured time can come out that much too long.
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (Clock::now() - asked > std::chrono::seconds(30)) {
            // SIGKILL cannot be caught, so the blocking wait after it reaps the process. Such a
            // round counts as about 30000 ms with "signal KILL".
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    const auto ended = Clock::now();
    return {std::chrono::duration<double, std::milli>(ended - asked).count(), describe(status)};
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
            } else if (name == "--moments") {
                options.moments = split(value);
            } else {
                return false;
            }
            return true;
        });
        if (options.launcher.empty() || options.workDir.empty()) {
            throw std::runtime_error("--launcher and --work-dir are needed");
        }
        std::printf("%-8s %10s %10s  %s\n", "moment", "median ms", "max ms", "endings");
        for (const std::string& moment : options.moments) {
            std::vector<Sample> samples;
            for (int round = 0; round < options.rounds; ++round) {
                samples.push_back(measure(options, moment, round));
            }
            std::vector<double> times;
            std::map<std::string, int> endings;
            for (const Sample& sample : samples) {
                times.push_back(sample.quitMs);
                ++endings[sample.status];
            }
            // Sorting puts the maximum last and the median in the middle: index 2 of 5 times, or
            // the upper of the two middle ones when the count is even.
            std::sort(times.begin(), times.end());
            std::string ending;
            // The map is ordered by text, so five rounds may read "1x signal KILL, 4x status 0".
            for (const auto& [status, count] : endings) {
                ending += (ending.empty() ? "" : ", ") + std::to_string(count) + "x " + status;
            }
            std::printf("%-8s %10.1f %10.1f  %s\n", moment.c_str(), times[times.size() / 2], times.back(),
                        ending.c_str());
        }
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "quit_bench: %s\n", error.what());
        return 1;
    }
}
