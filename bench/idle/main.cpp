// The launcher's cost at rest, page by page: it is first started without a session to measure
// the sign-in view, then started signed in (from a remembered session prepared beforehand with
// the launcher's own code), its window is driven from outside with the X test extension as a
// user's pointer would, and on each page the processor time of the launcher and every process
// it started is read from /proc over the measured time. Frames are counted by a preloaded probe
// (frame_count_probe) as images sent to the X server.
//   idle_bench --launcher PROGRAM --probe SO --user ID --token TOKEN [--work-dir DIR]
//              [--seconds N] [--settle-seconds N]
#include "app/platform_dependent/session.h"
#include "bench/support/child_process.h"

#include <QCoreApplication>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <optional>
#include <qcoro/qcorotask.h>
#include <sstream>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Options {
    std::string launcher;
    std::string probe;
    std::string user;
    std::string token;
    std::string workDir = "/tmp";
    int seconds = 60;
    int settleSeconds = 8;
};

// A place in the launcher's window, in its pixels from the top left corner.
struct Point {
    int x;
    int y;
};

// What a user clicks to reach a page, in order.
struct Page {
    const char* name;
    std::vector<Point> clicks;
};

// Every place clicked, in the order visited; each page's clicks start on the page before it. The
// left navigation column of the main view (its layout fixes these places from the top), the
// first card of Explore on PLAY and of My Spaces (the development server's one published space
// and one draft; the card after the "New Space" tile), the tabs atop My Spaces and Templates, and
// the user menu, which opens above the user's picture at the bottom of the column.
std::vector<Page> pages(int windowHeight) {
    return {
        {"PLAY", {{91, 330}}},
        {"Published space", {{420, 250}}},
        {"TUTORIAL", {{91, 402}}},
        {"CREATE", {{91, 258}}},
        {"Templates", {{497, 75}}},
        {"Own space", {{313, 75}, {520, 229}}},
        {"User Profile", {{36, windowHeight - 78}, {109, windowHeight - 139}}},
    };
}

// Processor ticks of one process so far and its parent, from /proc/<pid>/stat.
struct ProcessTicks {
    pid_t parent = 0;
    long long ticks = 0;
};

bool readTicks(pid_t pid, ProcessTicks& out) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    const std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // Fields after the command name, which is in parentheses and may hold spaces.
    const std::size_t close = text.rfind(')');
    if (close == std::string::npos) {
        return false;
    }
    std::istringstream rest(text.substr(close + 2));
    std::vector<std::string> fields;
    for (std::string field; rest >> field;) {
        fields.push_back(field);
    }
    // state ppid pgrp session tty_nr tpgid flags minflt cminflt majflt cmajflt utime stime
    if (fields.size() < 13) {
        return false;
    }
    out.parent = static_cast<pid_t>(std::stol(fields[1]));
    out.ticks = std::stoll(fields[11]) + std::stoll(fields[12]);
    return true;
}

// Ticks of the root process and of every process below it, by pid.
std::map<pid_t, long long> treeTicks(pid_t root) {
    std::map<pid_t, ProcessTicks> all;
    if (DIR* proc = opendir("/proc")) {
        while (const dirent* entry = readdir(proc)) {
            const pid_t pid = static_cast<pid_t>(std::strtol(entry->d_name, nullptr, 10));
            ProcessTicks ticks;
            if (pid > 0 && readTicks(pid, ticks)) {
                all.emplace(pid, ticks);
            }
        }
        closedir(proc);
    }
    std::map<pid_t, long long> tree;
    std::vector<pid_t> pending{root};
    while (!pending.empty()) {
        const pid_t pid = pending.back();
        pending.pop_back();
        const auto found = all.find(pid);
        if (found == all.end()) {
            continue;
        }
        tree.emplace(pid, found->second.ticks);
        for (const auto& [child, ticks] : all) {
            if (ticks.parent == pid) {
                pending.push_back(child);
            }
        }
    }
    return tree;
}

// Ticks used between the two readings; a process that started meanwhile counts all of its own,
// one that ended meanwhile only what it used before the first.
long long ticksBetween(const std::map<pid_t, long long>& before, const std::map<pid_t, long long>& after) {
    long long used = 0;
    for (const auto& [pid, ticks] : after) {
        const auto earlier = before.find(pid);
        used += ticks - (earlier == before.end() ? 0 : earlier->second);
    }
    return used;
}

std::uint64_t readCount(int fd) {
    std::uint64_t count = 0;
    if (pread(fd, &count, sizeof count, 0) != static_cast<ssize_t>(sizeof count)) {
        return 0;
    }
    return count;
}

// The X test extension, loaded at run time: the web engine's packages bring the library, but
// not its development files.
class TestInput {
public:
    explicit TestInput(Display* display) : display_(display) {
        library_ = dlopen("libXtst.so.6", RTLD_NOW);
        if (library_ == nullptr) {
            throw std::runtime_error("cannot load libXtst.so.6 (the X test extension)");
        }
        motion_ = reinterpret_cast<MotionFunction>(dlsym(library_, "XTestFakeMotionEvent"));
        button_ = reinterpret_cast<ButtonFunction>(dlsym(library_, "XTestFakeButtonEvent"));
        if (motion_ == nullptr || button_ == nullptr) {
            throw std::runtime_error("libXtst.so.6 lacks the fake input calls");
        }
    }
    TestInput(const TestInput&) = delete;
    TestInput& operator=(const TestInput&) = delete;
    ~TestInput() { dlclose(library_); }

    // Moves the pointer there, then presses and releases the left button, as a user does.
    void click(int x, int y) {
        motion_(display_, -1, x, y, 0);
        XFlush(display_);
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        button_(display_, 1, True, 0);
        XFlush(display_);
        std::this_thread::sleep_for(std::chrono::milliseconds(80));
        button_(display_, 1, False, 0);
        XFlush(display_);
    }

private:
    using MotionFunction = int (*)(Display*, int, int, int, unsigned long);
    using ButtonFunction = int (*)(Display*, unsigned int, Bool, unsigned long);

    Display* display_;
    void* library_ = nullptr;
    MotionFunction motion_ = nullptr;
    ButtonFunction button_ = nullptr;
};

struct WindowPlace {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// The largest shown top-level window of the process, in root coordinates.
bool findWindow(Display* display, pid_t pid, WindowPlace& place) {
    const Atom pidAtom = XInternAtom(display, "_NET_WM_PID", True);
    if (pidAtom == None) {
        return false;
    }
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count) == 0) {
        return false;
    }
    bool found = false;
    for (unsigned int i = 0; i < count; ++i) {
        Atom type = None;
        int format = 0;
        unsigned long items = 0;
        unsigned long after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(display, children[i], pidAtom, 0, 1, False, XA_CARDINAL, &type, &format,
                               &items, &after, &data) != Success ||
            data == nullptr) {
            continue;
        }
        const bool ours = items == 1 && format == 32 &&
                          *reinterpret_cast<unsigned long*>(data) == static_cast<unsigned long>(pid);
        XFree(data);
        XWindowAttributes attributes;
        if (!ours || XGetWindowAttributes(display, children[i], &attributes) == 0 ||
            attributes.map_state != IsViewable ||
            attributes.width * attributes.height <= place.width * place.height) {
            continue;
        }
        Window child = 0;
        XTranslateCoordinates(display, children[i], root, 0, 0, &place.x, &place.y, &child);
        place.width = attributes.width;
        place.height = attributes.height;
        found = true;
    }
    XFree(children);
    return found;
}

pid_t startLauncher(const Options& options, const std::string& frameFile) {
    const PreloadEnvironment environment(options.probe, {"IDLE_BENCH_FRAME_FILE=" + frameFile});
    return spawnProgram(options.launcher, environment);
}

Options parse(int argc, char** argv) {
    Options options;
    readOptions(argc, argv, [&options](const std::string& name, const std::string& value) {
        if (name == "--launcher") {
            options.launcher = value;
        } else if (name == "--probe") {
            options.probe = value;
        } else if (name == "--user") {
            options.user = value;
        } else if (name == "--token") {
            options.token = value;
        } else if (name == "--work-dir") {
            options.workDir = value;
        } else if (name == "--seconds") {
            options.seconds = std::max(1, std::atoi(value.c_str()));
        } else if (name == "--settle-seconds") {
            options.settleSeconds = std::max(0, std::atoi(value.c_str()));
        } else {
            return false;
        }
        return true;
    });
    if (options.launcher.empty() || options.probe.empty() || options.user.empty() || options.token.empty()) {
        throw std::runtime_error("usage: idle_bench --launcher PROGRAM --probe SO --user ID --token TOKEN "
                                 "[--work-dir DIR] [--seconds N] [--settle-seconds N]");
    }
    return options;
}

// The launcher's window once it is shown at least that wide; throws when it does not come within 60 s.
WindowPlace awaitWindow(Display* display, pid_t launcher, int minimumWidth) {
    WindowPlace window;
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    while (!findWindow(display, launcher, window) || window.width < minimumWidth) {
        if (waitpid(launcher, nullptr, WNOHANG) == launcher) {
            throw std::runtime_error("the launcher ended before it showed its window");
        }
        if (Clock::now() > deadline) {
            throw std::runtime_error("the launcher showed no window within 60 s");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return window;
}

// Reads the tree's processor time and the frames over the measured time and prints one row.
void measure(const Options& options, const char* name, pid_t launcher, int frames) {
    static const long ticksPerSecond = sysconf(_SC_CLK_TCK);
    const auto before = treeTicks(launcher);
    const std::uint64_t framesBefore = readCount(frames);
    const auto started = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(options.seconds));
    const auto after = treeTicks(launcher);
    const std::uint64_t framesAfter = readCount(frames);
    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    const double core = 100.0 * static_cast<double>(ticksBetween(before, after)) /
                        static_cast<double>(ticksPerSecond) / seconds;
    std::printf("%-16s %12.2f %10.1f\n", name, core,
                static_cast<double>(framesAfter - framesBefore) / seconds);
    std::fflush(stdout);
}

// Starts the launcher, runs `visit` with its window once that is at least as wide as given, and
// stops the launcher again however `visit` ends.
template <typename Visit>
void withLauncher(const Options& options, Display* display, const std::string& frameFile, int minimumWidth,
                  Visit visit) {
    const pid_t launcher = startLauncher(options, frameFile);
    try {
        visit(launcher, awaitWindow(display, launcher, minimumWidth));
    } catch (...) {
        stopProcess(launcher);
        throw;
    }
    stopProcess(launcher);
}

void run(const Options& options) {
    const std::string frameFile = options.workDir + "/frames";
    const int frames = ::open(frameFile.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (frames < 0 || ftruncate(frames, sizeof(std::uint64_t)) != 0) {
        throw std::runtime_error("cannot make " + frameFile);
    }
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        ::close(frames);
        throw std::runtime_error("no X display");
    }
    // Closed after the display: the extension's library hooks the display's closing.
    std::optional<TestInput> input;
    try {
        input.emplace(display);
        std::printf("%-16s %12s %10s\n", "page", "% of a core", "frames/s");
        // No session is remembered yet: the launcher comes up on its sign-in view, a small window.
        withLauncher(options, display, frameFile, 400, [&](pid_t launcher, const WindowPlace&) {
            std::this_thread::sleep_for(std::chrono::seconds(options.settleSeconds));
            measure(options, "Sign-in view", launcher, frames);
        });

        // Remembered as a sign-in would remember it: the launcher starts signed in.
        QCoro::Task<bool> persisting = session::persistSession(QString::fromStdString(options.user),
                                                               QString::fromStdString(options.token));
        if (!QCoro::waitFor(persisting)) {
            throw std::runtime_error("the credential store did not take the session");
        }
        // The main view's window is far wider than the sign-in view's.
        withLauncher(options, display, frameFile, 800, [&](pid_t launcher, const WindowPlace& window) {
            // The main view comes once the remembered session is checked and the user fetched.
            std::this_thread::sleep_for(std::chrono::seconds(options.settleSeconds));
            for (const Page& page : pages(window.height)) {
                for (const Point& point : page.clicks) {
                    input->click(window.x + point.x, window.y + point.y);
                    std::this_thread::sleep_for(std::chrono::milliseconds(500));
                }
                // Loading, fading and first drawing are over by then.
                std::this_thread::sleep_for(std::chrono::seconds(options.settleSeconds));
                measure(options, page.name, launcher, frames);
            }
        });
    } catch (...) {
        XCloseDisplay(display);
        ::close(frames);
        throw;
    }
    XCloseDisplay(display);
    ::close(frames);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    try {
        run(parse(argc, argv));
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "idle_bench: %s\n", error.what());
        return 1;
    }
}
