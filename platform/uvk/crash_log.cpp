#include "platform/uvk/crash_log.h"

#include "platform/common/file_descriptor.h"

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <execinfo.h>
#include <fcntl.h>
#include <iterator>
#include <unistd.h>

namespace uvk {

namespace {

constexpr size_t kPathCapacity = 4096;
char crashLogPath[kPathCapacity];

constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
// What handled each signal before, so that the process's own handlers still run after ours.
struct sigaction previousActions[std::size(kFatalSignals)];

const char* signalName(int signal) {
    switch (signal) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGFPE: return "SIGFPE";
    case SIGILL: return "SIGILL";
    case SIGABRT: return "SIGABRT";
    default: return "signal";
    }
}

// Appends the decimal digits of value; no allocation, usable inside a signal handler.
size_t appendNumber(char* out, size_t at, size_t capacity, unsigned long long value) {
    char digits[24];
    size_t count = 0;
    do {
        digits[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0 && count < sizeof digits);
    while (count > 0 && at < capacity) {
        out[at++] = digits[--count];
    }
    return at;
}

size_t appendText(char* out, size_t at, size_t capacity, const char* text) {
    while (*text != '\0' && at < capacity) {
        out[at++] = *text++;
    }
    return at;
}

void writeAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written <= 0) {
            return;
        }
        data += written;
        size -= static_cast<size_t>(written);
    }
}

// Async-signal-safe throughout: the descriptor owner only calls close().
void writeCrashRecord(int signal) {
    const FileDescriptor fd(::open(crashLogPath, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600));
    if (!fd.isValid()) {
        return;
    }
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    char line[160];
    size_t size = appendText(line, 0, sizeof line, "uvk crash: signal ");
    size = appendNumber(line, size, sizeof line, static_cast<unsigned long long>(signal));
    size = appendText(line, size, sizeof line, " (");
    size = appendText(line, size, sizeof line, signalName(signal));
    size = appendText(line, size, sizeof line, ") pid ");
    size = appendNumber(line, size, sizeof line, static_cast<unsigned long long>(::getpid()));
    size = appendText(line, size, sizeof line, " time ");
    size = appendNumber(line, size, sizeof line, static_cast<unsigned long long>(now.tv_sec));
    size = appendText(line, size, sizeof line, "\n");
    writeAll(fd.get(), line, size);
    void* frames[64];
    ::backtrace_symbols_fd(frames, ::backtrace(frames, 64), fd.get());
}

void onFatalSignal(int signal) {
    writeCrashRecord(signal);
    // Raised again for the handler that was there before; by default that ends the process as
    // the signal would have.
    for (size_t i = 0; i < std::size(kFatalSignals); ++i) {
        if (kFatalSignals[i] == signal) {
            ::sigaction(signal, &previousActions[i], nullptr);
        }
    }
    ::raise(signal);
}

} // namespace

void installCrashLog(const std::string& file) {
    if (file.empty() || file.size() >= kPathCapacity) {
        return;
    }
    std::memcpy(crashLogPath, file.c_str(), file.size() + 1);
    // backtrace() loads its unwinder on first use; doing that here keeps the handler free of it.
    void* warmUp[1];
    ::backtrace(warmUp, 1);
    // A separate stack lets the handler run after a stack overflow. It is in use for the rest of
    // the process, held here rather than only by the kernel.
    static constexpr size_t kStackSize = 64 * 1024;
    static void* const handlerStack = std::malloc(kStackSize);
    if (handlerStack != nullptr) {
        stack_t alternate{};
        alternate.ss_sp = handlerStack;
        alternate.ss_size = kStackSize;
        ::sigaltstack(&alternate, nullptr);
    }
    struct sigaction action {};
    action.sa_handler = onFatalSignal;
    action.sa_flags = SA_RESETHAND | SA_ONSTACK | SA_NODEFER;
    sigemptyset(&action.sa_mask);
    for (size_t i = 0; i < std::size(kFatalSignals); ++i) {
        ::sigaction(kFatalSignals[i], &action, &previousActions[i]);
    }
}

} // namespace uvk
