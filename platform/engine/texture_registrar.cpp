#include "platform/engine/texture_registrar.h"

#include <limits>

namespace engine {

namespace {

// Guards the QImage arithmetic against sizes no real frame has.
constexpr std::size_t kMaxFrameBytes = std::size_t{1} << 30;

bool isDrawable(const PixelBuffer& frame) {
    return frame.buffer != nullptr && frame.width > 0 && frame.height > 0 &&
           frame.width <= static_cast<std::size_t>(std::numeric_limits<int>::max() / 4) &&
           frame.height <= kMaxFrameBytes / (frame.width * 4);
}

// Runs on the raster thread: asks the texture for its frame and takes a copy of the pixels.
QImage copyFrame(const PixelBufferTexture& texture, QSize drawSize) {
    const PixelBuffer* frame = texture.copyBuffer(static_cast<std::size_t>(std::max(drawSize.width(), 0)),
                                                  static_cast<std::size_t>(std::max(drawSize.height(), 0)));
    if (frame == nullptr) {
        return {};
    }
    QImage copy;
    if (isDrawable(*frame)) {
        const int width = static_cast<int>(frame->width);
        copy =
            QImage(frame->buffer, width, static_cast<int>(frame->height), width * 4, QImage::Format_RGBA8888)
                .copy();
    }
    if (frame->releaseCallback != nullptr) {
        frame->releaseCallback(frame->releaseContext);
    }
    return copy;
}

} // namespace

TextureRegistrar::TextureRegistrar(QObject* parent) : QObject(parent) {
    rasterThread_ = std::thread([this] { runRasterThread(); });
}

TextureRegistrar::~TextureRegistrar() { shutDown(); }

std::int64_t TextureRegistrar::registerTexture(PixelBufferTexture* texture) {
    if (texture == nullptr || shutDown_) {
        return 0;
    }
    const std::int64_t id = nextId_++;
    entries_[id].texture = texture;
    return id;
}

bool TextureRegistrar::markTextureFrameAvailable(std::int64_t id) {
    const auto found = entries_.find(id);
    if (shutDown_ || found == entries_.end() || found->second.unregistering) {
        return false;
    }
    Entry& entry = found->second;
    if (entry.fetching) {
        entry.fetchAgain = true;
    } else {
        fetch(id, entry);
    }
    return true;
}

void TextureRegistrar::fetch(std::int64_t id, Entry& entry) {
    entry.fetching = true;
    postToRasterThread([this, id, texture = entry.texture, drawSize = entry.drawSize] {
        const QImage image = copyFrame(*texture, drawSize);
        QMetaObject::invokeMethod(
            this, [this, id, image] { frameFetched(id, image); }, Qt::QueuedConnection);
    });
}

void TextureRegistrar::frameFetched(std::int64_t id, const QImage& image) {
    const auto found = entries_.find(id);
    if (found == entries_.end() || found->second.unregistering) {
        return;
    }
    Entry& entry = found->second;
    entry.fetching = false;
    if (!image.isNull()) {
        entry.frame = image;
        emit frameReady(id);
    }
    if (std::exchange(entry.fetchAgain, false) && !shutDown_) {
        fetch(id, entry);
    }
}

void TextureRegistrar::unregisterTexture(std::int64_t id, std::function<void()> onUnregistered) {
    const auto found = entries_.find(id);
    if (found == entries_.end()) {
        if (onUnregistered) {
            QMetaObject::invokeMethod(this, std::move(onUnregistered), Qt::QueuedConnection);
        }
        return;
    }
    Entry& entry = found->second;
    if (onUnregistered) {
        entry.onUnregistered.push_back(std::move(onUnregistered));
    }
    if (entry.unregistering) {
        return;
    }
    entry.unregistering = true;
    if (shutDown_) {
        finishUnregistering(id);
        return;
    }
    // Queued behind every fetch of this texture, so it completes once none can still run.
    postToRasterThread([this, id] {
        QMetaObject::invokeMethod(
            this, [this, id] { finishUnregistering(id); }, Qt::QueuedConnection);
    });
}

void TextureRegistrar::finishUnregistering(std::int64_t id) {
    const auto found = entries_.find(id);
    if (found == entries_.end()) {
        return;
    }
    const std::vector<std::function<void()>> callbacks = std::move(found->second.onUnregistered);
    entries_.erase(found);
    emit textureUnregistered(id);
    for (const auto& callback : callbacks) {
        callback();
    }
}

void TextureRegistrar::shutDown() {
    if (shutDown_) {
        return;
    }
    shutDown_ = true;
    {
        const std::lock_guard lock(jobsMutex_);
        stopping_ = true;
        jobs_.clear();
    }
    jobsChanged_.notify_all();
    rasterThread_.join();
    std::vector<std::int64_t> unregistering;
    for (const auto& [id, entry] : entries_) {
        if (entry.unregistering) {
            unregistering.push_back(id);
        }
    }
    for (const std::int64_t id : unregistering) {
        finishUnregistering(id);
    }
}

QImage TextureRegistrar::frame(std::int64_t id) const {
    const auto found = entries_.find(id);
    return found == entries_.end() ? QImage() : found->second.frame;
}

void TextureRegistrar::setDrawSize(std::int64_t id, QSize pixels) {
    const auto found = entries_.find(id);
    if (found != entries_.end()) {
        found->second.drawSize = pixels;
    }
}

void TextureRegistrar::postToRasterThread(std::function<void()> job) {
    {
        const std::lock_guard lock(jobsMutex_);
        jobs_.push_back(std::move(job));
    }
    jobsChanged_.notify_one();
}

void TextureRegistrar::runRasterThread() {
    while (true) {
        std::function<void()> job;
        {
            std::unique_lock lock(jobsMutex_);
            jobsChanged_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
            if (stopping_) {
                return;
            }
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        job();
    }
}

} // namespace engine
