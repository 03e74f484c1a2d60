#pragma once

#include "platform/engine/engine_export.h"

#include <QImage>
#include <QObject>
#include <QSize>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

namespace engine {

// One frame handed to the engine: width x height pixels of 4 bytes in the order red, green,
// blue, alpha, rows from top to bottom without padding. The release callback, when set, runs
// once the engine has taken its copy.
struct ZORVAN_ENGINE_EXPORT PixelBuffer {
    const std::uint8_t* buffer = nullptr;
    std::size_t width = 0;
    std::size_t height = 0;
    void (*releaseCallback)(void* context) = nullptr;
    void* releaseContext = nullptr;
};

// A texture whose pixels the engine fetches through a copy callback. The callback runs on the
// engine's raster thread with the size the texture is drawn at, and returns the frame to
// draw (valid until the callback is called again) or none to keep the frame drawn before.
class ZORVAN_ENGINE_EXPORT PixelBufferTexture {
public:
    using CopyBufferCallback = std::function<const PixelBuffer*(std::size_t width, std::size_t height)>;

    explicit PixelBufferTexture(CopyBufferCallback copyBuffer) : copyBuffer_(std::move(copyBuffer)) {}

    const PixelBuffer* copyBuffer(std::size_t width, std::size_t height) const {
        return copyBuffer_(width, height);
    }

private:
    CopyBufferCallback copyBuffer_;
};

// The engine's textures. Main thread only, except the copy callbacks, which the raster thread
// runs. A frame is fetched after each markTextureFrameAvailable (marks that come while a fetch
// runs are folded into one further fetch) and kept until the next one.
class ZORVAN_ENGINE_EXPORT TextureRegistrar : public QObject {
    Q_OBJECT
public:
    explicit TextureRegistrar(QObject* parent = nullptr);
    ~TextureRegistrar() override;

    // The texture must stay alive until its unregistration completes. Returns the texture's
    // id: positive and never reused; 0 when the texture is null or the engine has shut down.
    std::int64_t registerTexture(PixelBufferTexture* texture);

    // False for an id that is not registered (or is being unregistered).
    bool markTextureFrameAvailable(std::int64_t id);

    // The callback runs on the main thread once the raster thread can no longer touch the
    // texture (at once after shut-down); it also runs for an id that is not registered.
    void unregisterTexture(std::int64_t id, std::function<void()> onUnregistered = {});

    // Stops the raster thread; pending unregistrations complete. Called by the engine's
    // shut-down and by the destructor.
    void shutDown();

    // The frame last fetched for the texture; a null image when there is none.
    QImage frame(std::int64_t id) const;

    // The size in device pixels at which the texture is drawn, passed to its copy callback.
    void setDrawSize(std::int64_t id, QSize pixels);

signals:
    void frameReady(qint64 id);
    void textureUnregistered(qint64 id);

private:
    struct Entry {
        PixelBufferTexture* texture = nullptr;
        QImage frame;
        QSize drawSize;
        bool fetching = false;
        bool fetchAgain = false;
        bool unregistering = false;
        std::vector<std::function<void()>> onUnregistered;
    };

    void fetch(std::int64_t id, Entry& entry);
    void frameFetched(std::int64_t id, const QImage& image);
    void finishUnregistering(std::int64_t id);
    void postToRasterThread(std::function<void()> job);
    void runRasterThread();

    std::map<std::int64_t, Entry> entries_;
    std::int64_t nextId_ = 1;
    bool shutDown_ = false;

    std::thread rasterThread_;
    std::mutex jobsMutex_;
    std::condition_variable jobsChanged_;
    std::deque<std::function<void()>> jobs_;
    bool stopping_ = false;
};

} // namespace engine
