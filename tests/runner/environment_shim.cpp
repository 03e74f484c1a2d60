// Preloaded into a program under test (LD_PRELOAD): appends a line "<pid> <call> <name>" to the
// file ZORVAN_ENV_SHIM_RECORD for every change of the process's environment (setenv, unsetenv,
// putenv, clearenv) made while the process has more than one thread, where another thread may be
// reading the environment at that moment. Changes made while the process is one thread are safe
// and not recorded. Each process that loads it writes "<pid> loaded" first; the programs it starts
// load it as well.
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

template <typename F>
F real(const char* name) {
    return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

// The process's threads, as the kernel counts them (/proc/self/status "Threads:").
long threads() {
    const int status = ::open("/proc/self/status", O_RDONLY | O_CLOEXEC);
    if (status < 0) {
        return 0;
    }
    char buffer[4096];
    const ssize_t got = ::read(status, buffer, sizeof buffer - 1);
    ::close(status);
    buffer[got > 0 ? got : 0] = '\0';
    const char* line = std::strstr(buffer, "\nThreads:");
    return line == nullptr ? 0 : std::strtol(line + std::strlen("\nThreads:"), nullptr, 10);
}

void note(const std::string& what) {
    const char* path = std::getenv("ZORVAN_ENV_SHIM_RECORD");
    const int file = path == nullptr ? -1 : ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (file < 0) {
        return;
    }
    const std::string line = std::to_string(::getpid()) + " " + what + "\n";
    [[maybe_unused]] const ssize_t written = ::write(file, line.data(), line.size());
    ::close(file);
}

__attribute__((constructor)) void start() { note("loaded"); }

void record(const char* call, const std::string& name) {
    if (threads() > 1) {
        note(std::string(call) + " " + name);
    }
}

} // namespace

extern "C" {

int setenv(const char* name, const char* value, int overwrite) {
    record("setenv", name);
    return real<int (*)(const char*, const char*, int)>("setenv")(name, value, overwrite);
}

int unsetenv(const char* name) {
    record("unsetenv", name);
    return real<int (*)(const char*)>("unsetenv")(name);
}

int putenv(char* entry) {
    const std::string text(entry);
    record("putenv", text.substr(0, text.find('=')));
    return real<int (*)(char*)>("putenv")(entry);
}

int clearenv() {
    record("clearenv", "");
    return real<int (*)()>("clearenv")();
}

} // extern "C"
