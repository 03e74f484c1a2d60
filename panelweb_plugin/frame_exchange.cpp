#include "panelweb_plugin/frame_exchange.h"

namespace panelweb {

struct FrameExchange::Frame {
    explicit Frame(QImage rgba) : image(std::move(rgba)) {
        buffer.buffer = image.constBits();
        buffer.width = static_cast<std::size_t>(image.width());
        buffer.height = static_cast<std::size_t>(image.height());
    }

    QImage image;
    engine::PixelBuffer buffer;
};

namespace {

QImage transparentPixel() {
    QImage pixel(1, 1, QImage::Format_RGBA8888);
    pixel.fill(Qt::transparent);
    return pixel;
}

} // namespace

FrameExchange::FrameExchange() : back_(std::make_unique<Frame>(transparentPixel())) {}

FrameExchange::~FrameExchange() = default;

void FrameExchange::offer(const QImage& frame) {
    if (frame.isNull()) {
        return;
    }
    // Rows of 4-byte pixels are never padded, so the engine reads them as one block.
    auto next = std::make_unique<Frame>(frame.convertToFormat(QImage::Format_RGBA8888));
    {
        const std::lock_guard guard(lock_);
        std::swap(back_, next);
    }
}

const engine::PixelBuffer* FrameExchange::take() {
    std::unique_ptr<Frame> drawn;
    {
        const std::lock_guard guard(lock_);
        if (!back_) {
            return nullptr;
        }
        drawn = std::exchange(front_, std::move(back_));
    }
    // Only this thread writes the front slot, so it is read outside the lock.
    return &front_->buffer;
}

} // namespace panelweb
