// Preloaded into a program under test: the first time the program sends window pixels to the X
// server (an image put or a copy to a window), the monotonic time in nanoseconds is written to
// the file named by STARTUP_BENCH_FRAME_FILE. The shared hooks call this before they look up the
// real function, so the time leaves out the look-up's wait for libraries another thread of the
// program is loading: that is the probe's cost, not the program's.
#include "bench/support/xcb_hooks.h"
#include "platform/common/file_descriptor.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

namespace {

std::atomic<bool> recorded{false};

} // namespace

const char* const probeName = "first_frame_probe";

void imageSent() {
    if (recorded.exchange(true)) {
        return;
    }
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const char* path = std::getenv("STARTUP_BENCH_FRAME_FILE");
    if (path == nullptr) {
        return;
    }
    char text[32];
    const int length = std::snprintf(text, sizeof text, "%lld\n",
                                     static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec);
    const FileDescriptor fd(::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (fd.isValid()) {
        [[maybe_unused]] const ssize_t written = ::write(fd.get(), text, static_cast<size_t>(length));
    }
}
