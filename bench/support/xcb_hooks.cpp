/*
 * Defines functions with the names and signatures of the xcb calls, so that in a preloaded library
 * the dynamic linker binds the program's calls here. Each hook reports the call, finds the real
 * function on first use and passes its arguments and cookie through unchanged.
 */
#include "bench/support/xcb_hooks.h"

#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <xcb/xcb.h>

namespace {

// The real function: next in the global scope, or in its library when that was loaded locally
// (Qt loads its platform plug-in, and with it the MIT-SHM library, that way).
template <typename Function>
Function next(const char* name, const char* library) {
    // RTLD_NEXT searches only the objects after this one, so the hook does not find itself and
    // recurse.
    void* found = dlsym(RTLD_NEXT, name);
    if (found == nullptr) {
        // RTLD_NOLOAD yields a handle only for a library that is already loaded, so no second copy
        // comes in. The handle is not closed, which keeps the library in place for as long as the
        // function pointer is used.
        if (void* handle = dlopen(library, RTLD_LAZY | RTLD_NOLOAD)) {
            found = dlsym(handle, name);
        }
    }
    if (found == nullptr) {
        std::fprintf(stderr, "%s: %s not found\n", probeName, name);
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
    imageSent();
    // The static is initialised once, even when several threads make the first call together, so
    // later calls skip the search.
    static const auto forward = next<decltype(&xcb_put_image)>("xcb_put_image", "libxcb.so.1");
    return forward(c, format, drawable, gc, width, height, dst_x, dst_y, left_pad, depth, data_len, data);
}

__attribute__((visibility("default"))) xcb_void_cookie_t
xcb_copy_area(xcb_connection_t* c, xcb_drawable_t src_drawable, xcb_drawable_t dst_drawable,
              xcb_gcontext_t gc, int16_t src_x, int16_t src_y, int16_t dst_x, int16_t dst_y, uint16_t width,
              uint16_t height) {
    imageSent();
    static const auto forward = next<decltype(&xcb_copy_area)>("xcb_copy_area", "libxcb.so.1");
    return forward(c, src_drawable, dst_drawable, gc, src_x, src_y, dst_x, dst_y, width, height);
}

// From the MIT-SHM extension, whose header is not installed here.
__attribute__((visibility("default"))) xcb_void_cookie_t
xcb_shm_put_image(xcb_connection_t* c, xcb_drawable_t drawable, xcb_gcontext_t gc, uint16_t total_width,
                  uint16_t total_height, uint16_t src_x, uint16_t src_y, uint16_t src_width,
                  uint16_t src_height, int16_t dst_x, int16_t dst_y, uint8_t depth, uint8_t format,
                  uint8_t send_event, uint32_t shmseg, uint32_t offset) {
    imageSent();
    static const auto forward = next<decltype(&xcb_shm_put_image)>("xcb_shm_put_image", "libxcb-shm.so.0");
    return forward(c, drawable, gc, total_width, total_height, src_x, src_y, src_width, src_height, dst_x,
                   dst_y, depth, format, send_event, shmseg, offset);
}
}
