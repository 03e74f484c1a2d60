// Preloaded into a program under test (LD_PRELOAD): counts the calls that change the file system
// or flush it (renames, removals, new folders, links, hard links, created files, fsync, fdatasync,
// syncfs), across the program and the children it forks, and
//   ZORVAN_SHIM_KILL_AT=N       kills the program (and the forked child making the call) before
//                               the Nth call, after writing N to ZORVAN_SHIM_STOPPED;
//   ZORVAN_SHIM_FAIL_FLUSH_AT=K lets the Kth flush fail with EIO instead of making it;
//   ZORVAN_SHIM_FAIL_MATCHING=P lets every call whose trace line (before " = ") matches P fail
//                               instead of making it, with the errno ZORVAN_SHIM_FAIL_ERRNO
//                               (EIO by default); P is the whole line, with at most one "*"
//                               standing for any text ("unlink *.old");
//   ZORVAN_SHIM_FAIL_FLUSH_OF=TEXT lets every flush of a file whose path holds TEXT fail with EIO;
//   ZORVAN_SHIM_SLOW_FLUSH_OF=TEXT makes every flush of a file whose path holds TEXT take
//                               ZORVAN_SHIM_SLOW_FLUSH_MS longer, as on a busy disk;
//   ZORVAN_SHIM_TRACE=FILE      appends one line per call: what, the paths, and its result;
//   ZORVAN_SHIM_HOLD_BEFORE=TEXT holds the program before the first call whose description (as
//                               traced) holds TEXT, for ZORVAN_SHIM_HOLD_MS, after making the file
//                               ZORVAN_SHIM_HELD.
// Programs the process starts anew do not load it. Files named "*.log" (the program's log) are
// not counted.
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dlfcn.h>
#include <fcntl.h>
#include <new>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

struct Shared {
    std::atomic<long> calls;
    std::atomic<long> flushes;
};

Shared* shared = nullptr;
long killAt = 0;
long failFlushAt = 0;
const char* failMatching = nullptr;
int failErrno = EIO;
const char* failFlushOf = nullptr;
const char* slowFlushOf = nullptr;
long slowFlushMs = 0;
pid_t program = 0;
const char* stopped = nullptr;
int trace = -1;
const char* holdBefore = nullptr;
long holdMs = 0;
const char* held = nullptr;

long number(const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr ? 0 : std::atol(value);
}

__attribute__((constructor)) void start() {
    killAt = number("ZORVAN_SHIM_KILL_AT");
    failFlushAt = number("ZORVAN_SHIM_FAIL_FLUSH_AT");
    failMatching = std::getenv("ZORVAN_SHIM_FAIL_MATCHING");
    if (const long error = number("ZORVAN_SHIM_FAIL_ERRNO"); error > 0) {
        failErrno = static_cast<int>(error);
    }
    stopped = std::getenv("ZORVAN_SHIM_STOPPED");
    holdBefore = std::getenv("ZORVAN_SHIM_HOLD_BEFORE");
    holdMs = number("ZORVAN_SHIM_HOLD_MS");
    held = std::getenv("ZORVAN_SHIM_HELD");
    failFlushOf = std::getenv("ZORVAN_SHIM_FAIL_FLUSH_OF");
    slowFlushOf = std::getenv("ZORVAN_SHIM_SLOW_FLUSH_OF");
    slowFlushMs = number("ZORVAN_SHIM_SLOW_FLUSH_MS");
    if (const char* path = std::getenv("ZORVAN_SHIM_TRACE")) {
        trace = static_cast<int>(
            ::syscall(SYS_openat, AT_FDCWD, path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
    }
    program = ::getpid();
    void* memory = ::mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (memory != MAP_FAILED) {
        shared = new (memory) Shared{};
    }
    ::unsetenv("LD_PRELOAD");
}

template <typename F>
F real(const char* name) {
    return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

std::string pathOf(int folder, const char* name) {
    if (name != nullptr && name[0] == '/') {
        return name;
    }
    std::string link = folder == AT_FDCWD ? "/proc/self/cwd" : "/proc/self/fd/" + std::to_string(folder);
    char buffer[4096];
    const ssize_t length = ::readlink(link.c_str(), buffer, sizeof(buffer) - 1);
    std::string base = length < 0 ? "?" : std::string(buffer, static_cast<size_t>(length));
    return name == nullptr || name[0] == '\0' ? base : base + "/" + name;
}

void writeAll(int descriptor, const std::string& text) {
    if (descriptor >= 0) {
        [[maybe_unused]] const ssize_t written = ::write(descriptor, text.data(), text.size());
    }
}

void pauseFor(long ms) {
    const timespec pause{ms / 1000, (ms % 1000) * 1000000};
    ::nanosleep(&pause, nullptr);
}

// Holds the program before the first call that matches, once.
void holdAt(const std::string& what) {
    if (holdBefore == nullptr || what.find(holdBefore) == std::string::npos) {
        return;
    }
    holdBefore = nullptr;
    if (held != nullptr) {
        ::close(
            static_cast<int>(::syscall(SYS_openat, AT_FDCWD, held, O_WRONLY | O_CREAT | O_CLOEXEC, 0600)));
    }
    pauseFor(holdMs);
}

// Counts a call; kills the program before the chosen one.
void count(const std::string& what) {
    holdAt(what);
    if (shared == nullptr) {
        return;
    }
    const long call = ++shared->calls;
    if (call != killAt) {
        return;
    }
    if (stopped != nullptr) {
        const int record = static_cast<int>(
            ::syscall(SYS_openat, AT_FDCWD, stopped, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
        writeAll(record, std::to_string(call) + " " + what + "\n");
        ::close(record);
    }
    ::kill(program, SIGKILL);
    ::kill(::getpid(), SIGKILL);
}

int traced(const std::string& what, int result) {
    const int error = errno;
    writeAll(trace,
             what + " = " + (result == 0 ? std::string("0") : std::string(std::strerror(error))) + "\n");
    errno = error;
    return result;
}

// Whether the call is one to fail instead of making it.
bool failing(const std::string& what) {
    if (failMatching == nullptr || *failMatching == '\0') {
        return false;
    }
    const std::string pattern(failMatching);
    const size_t star = pattern.find('*');
    if (star == std::string::npos) {
        return what == pattern;
    }
    const std::string start = pattern.substr(0, star);
    const std::string end = pattern.substr(star + 1);
    return what.size() >= start.size() + end.size() && what.compare(0, start.size(), start) == 0 &&
           what.compare(what.size() - end.size(), end.size(), end) == 0;
}

// Fails the call as the settings ask: -1 with errno set.
int failed(const std::string& what) {
    errno = failErrno;
    return traced(what, -1);
}

bool countedFile(const char* path) {
    const size_t length = std::strlen(path);
    return length < 4 || std::strcmp(path + length - 4, ".log") != 0;
}

int flush(const char* name, int descriptor) {
    const std::string path = pathOf(descriptor, nullptr);
    const std::string what = std::string(name) + " " + path;
    count(what);
    if (failing(what)) {
        return failed(what);
    }
    if (slowFlushOf != nullptr && path.find(slowFlushOf) != std::string::npos) {
        pauseFor(slowFlushMs);
    }
    const bool failingFile = failFlushOf != nullptr && path.find(failFlushOf) != std::string::npos;
    if ((shared != nullptr && ++shared->flushes == failFlushAt) || failingFile) {
        errno = EIO;
        return traced(what, -1);
    }
    return traced(what, real<int (*)(int)>(name)(descriptor));
}

// Counts and traces one call that changes the file system, and makes it.
template <typename... Arguments>
int passOn(const std::string& what, const char* name, Arguments... arguments) {
    count(what);
    if (failing(what)) {
        return failed(what);
    }
    return traced(what, real<int (*)(Arguments...)>(name)(arguments...));
}

// The mode an open call was given: it is there only when the flags may create a file.
mode_t modeOf(int flags, va_list arguments) {
    return (flags & (O_CREAT | O_TMPFILE)) != 0 ? va_arg(arguments, mode_t) : 0;
}

int opened(const char* name, int folder, const char* path, int flags, mode_t mode, bool at) {
    const bool creates = (flags & O_CREAT) != 0 && countedFile(path);
    std::string what;
    if (creates) {
        what = std::string("create ") + pathOf(folder, path);
        count(what);
    }
    const int result = at ? real<int (*)(int, const char*, int, mode_t)>(name)(folder, path, flags, mode)
                          : real<int (*)(const char*, int, mode_t)>(name)(path, flags, mode);
    if (creates) {
        traced(what, result < 0 ? -1 : 0);
    }
    return result;
}

} // namespace

extern "C" {

int renameat(int from, const char* old, int to, const char* name) {
    return passOn("rename " + pathOf(from, old) + " -> " + pathOf(to, name), "renameat", from, old, to, name);
}

int rename(const char* old, const char* name) {
    return passOn("rename " + pathOf(AT_FDCWD, old) + " -> " + pathOf(AT_FDCWD, name), "rename", old, name);
}

int unlinkat(int folder, const char* name, int flags) {
    return passOn("unlink " + pathOf(folder, name), "unlinkat", folder, name, flags);
}

int unlink(const char* name) { return passOn("unlink " + pathOf(AT_FDCWD, name), "unlink", name); }

int rmdir(const char* name) { return passOn("unlink " + pathOf(AT_FDCWD, name), "rmdir", name); }

int mkdirat(int folder, const char* name, mode_t mode) {
    return passOn("mkdir " + pathOf(folder, name), "mkdirat", folder, name, mode);
}

int mkdir(const char* name, mode_t mode) {
    return passOn("mkdir " + pathOf(AT_FDCWD, name), "mkdir", name, mode);
}

int symlinkat(const char* target, int folder, const char* name) {
    return passOn("symlink " + pathOf(folder, name), "symlinkat", target, folder, name);
}

int symlink(const char* target, const char* name) {
    return passOn("symlink " + pathOf(AT_FDCWD, name), "symlink", target, name);
}

int linkat(int from, const char* old, int to, const char* name, int flags) {
    return passOn("link " + pathOf(from, old) + " -> " + pathOf(to, name), "linkat", from, old, to, name,
                  flags);
}

int link(const char* old, const char* name) {
    return passOn("link " + pathOf(AT_FDCWD, old) + " -> " + pathOf(AT_FDCWD, name), "link", old, name);
}

int fsync(int descriptor) { return flush("fsync", descriptor); }

int fdatasync(int descriptor) { return flush("fdatasync", descriptor); }

int syncfs(int descriptor) { return flush("syncfs", descriptor); }

int open(const char* path, int flags, ...) {
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = modeOf(flags, arguments);
    va_end(arguments);
    return opened("open", AT_FDCWD, path, flags, mode, false);
}

int open64(const char* path, int flags, ...) {
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = modeOf(flags, arguments);
    va_end(arguments);
    return opened("open64", AT_FDCWD, path, flags, mode, false);
}

int openat(int folder, const char* path, int flags, ...) {
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = modeOf(flags, arguments);
    va_end(arguments);
    return opened("openat", folder, path, flags, mode, true);
}

int openat64(int folder, const char* path, int flags, ...) {
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = modeOf(flags, arguments);
    va_end(arguments);
    return opened("openat64", folder, path, flags, mode, true);
}

} // extern "C"
