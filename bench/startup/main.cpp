// Time to first frame and resident memory of the launcher against a bare Qt window, started one
// after the other for several rounds on the current X display (bench/startup/run sets one up).
// The first frame is measured twice: when a program first sends window pixels to the X server,
// seen by a preloaded probe, and when the server first reports drawing on the program's mapped
// top-level window, seen by a separate X client. That client also gives the time the window is
// fully drawn: its last drawing before it stays still for the quiet time. The memory is read
// once the program has run for the settle time.
#include "bench/support/child_process.h"
#include "window_watch.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// The probe and the two programs have no default, so parse refuses to go on without them. The
// times are whole milliseconds, which measure turns into nanoseconds where it compares them with
// the clock.
struct Options {
    int rounds = 5;
    int settleMs = 4000;
    int quietMs = 1000;
    std::string probe;
    std::string bare;
    std::string launcher;
    std::string workDir = "/tmp";
};

// One run's figures. The times count from just before the spawn, so creating the process and
// loading its libraries are part of them. Memory is in units of 1024 bytes, as the kernel gives
// it, and is divided by 1024 for the table's MB.
struct Sample {
    double firstFrameMs = 0; // the probe's
    double firstDamageMs = 0;
    double drawnMs = 0;
    long residentKb = 0;    // the program itself
    long descendantsKb = 0; // processes it started
};

// Gives 0 for a process that has ended or has no such line, so a helper that goes away between the
// listing and this read adds nothing to the sum. The 6 skips "VmRSS:"; strtol then passes over the
// blanks and stops at the unit.
long residentKbOf(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::strtol(line.c_str() + 6, nullptr, 10);
        }
    }
    return 0;
}

// The program's name stands in parentheses and may itself hold blanks and parentheses, so the
// fields are counted from the last ")". From "42 (a) b) S 7 ..." the rest is "S 7 ...", which
// gives parent 7. A process that has ended gives 0.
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

// Lists all processes once, then walks down from the root: `found` grows while it is being walked,
// hence the index, which stays good when the vector moves. With root 10 and the pairs (11, 10) and
// (12, 11) it becomes 10, 11, 12, and 11, 12 is returned. A process whose own parent has ended is
// under another parent by then and is not found.
std::vector<pid_t> descendantsOf(pid_t root) {
    std::vector<std::pair<pid_t, pid_t>> all; // pid, parent
    if (DIR* proc = opendir("/proc")) {
        while (const dirent* entry = readdir(proc)) {
            // Names that do not begin with a number, such as "self", give 0 and are passed over.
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

// A missing file and one that is still empty both give nothing, so measure can simply ask again on
// its next turn.
std::optional<long long> readNanoseconds(const std::string& path) {
    std::ifstream file(path);
    long long value = 0;
    if (file >> value) {
        return value;
    }
    return std::nullopt;
}

// The same clock as the probe's and the window watch's: times taken in different processes can be
// subtracted from one another only because of that.
long long nowNanoseconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

// The descendants are listed before the program itself is ended, since afterwards they would have
// another parent and could not be reached from `pid`.
void stop(pid_t pid) {
    for (const pid_t child : descendantsOf(pid)) {
        kill(child, SIGTERM);
    }
    stopProcess(pid);
}

Sample measure(const std::string& program, const Options& options, WindowWatch& watch) {
    const std::string frameFile = options.workDir + "/first-frame";
    // A file left by the run before would be taken for this run's first frame at once.
    std::remove(frameFile.c_str());
    const PreloadEnvironment environment(options.probe, {"STARTUP_BENCH_FRAME_FILE=" + frameFile});

    const long long started = nowNanoseconds();
    const pid_t pid = spawnProgram(program, environment);
    // Events for a window made between the spawn and this call are not lost: they wait on the
    // connection until the first pump.
    watch.follow(pid);
    const long long quiet = options.quietMs * 1000000LL;
    std::optional<long long> frame;
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    // Goes on until the probe has written its time, a drawing has been reported and the last one
    // is at least the quiet time old; the order of the tests keeps the empty optionals from being
    // read. With 1000 ms of quiet and a last drawing at 850 ms, the loop ends near 1850 ms and
    // drawnMs is still 850.
    while (!frame || !watch.lastDamageAt() || nowNanoseconds() - *watch.lastDamageAt() < quiet) {
        if (!frame) {
            frame = readNanoseconds(frameFile);
        }
        // This also reaps the program, so nothing is left to stop on this path.
        if (waitpid(pid, nullptr, WNOHANG) == pid) {
            throw std::runtime_error(program + " ended before it was drawn");
        }
        if (Clock::now() > deadline) {
            stop(pid);
            throw std::runtime_error(program + (frame ? " was not still for the quiet time within 60 s"
                                                      : " drew no frame within 60 s"));
        }
        // The wait ends early when the server sends something; its length only bounds how late the
        // frame file, the program's end and the deadline are looked at.
        watch.pump(std::chrono::microseconds(500));
    }
    // The settle time counts from the spawn: with 4000 ms and a loop that ended at 1850 ms, 2150
    // ms are slept, and nothing if it has already passed. Nothing is pumped meanwhile, so later
    // drawing does not move drawnMs.
    std::this_thread::sleep_until(
        Clock::now() + std::chrono::nanoseconds(started + options.settleMs * 1000000LL - nowNanoseconds()));
    Sample sample;
    sample.firstFrameMs = static_cast<double>(*frame - started) / 1e6;
    sample.firstDamageMs = static_cast<double>(*watch.firstDamageAt() - started) / 1e6;
    sample.drawnMs = static_cast<double>(*watch.lastDamageAt() - started) / 1e6;
    sample.residentKb = residentKbOf(pid);
    for (const pid_t child : descendantsOf(pid)) {
        sample.descendantsKb += residentKbOf(child);
    }
    stop(pid);
    return sample;
}

// Takes a copy, so the caller's values keep their order. It needs at least one value, which the
// minimum of one round ensures. 4, 1, 3, 2 gives (2 + 3) / 2 = 2.5.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

Options parse(int argc, char** argv) {
    Options options;
    readOptions(argc, argv, [&options](const std::string& name, const std::string& value) {
        if (name == "--rounds") {
            // atoi gives 0 for text that is no number, which is raised here to one round.
            options.rounds = std::max(1, std::atoi(value.c_str()));
        } else if (name == "--settle-ms") {
            options.settleMs = std::max(0, std::atoi(value.c_str()));
        } else if (name == "--quiet-ms") {
            options.quietMs = std::max(1, std::atoi(value.c_str()));
        } else if (name == "--probe") {
            options.probe = value;
        } else if (name == "--bare") {
            options.bare = value;
        } else if (name == "--launcher") {
            options.launcher = value;
        } else if (name == "--work-dir") {
            options.workDir = value;
        } else {
            return false;
        }
        return true;
    });
    if (options.probe.empty() || options.bare.empty() || options.launcher.empty()) {
        throw std::runtime_error("usage: startup_bench --probe SO --bare PROGRAM --launcher PROGRAM "
                                 "[--rounds N] [--settle-ms MS] [--quiet-ms MS] [--work-dir DIR]");
    }
    return options;
}

} // namespace

int main(int argc, char** argv) {
    try {
        const Options options = parse(argc, argv);
        // Connected before any program starts, so it sees their windows being created; each run
        // resets it through follow.
        WindowWatch watch;
        std::vector<Sample> bare;
        std::vector<Sample> launcher;
        // A first, uncounted round of each fills the file system and font caches.
        measure(options.bare, options, watch);
        measure(options.launcher, options, watch);
        std::printf("%-6s %21s %21s %21s %26s\n", "", "first frame, probe", "first frame, damage",
                    "fully drawn, damage", "resident MB");
        std::printf("%-6s %10s %10s %10s %10s %10s %10s %8s %8s %8s\n", "round", "bare", "vesprin", "bare",
                    "vesprin", "bare", "vesprin", "bare", "vesprin", "helpers");
        const auto print = [](const char* label, const Sample& b, const Sample& l) {
            std::printf("%-6s %10.1f %10.1f %10.1f %10.1f %10.1f %10.1f %8.1f %8.1f %8.1f\n", label,
                        b.firstFrameMs, l.firstFrameMs, b.firstDamageMs, l.firstDamageMs, b.drawnMs,
                        l.drawnMs, static_cast<double>(b.residentKb) / 1024.0,
                        static_cast<double>(l.residentKb) / 1024.0,
                        static_cast<double>(l.descendantsKb) / 1024.0);
        };
        // Both vectors grow by one in each round, so the same index means the same round, which
        // roundRatio relies on.
        for (int round = 1; round <= options.rounds; ++round) {
            bare.push_back(measure(options.bare, options, watch));
            launcher.push_back(measure(options.launcher, options, watch));
            print(std::to_string(round).c_str(), bare.back(), launcher.back());
        }
        const auto middle = [](const std::vector<Sample>& samples, auto field) {
            std::vector<double> values;
            for (const Sample& sample : samples) {
                values.push_back(static_cast<double>(sample.*field));
            }
            return median(values);
        };
        // Each field gets its own median, so the result may match no single round.
        const auto middleSample = [&middle](const std::vector<Sample>& samples) {
            Sample sample;
            sample.firstFrameMs = middle(samples, &Sample::firstFrameMs);
            sample.firstDamageMs = middle(samples, &Sample::firstDamageMs);
            sample.drawnMs = middle(samples, &Sample::drawnMs);
            sample.residentKb = static_cast<long>(middle(samples, &Sample::residentKb));
            sample.descendantsKb = static_cast<long>(middle(samples, &Sample::descendantsKb));
            return sample;
        };
        // Each round's two programs run back to back, under much the same load: the median of the
        // rounds' own ratios is steadier than the ratio of the medians on a busy machine.
        const auto roundRatio = [&](double Sample::*field) {
            // With bare times 100, 200, 400 and launcher times 150, 400, 500 the ratios are 1.5, 2
            // and 1.25, so this gives 1.5, where the ratio of the medians would be 400 / 200 = 2.
            std::vector<double> ratios;
            for (std::size_t i = 0; i < bare.size(); ++i) {
                ratios.push_back(launcher[i].*field / bare[i].*field);
            }
            return median(ratios);
        };
        const Sample b = middleSample(bare);
        const Sample l = middleSample(launcher);
        print("median", b, l);
        // The targets are only printed beside the figures: missing one does not change the exit
        // code.
        std::printf("first frame, vesprin/bare (target 1.5): %.2f by the probe, %.2f by damage; "
                    "round by round %.2f and %.2f\n",
                    l.firstFrameMs / b.firstFrameMs, l.firstDamageMs / b.firstDamageMs,
                    roundRatio(&Sample::firstFrameMs), roundRatio(&Sample::firstDamageMs));
        std::printf("fully drawn (last drawing before %d ms still), vesprin/bare (target 2): %.2f; round by "
                    "round %.2f\n",
                    options.quietMs, l.drawnMs / b.drawnMs, roundRatio(&Sample::drawnMs));
        std::printf("resident memory: vesprin %.1f MB (target under 120), vesprin/bare %.2f\n",
                    static_cast<double>(l.residentKb) / 1024.0,
                    static_cast<double>(l.residentKb) / static_cast<double>(b.residentKb));
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "startup_bench: %s\n", error.what());
        return 1;
    }
}
