#pragma once

#include "platform/engine/texture_registrar.h"

#include <QImage>
#include <memory>
#include <mutex>

namespace panelweb {

// Hands a view's frames from the main thread, which paints them, to the engine's raster
// thread, which copies them into the texture. Only pointers change under the lock; the colour
// conversion happens before it and freeing after it.
class FrameExchange {
public:
    // Starts with one transparent pixel, so the texture has a frame before the first paint.
    FrameExchange();
    ~FrameExchange();
    FrameExchange(const FrameExchange&) = delete;
    FrameExchange& operator=(const FrameExchange&) = delete;

    // Main thread: the newest frame, in any format; it replaces a frame not yet taken.
    void offer(const QImage& frame);

    // Raster thread: the newest frame not yet taken, as red, green, blue, alpha bytes, valid
    // until the next call; none when nothing newer came, so the engine keeps what it drew and
    // never goes back to an older frame.
    const engine::PixelBuffer* take();

private:
    struct Frame;

    std::mutex lock_;
    std::unique_ptr<Frame> back_;
    std::unique_ptr<Frame> front_;
};

// A view's texture as the engine holds it: the exchange and the texture reading from it.
struct ViewTexture {
    FrameExchange frames;
    engine::PixelBufferTexture texture{[this](std::size_t, std::size_t) {
        return frames.take();
    }};
};

} // namespace panelweb
