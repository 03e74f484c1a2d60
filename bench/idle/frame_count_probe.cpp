// Preloaded into the launcher: counts the frames it sends to the X server. Images put or copied
// to a window less than kSameFrameNs after the one before belong to the same frame (one flush
// of several rectangles). The count is kept in the first eight bytes of the file named by
// IDLE_BENCH_FRAME_FILE, which the benchmark reads while the launcher runs. Calls are forwarded
// through RTLD_NEXT, so the launcher's behaviour is unchanged.
#include "bench/support/xcb_hooks.h"
#include "platform/common/file_descriptor.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace {

constexpr std::int64_t kSameFrameNs = 4000000;

std::int64_t nowNanoseconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

// The shared counter, mapped on first use; none when the variable is unset.
std::uint64_t* counter() {
    static std::uint64_t* const mapped = []() -> std::uint64_t* {
        const char* path = std::getenv("IDLE_BENCH_FRAME_FILE");
        if (path == nullptr) {
            return nullptr;
        }
        const FileDescriptor fd(::open(path, O_RDWR | O_CLOEXEC));
        if (!fd.isValid()) {
            return nullptr;
        }
        void* memory = mmap(nullptr, sizeof(std::uint64_t), PROT_READ | PROT_WRITE, MAP_SHARED, fd.get(), 0);
        return memory == MAP_FAILED ? nullptr : static_cast<std::uint64_t*>(memory);
    }();
    return mapped;
}

std::atomic<std::int64_t> lastImage{0};

} // namespace

const char* const probeName = "frame_count_probe";

void imageSent() {
    const std::int64_t now = nowNanoseconds();
    if (now - lastImage.exchange(now) < kSameFrameNs) {
        return;
    }
    if (std::uint64_t* count = counter()) {
        __atomic_add_fetch(count, 1, __ATOMIC_RELAXED);
    }
}
