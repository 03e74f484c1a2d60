// Preloaded into the launcher: counts the frames it sends to the X server. Images put or copied
// to a window less than kSameFrameNs after the one before belong to the same frame (one flush
// of several rectangles). The count is kept in the first eight bytes of the file named by
// IDLE_BENCH_FRAME_FILE, which the benchmark reads while the launcher runs. Calls are forwarded
// through RTLD_NEXT, so the launcher's behaviour is unchanged.
#include "platform/common/file_descriptor.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>
#include <xcb/xcb.h>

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

void countImage() {
    const std::int64_t now = nowNanoseconds();
    if (now - lastImage.exchange(now) < kSameFrameNs) {
        return;
    }
    if (std::uint64_t* count = counter()) {
        __atomic_add_fetch(count, 1, __ATOMIC_RELAXED);
    }
}

// The real function: next in the global scope, or in its library when that was loaded locally
// (Qt loads its platform plug-in, and with it the MIT-SHM library, that way).
template <typename Function>
Function next(const char* name, const char* library) {
    void* found = dlsym(RTLD_NEXT, name);
    if (found == nullptr) {
        if (void* handle = dlopen(library, RTLD_LAZY | RTLD_NOLOAD)) {
            found = dlsym(handle, name);
        }
    }
    if (found == nullptr) {
        std::fprintf(stderr, "frame_count_probe: %s not found\n", name);
        std::abort();
    }
    return reinterpret_cast<Function>(found);
}

} // namespace

extern "C" {

__attribute__((visibility("default"))) xcb_void_cookie_t
xcb_put_image(xcb_connection_t* c, uint8_t format, xcb_drawable_t drawable, xcb_gcontext_t gc, uint16_t width,
              uint16_t height, int16_t dst_x, int16_t dst_y, uint8_t left_pad, uint8_t depth,
              uint32_t data_len, const uint8_t* data) {
    countImage();
    static const auto forward = next<decltype(&xcb_put_image)>("xcb_put_image", "libxcb.so.1");
    return forward(c, format, drawable, gc, width, height, dst_x, dst_y, left_pad, depth, data_len, data);
}

__attribute__((visibility("default"))) xcb_void_cookie_t
xcb_copy_area(xcb_connection_t* c, xcb_drawable_t src_drawable, xcb_drawable_t dst_drawable,
              xcb_gcontext_t gc, int16_t src_x, int16_t src_y, int16_t dst_x, int16_t dst_y, uint16_t width,
              uint16_t height) {
    countImage();
    static const auto forward = next<decltype(&xcb_copy_area)>("xcb_copy_area", "libxcb.so.1");
    return forward(c, src_drawable, dst_drawable, gc, src_x, src_y, dst_x, dst_y, width, height);
}

// From the MIT-SHM extension, whose header is not installed here.
__attribute__((visibility("default"))) xcb_void_cookie_t
xcb_shm_put_image(xcb_connection_t* c, xcb_drawable_t drawable, xcb_gcontext_t gc, uint16_t total_width,
                  uint16_t total_height, uint16_t src_x, uint16_t src_y, uint16_t src_width,
                  uint16_t src_height, int16_t dst_x, int16_t dst_y, uint8_t depth, uint8_t format,
                  uint8_t send_event, uint32_t shmseg, uint32_t offset) {
    countImage();
    static const auto forward = next<decltype(&xcb_shm_put_image)>("xcb_shm_put_image", "libxcb-shm.so.0");
    return forward(c, drawable, gc, total_width, total_height, src_x, src_y, src_width, src_height, dst_x,
                   dst_y, depth, format, send_event, shmseg, offset);
}
}
