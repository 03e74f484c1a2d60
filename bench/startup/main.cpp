// Time to first frame and resident memory of the launcher against a bare Qt window, started one
// after the other for several rounds on the current X display (bench/startup/run sets one up).
// The first frame is when a program first sends window pixels to the X server, seen by a
// preloaded probe; the memory is read once the program has run for the settle time.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <optional>
#include <spawn.h>
#include <sstream>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

struct Options {
    int rounds = 5;
    int settleMs = 4000;
    std::string probe;
    std::string bare;
    std::string launcher;
    std::string workDir = "/tmp";
};

struct Sample {
    double firstFrameMs = 0;
    long residentKb = 0;    // the program itself
    long descendantsKb = 0; // processes it started
};

long residentKbOf(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::strtol(line.c_str() + 6, nullptr, 10);
        }
    }
    return 0;
}

pid_t parentOf(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const std::size_t close = text.rfind(')');
    if (close == std::string::npos) {
        return 0;
    }
    std::istringstream rest(text.substr(close + 2));
    std::string state;
    pid_t parent = 0;
    rest >> state >> parent;
    return parent;
}

std::vector<pid_t> descendantsOf(pid_t root) {
    std::vector<std::pair<pid_t, pid_t>> all; // pid, parent
    if (DIR* proc = opendir("/proc")) {
        while (const dirent* entry = readdir(proc)) {
            const pid_t pid = static_cast<pid_t>(std::strtol(entry->d_name, nullptr, 10));
            if (pid > 0) {
                all.emplace_back(pid, parentOf(pid));
            }
        }
        closedir(proc);
    }
    std::vector<pid_t> found{root};
    for (std::size_t i = 0; i < found.size(); ++i) {
        for (const auto& [pid, parent] : all) {
            if (parent == found[i]) {
                found.push_back(pid);
            }
        }
    }
    found.erase(found.begin());
    return found;
}

std::optional<long long> readNanoseconds(const std::string& path) {
    std::ifstream file(path);
    long long value = 0;
    if (file >> value) {
        return value;
    }
    return std::nullopt;
}

long long nowNanoseconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

void stop(pid_t pid) {
    for (const pid_t child : descendantsOf(pid)) {
        kill(child, SIGTERM);
    }
    kill(pid, SIGTERM);
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (waitpid(pid, nullptr, WNOHANG) == 0) {
        if (Clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

Sample measure(const std::string& program, const Options& options) {
    const std::string frameFile = options.workDir + "/first-frame";
    std::remove(frameFile.c_str());
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        if (std::strncmp(*entry, "LD_PRELOAD=", 11) != 0) {
            environment.emplace_back(*entry);
        }
    }
    environment.push_back("LD_PRELOAD=" + options.probe);
    environment.push_back("STARTUP_BENCH_FRAME_FILE=" + frameFile);
    std::vector<char*> envp;
    for (std::string& entry : environment) {
        envp.push_back(entry.data());
    }
    envp.push_back(nullptr);
    std::string path = program;
    char* argv[] = {path.data(), nullptr};

    const long long started = nowNanoseconds();
    pid_t pid = 0;
    if (const int failed = posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv, envp.data())) {
        throw std::runtime_error("cannot start " + program + ": " + std::strerror(failed));
    }
    std::optional<long long> frame;
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    while (!(frame = readNanoseconds(frameFile))) {
        if (waitpid(pid, nullptr, WNOHANG) == pid) {
            throw std::runtime_error(program + " ended before its first frame");
        }
        if (Clock::now() > deadline) {
            stop(pid);
            throw std::runtime_error(program + " drew no frame within 60 s");
        }
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    std::this_thread::sleep_until(
        Clock::now() + std::chrono::nanoseconds(started + options.settleMs * 1000000LL - nowNanoseconds()));
    Sample sample;
    sample.firstFrameMs = static_cast<double>(*frame - started) / 1e6;
    sample.residentKb = residentKbOf(pid);
    for (const pid_t child : descendantsOf(pid)) {
        sample.descendantsKb += residentKbOf(child);
    }
    stop(pid);
    return sample;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

Options parse(int argc, char** argv) {
    Options options;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        const std::string value = argv[i + 1];
        if (name == "--rounds") {
            options.rounds = std::max(1, std::atoi(value.c_str()));
        } else if (name == "--settle-ms") {
            options.settleMs = std::max(0, std::atoi(value.c_str()));
        } else if (name == "--probe") {
            options.probe = value;
        } else if (name == "--bare") {
            options.bare = value;
        } else if (name == "--launcher") {
            options.launcher = value;
        } else if (name == "--work-dir") {
            options.workDir = value;
        } else {
            throw std::runtime_error("unknown option " + name);
        }
    }
    if (options.probe.empty() || options.bare.empty() || options.launcher.empty()) {
        throw std::runtime_error("usage: startup_bench --probe SO --bare PROGRAM --launcher PROGRAM "
                                 "[--rounds N] [--settle-ms MS] [--work-dir DIR]");
    }
    return options;
}

} // namespace

int main(int argc, char** argv) {
    try {
        const Options options = parse(argc, argv);
        std::vector<double> bareFrames;
        std::vector<double> launcherFrames;
        std::vector<double> bareMemory;
        std::vector<double> launcherMemory;
        std::vector<double> helperMemory;
        // A first, uncounted round of each fills the file system and font caches.
        measure(options.bare, options);
        measure(options.launcher, options);
        std::printf("%-6s %16s %16s %14s %14s %14s\n", "round", "bare frame ms", "vesprin frame ms",
                    "bare RSS MB", "vesprin RSS MB", "helpers RSS MB");
        for (int round = 1; round <= options.rounds; ++round) {
            const Sample bare = measure(options.bare, options);
            const Sample launcher = measure(options.launcher, options);
            bareFrames.push_back(bare.firstFrameMs);
            launcherFrames.push_back(launcher.firstFrameMs);
            bareMemory.push_back(static_cast<double>(bare.residentKb) / 1024.0);
            launcherMemory.push_back(static_cast<double>(launcher.residentKb) / 1024.0);
            helperMemory.push_back(static_cast<double>(launcher.descendantsKb) / 1024.0);
            std::printf("%-6d %16.1f %16.1f %14.1f %14.1f %14.1f\n", round, bare.firstFrameMs,
                        launcher.firstFrameMs, bareMemory.back(), launcherMemory.back(), helperMemory.back());
        }
        const double frameRatio = median(launcherFrames) / median(bareFrames);
        const double memoryRatio = median(launcherMemory) / median(bareMemory);
        std::printf("%-6s %16.1f %16.1f %14.1f %14.1f %14.1f\n", "median", median(bareFrames),
                    median(launcherFrames), median(bareMemory), median(launcherMemory), median(helperMemory));
        std::printf("first frame: vesprin/bare %.2f (target 1.5)\n", frameRatio);
        std::printf("resident memory: vesprin %.1f MB (target under 120), vesprin/bare %.2f\n",
                    median(launcherMemory), memoryRatio);
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "startup_bench: %s\n", error.what());
        return 1;
    }
}
