// Quits the signed-in launcher again and again at moments spread over a span, to catch a quit that
// ends in a crash: each round starts the launcher with a fresh home folder that holds only the
// remembered session (so its chat cache is synced in full), sends a quit signal a number of
// milliseconds after the process started or after the chat session's first initialisation push
// (the start of that first sync), and records how the launcher ended. A round that ends by
// another signal than the one sent, by a sanitizer's report or not at all keeps its home folder
// and gets the backtrace of its core file.
// The "sync" column says whether the first sync was still under way when the launcher ended.
// usage: quit_loop --launcher PATH --work-dir DIR --user ID --token TOKEN [--rounds N]
//                  [--parallel N] [--from start|sync] [--span-ms LOW-HIGH] [--signals HUP,TERM,INT]
//                  [--home fresh|warm] [--core-dir DIR] [--sanitizer-log-dir DIR]
#include "app/platform_dependent/session.h"
#include "bench/support/child_process.h"

#include <QCoreApplication>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <qcoro/qcorotask.h>
#include <spawn.h>
#include <sstream>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr char kFirstPush[] = "init wemble finished";
// How long a round waits for its moment's anchor, and for the launcher to end once asked.
constexpr std::chrono::seconds kAnchorLimit{90};
constexpr std::chrono::seconds kQuitLimit{30};

struct Options {
    std::string launcher;
    std::string workDir;
    std::string user;
    std::string token;
    int rounds = 100;
    int parallel = 1;
    bool fromSync = true;
    int lowMs = 0;
    int highMs = 2000;
    std::vector<int> quitSignals{SIGHUP, SIGTERM, SIGINT};
    std::string coreDir;
    std::string sanitizerLogDir;
    // Rounds start from the home of a launcher that ran once to the end of its first sync, with
    // its user's chat folder taken away (as a lost data folder), instead of from a fresh home.
    bool warmHome = false;
};

struct Round {
    int number = 0;
    int signal = 0;
    int offsetMs = 0;
};

struct Outcome {
    std::string ending;
    bool fault = false;
    double quitMs = 0;
    std::string note;
    // Whether the first sync was still under way when the launcher ended.
    bool syncPending = false;
};

std::vector<std::string> split(const std::string& list, char separator) {
    std::vector<std::string> parts;
    std::istringstream stream(list);
    for (std::string part; std::getline(stream, part, separator);) {
        parts.push_back(part);
    }
    return parts;
}

int signalNamed(const std::string& name) {
    for (const int signal : {SIGHUP, SIGTERM, SIGINT}) {
        if (name == sigabbrev_np(signal)) {
            return signal;
        }
    }
    throw std::runtime_error("not a quit signal: " + name);
}

std::string readWhole(const fs::path& file) {
    std::ifstream stream(file);
    return {std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>()};
}

// The moments of the rounds, spread evenly over the span in an order that covers it early: a
// short run already samples the whole span.
int offsetOf(const Options& options, int round) {
    const double golden = 0.6180339887498949;
    const double place = std::fmod(round * golden, 1.0);
    return options.lowMs + static_cast<int>(place * (options.highMs - options.lowMs));
}

// Starts the launcher with its output in a file of the round's folder.
pid_t startLauncher(const std::string& program, const PreloadEnvironment& environment,
                    const fs::path& output) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    std::string path = program;
    char* argv[] = {path.data(), nullptr};
    pid_t pid = 0;
    const int failed = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, environment.entries());
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0) {
        throw std::runtime_error("cannot start " + program + ": " + std::strerror(failed));
    }
    return pid;
}

std::string describe(int status) {
    if (WIFEXITED(status)) {
        return "status " + std::to_string(WEXITSTATUS(status));
    }
    if (WIFSIGNALED(status)) {
        return std::string("signal ") + sigabbrev_np(WTERMSIG(status)) + (WCOREDUMP(status) ? " (core)" : "");
    }
    return "other";
}

// The core file of the process, written by the kernel into the core folder (its pattern names
// the process id), once it is there whole.
std::optional<fs::path> coreOf(const Options& options, pid_t pid) {
    if (options.coreDir.empty()) {
        return std::nullopt;
    }
    const std::string mark = "." + std::to_string(pid);
    for (int attempt = 0; attempt < 50; ++attempt) {
        for (const auto& entry : fs::directory_iterator(options.coreDir)) {
            const std::string name = entry.path().filename().string();
            if (name.ends_with(mark) || name.find(mark + ".") != std::string::npos) {
                return entry.path();
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return std::nullopt;
}

// Every thread's stack of the core, by gdb, into the round's folder.
std::string backtraceOf(const Options& options, const fs::path& core, const fs::path& home) {
    const fs::path trace = home / "backtrace.txt";
    const std::string command =
        "gdb -batch -nx -ex 'set pagination off' -ex 'info sharedlibrary' -ex 'bt full' "
        "-ex 'thread apply all bt' '" +
        options.launcher + "' '" + core.string() + "' > '" + trace.string() + "' 2>&1";
    if (std::system(command.c_str()) != 0) {
        return "gdb failed, see " + trace.string();
    }
    return trace.string();
}

// Sanitizer reports of the process (their log files end in the process id). A file that only
// lists the leak suppressions used reports nothing.
std::vector<fs::path> reportsOf(const Options& options, pid_t pid) {
    std::vector<fs::path> reports;
    if (options.sanitizerLogDir.empty()) {
        return reports;
    }
    const std::string mark = "." + std::to_string(pid);
    for (const auto& entry : fs::directory_iterator(options.sanitizerLogDir)) {
        if (!entry.path().filename().string().ends_with(mark)) {
            continue;
        }
        const std::string text = readWhole(entry.path());
        if (text.find("ERROR:") != std::string::npos || text.find("runtime error") != std::string::npos) {
            reports.push_back(entry.path());
        }
    }
    return reports;
}

// The launcher's folders below `home`.
struct HomeEnvironment {
    explicit HomeEnvironment(const fs::path& home)
        : variables("", {"HOME=" + home.string(), "XDG_RUNTIME_DIR=" + (home / "runtime").string(),
                         "XDG_CONFIG_HOME=" + (home / ".config").string(),
                         "XDG_DATA_HOME=" + (home / ".local/share").string(),
                         "XDG_CACHE_HOME=" + (home / ".cache").string()}) {
        fs::create_directories(home / "runtime");
        fs::permissions(home / "runtime", fs::perms::owner_all);
    }
    PreloadEnvironment variables;
};

fs::path supportFolder(const fs::path& home) { return home / ".local/share/Zorvan/Zorvan"; }

Outcome runRound(const Options& options, const fs::path& homeTemplate, const Round& round) {
    const fs::path home = fs::path(options.workDir) / ("round-" + std::to_string(round.number));
    fs::remove_all(home);
    fs::create_directories(home);
    fs::copy(homeTemplate, home, fs::copy_options::recursive);
    const fs::path log = supportFolder(home) / "log.txt";
    fs::remove(log);
    const HomeEnvironment homeEnvironment(home);
    const PreloadEnvironment& environment = homeEnvironment.variables;

    const auto started = Clock::now();
    const pid_t pid = startLauncher(options.launcher, environment, home / "output.txt");
    Outcome outcome;
    int status = 0;
    auto anchor = started;
    if (options.fromSync) {
        bool ended = false;
        while (readWhole(log).find(kFirstPush) == std::string::npos) {
            if (waitpid(pid, &status, WNOHANG) != 0) {
                ended = true;
                break;
            }
            if (Clock::now() - started > kAnchorLimit) {
                stopProcess(pid);
                outcome = {"no first push", true, 0, home.string()};
                return outcome;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        if (ended) {
            outcome = {"ended before the first push: " + describe(status), true, 0, home.string()};
            return outcome;
        }
        anchor = Clock::now();
    }
    std::this_thread::sleep_until(anchor + std::chrono::milliseconds(round.offsetMs));
    ::kill(pid, round.signal);
    const auto asked = Clock::now();
    bool hung = false;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (Clock::now() - asked > kQuitLimit) {
            // Its stacks first, for the round's note.
            const std::string command = "gdb -batch -nx -p " + std::to_string(pid) +
                                        " -ex 'thread apply all bt' > '" + (home / "hang.txt").string() +
                                        "' 2>&1";
            [[maybe_unused]] const int traced = std::system(command.c_str());
            ::kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            hung = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    outcome.quitMs = std::chrono::duration<double, std::milli>(Clock::now() - asked).count();
    outcome.ending = hung ? "hung (killed)" : describe(status);
    std::error_code unread;
    for (const auto& entry : fs::directory_iterator(supportFolder(home), unread)) {
        outcome.syncPending = outcome.syncPending || fs::exists(entry.path() / "first-sync.pending");
    }
    const bool bySentSignal = WIFSIGNALED(status) && WTERMSIG(status) == round.signal;
    outcome.fault =
        hung || (WIFSIGNALED(status) && !bySentSignal) || (WIFEXITED(status) && WEXITSTATUS(status) != 0);
    if (WIFSIGNALED(status) && !bySentSignal) {
        if (const std::optional<fs::path> core = coreOf(options, pid)) {
            outcome.note = "backtrace " + backtraceOf(options, *core, home) + ", core " + core->string();
        } else {
            outcome.note = "no core found";
        }
    }
    for (const fs::path& report : reportsOf(options, pid)) {
        outcome.fault = true;
        fs::copy_file(report, home / report.filename(), fs::copy_options::overwrite_existing);
        outcome.note +=
            (outcome.note.empty() ? "" : ", ") + ("sanitizer report " + (home / report.filename()).string());
    }
    if (outcome.fault) {
        outcome.note += (outcome.note.empty() ? "" : ", ") + ("home " + home.string());
    } else {
        fs::remove_all(home);
    }
    return outcome;
}

Options readCommandLine(int argc, char** argv) {
    Options options;
    readOptions(argc, argv, [&](const std::string& name, const std::string& value) {
        if (name == "--launcher") {
            options.launcher = value;
        } else if (name == "--work-dir") {
            options.workDir = value;
        } else if (name == "--user") {
            options.user = value;
        } else if (name == "--token") {
            options.token = value;
        } else if (name == "--rounds") {
            options.rounds = std::stoi(value);
        } else if (name == "--parallel") {
            options.parallel = std::max(1, std::stoi(value));
        } else if (name == "--from") {
            if (value != "start" && value != "sync") {
                throw std::runtime_error("--from takes start or sync");
            }
            options.fromSync = value == "sync";
        } else if (name == "--span-ms") {
            const std::vector<std::string> ends = split(value, '-');
            if (ends.size() != 2) {
                throw std::runtime_error("--span-ms takes LOW-HIGH");
            }
            options.lowMs = std::stoi(ends[0]);
            options.highMs = std::stoi(ends[1]);
        } else if (name == "--signals") {
            options.quitSignals.clear();
            for (const std::string& signal : split(value, ',')) {
                options.quitSignals.push_back(signalNamed(signal));
            }
        } else if (name == "--core-dir") {
            options.coreDir = value;
        } else if (name == "--sanitizer-log-dir") {
            options.sanitizerLogDir = value;
        } else if (name == "--home") {
            if (value != "fresh" && value != "warm") {
                throw std::runtime_error("--home takes fresh or warm");
            }
            options.warmHome = value == "warm";
        } else {
            return false;
        }
        return true;
    });
    if (options.launcher.empty() || options.workDir.empty() || options.user.empty() ||
        options.token.empty() || options.quitSignals.empty()) {
        throw std::runtime_error("--launcher, --work-dir, --user and --token are needed");
    }
    return options;
}

// The remembered session, stored as the launcher's sign-in stores it: the user's preferences
// (in the home folder returned, copied into each round's home) and the credential store's entry.
fs::path rememberSession(const Options& options) {
    const fs::path home = fs::path(options.workDir) / "session-template";
    fs::remove_all(home);
    const fs::path config = home / ".config";
    fs::create_directories(config);
    ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    QCoro::Task<bool> persisting =
        session::persistSession(QString::fromStdString(options.user), QString::fromStdString(options.token));
    if (!QCoro::waitFor(persisting)) {
        throw std::runtime_error("the credential store did not take the session");
    }
    return home;
}

// Runs the launcher once in `home` until its first sync has ended, quits it, and takes its
// user's chat folder away again.
void warmUp(const Options& options, const fs::path& home) {
    const HomeEnvironment environment(home);
    const pid_t pid = startLauncher(options.launcher, environment.variables, home / "warm-up.txt");
    const auto started = Clock::now();
    const auto synced = [&] {
        std::error_code unread;
        for (const auto& entry : fs::directory_iterator(supportFolder(home), unread)) {
            if (entry.path().filename().string().starts_with("vesprin_") &&
                fs::exists(entry.path() / "contact.box") &&
                !fs::exists(entry.path() / "first-sync.pending")) {
                return true;
            }
        }
        return false;
    };
    while (!synced()) {
        if (Clock::now() - started > kAnchorLimit || waitpid(pid, nullptr, WNOHANG) != 0) {
            stopProcess(pid);
            throw std::runtime_error("the warm-up launcher did not finish its first sync");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    stopProcess(pid);
    for (const auto& entry : fs::directory_iterator(supportFolder(home))) {
        if (entry.path().filename().string().starts_with("vesprin_")) {
            fs::remove_all(entry.path());
        }
    }
    fs::remove_all(home / "runtime");
}

} // namespace

int main(int argc, char** argv) {
    try {
        const Options options = readCommandLine(argc, argv);
        fs::create_directories(options.workDir);
        QCoreApplication app(argc, argv);
        const fs::path homeTemplate = rememberSession(options);
        if (options.warmHome) {
            warmUp(options, homeTemplate);
        }

        std::atomic<int> next{0};
        std::mutex printing;
        std::map<std::string, int> endings;
        int faults = 0;
        int duringSync = 0;
        std::printf("%-6s %-5s %8s %10s  %-4s %s\n", "round", "sig", "at ms", "quit ms", "sync", "ending");
        std::fflush(stdout);
        std::vector<std::thread> workers;
        for (int worker = 0; worker < options.parallel; ++worker) {
            workers.emplace_back([&] {
                for (int number = next++; number < options.rounds; number = next++) {
                    const Round round{
                        number,
                        options.quitSignals[static_cast<std::size_t>(number) % options.quitSignals.size()],
                        offsetOf(options, number)};
                    Outcome outcome;
                    try {
                        outcome = runRound(options, homeTemplate, round);
                    } catch (const std::exception& error) {
                        outcome = {std::string("harness: ") + error.what(), true, 0, {}};
                    }
                    const std::lock_guard lock(printing);
                    ++endings[outcome.ending];
                    faults += outcome.fault ? 1 : 0;
                    duringSync += outcome.syncPending ? 1 : 0;
                    std::printf("%-6d %-5s %8d %10.1f  %-4s %s%s%s\n", round.number,
                                sigabbrev_np(round.signal), round.offsetMs, outcome.quitMs,
                                outcome.syncPending ? "yes" : "no", outcome.ending.c_str(),
                                outcome.fault ? "  FAULT " : "", outcome.note.c_str());
                    std::fflush(stdout);
                }
            });
        }
        for (std::thread& worker : workers) {
            worker.join();
        }
        std::printf("\n%d rounds, moments %d-%d ms after the %s, %d ended with the first sync under way, "
                    "%d faults:",
                    options.rounds, options.lowMs, options.highMs, options.fromSync ? "first push" : "start",
                    duringSync, faults);
        for (const auto& [ending, count] : endings) {
            std::printf(" %dx %s;", count, ending.c_str());
        }
        std::printf("\n");
        return faults == 0 ? 0 : 2;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "quit_loop: %s\n", error.what());
        return 1;
    }
}
