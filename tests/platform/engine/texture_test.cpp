/*
 * Feeds a texture registrar from a fake pixel source and checks which frames come out. Marking a
 * texture makes the engine call its copy callback off the main thread; the fetched image then
 * becomes the registrar's frame for that id, and the widget draws it. FrameSource counts the
 * copies and releases in atomics, as the callback runs on another thread, and its gate lets a test
 * stop a fetch halfway. Fetches finish in their own time, so the tests wait for them with
 * test_wait::until.
 */
#include "platform/engine/texture_widget.h"
#include "tests/platform/engine/engine_test_support.h"

#include <QThread>
#include <atomic>
#include <gtest/gtest.h>
#include <semaphore>

using namespace engine;

namespace {

// A 2 x 2 frame: red, green on top; blue, half-transparent white below.
const std::uint8_t kPixels[] = {0xFF, 0, 0, 0xFF, 0, 0xFF, 0, 0xFF, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x80};

// A texture source as a plug-in keeps one: it hands out its frame and records how the engine
// called it.
struct FrameSource {
    // The buffer and the callback below both hold this object's address, so a source cannot be
    // moved to another place once made.
    PixelBuffer frame{kPixels, 2, 2, &FrameSource::released, this};
    std::atomic<int> copies{0};
    std::atomic<int> releases{0};
    std::atomic<bool> copiedOffTheMainThread{true};
    std::atomic<std::size_t> requestedWidth{0};
    // Starts with its one permit free. The callback takes it and puts it back, so it passes at
    // once unless a test holds the permit, in which case the fetch waits inside the callback.
    std::binary_semaphore gate{1};
    const PixelBuffer* answer = &frame;

    PixelBufferTexture texture{[this](std::size_t width, std::size_t) -> const PixelBuffer* {
        gate.acquire();
        gate.release();
        copiedOffTheMainThread = copiedOffTheMainThread && QThread::currentThread() != qApp->thread();
        requestedWidth = width;
        ++copies;
        return answer;
    }};

    static void released(void* context) { ++static_cast<FrameSource*>(context)->releases; }
};

QColor pixelAt(QWidget& widget, int x, int y) { return widget.grab().toImage().pixelColor(x, y); }

} // namespace

TEST(Texture, WidgetDrawsTheFrameFetchedFromThePixelBuffer) {
    TextureRegistrar registrar;
    FrameSource source;
    const std::int64_t id = registrar.registerTexture(&source.texture);
    ASSERT_GT(id, 0);

    QWidget window;
    window.setStyleSheet("background: black");
    window.resize(20, 20);
    TextureWidget widget(registrar, id, &window);
    widget.resize(20, 20);
    EXPECT_EQ(pixelAt(window, 5, 5), QColor(Qt::black)) << "nothing is drawn before the first frame";

    ASSERT_TRUE(registrar.markTextureFrameAvailable(id));
    ASSERT_TRUE(test_wait::until([&] { return !registrar.frame(id).isNull(); }));

    // The 2 x 2 frame is stretched to 20 x 20, so each source pixel fills a 10 x 10 block, and 5
    // and 15 are the middles of those blocks.
    EXPECT_EQ(pixelAt(window, 5, 5), QColor(255, 0, 0));
    EXPECT_EQ(pixelAt(window, 15, 5), QColor(0, 255, 0));
    EXPECT_EQ(pixelAt(window, 5, 15), QColor(0, 0, 255));
    // White with alpha 0x80 over black gives 255 * 128 / 255 = 128; the tolerance of 2 allows for
    // rounding.
    const QColor blended = pixelAt(window, 15, 15);
    EXPECT_NEAR(blended.red(), 128, 2) << "alpha is kept and blended over what lies below";
    EXPECT_TRUE(source.copiedOffTheMainThread);
    EXPECT_EQ(source.requestedWidth, 20u) << "the copy is asked for the drawn size";
    EXPECT_TRUE(test_wait::until([&] { return source.releases == 1; }));
}

TEST(Texture, MarksDuringAFetchFoldIntoOneFurtherFetch) {
    TextureRegistrar registrar;
    FrameSource source;
    const std::int64_t id = registrar.registerTexture(&source.texture);
    source.gate.acquire();
    ASSERT_TRUE(registrar.markTextureFrameAvailable(id));
    ASSERT_TRUE(registrar.markTextureFrameAvailable(id));
    ASSERT_TRUE(registrar.markTextureFrameAvailable(id));
    // The first fetch cannot pass the gate while all three marks come in, so the two later ones
    // must share one more: three marks, two copies.
    source.gate.release();
    ASSERT_TRUE(test_wait::until([&] { return source.copies == 2; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(source.copies, 2);
}

TEST(Texture, UnregisteringWaitsForAFetchInFlight) {
    TextureRegistrar registrar;
    FrameSource source;
    const std::int64_t id = registrar.registerTexture(&source.texture);
    source.gate.acquire();
    registrar.markTextureFrameAvailable(id);
    bool unregistered = false;
    registrar.unregisterTexture(id, [&] { unregistered = true; });
    EXPECT_FALSE(registrar.markTextureFrameAvailable(id)) << "no new frames once unregistering";
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::processEvents();
    }
    EXPECT_FALSE(unregistered) << "the raster thread may still be inside the copy callback";

    source.gate.release();
    ASSERT_TRUE(test_wait::until([&] { return unregistered; }));
    EXPECT_EQ(source.copies, 1);
    EXPECT_TRUE(registrar.frame(id).isNull());
}

TEST(Texture, FramesThatCannotBeDrawnKeepTheFrameBefore) {
    TextureRegistrar registrar;
    FrameSource source;
    const PixelBuffer noPixels{nullptr, 2, 2, &FrameSource::released, &source};
    const PixelBuffer noWidth{kPixels, 0, 2, nullptr, nullptr};
    // 2^20 by 2^20 pixels at four bytes each would be 2^42 bytes, far beyond the 16 in kPixels, so
    // it must be refused before any pixel is read.
    const PixelBuffer absurdSize{kPixels, std::size_t{1} << 20, std::size_t{1} << 20, nullptr, nullptr};
    const std::int64_t id = registrar.registerTexture(&source.texture);
    registrar.markTextureFrameAvailable(id);
    ASSERT_TRUE(test_wait::until([&] { return !registrar.frame(id).isNull(); }));

    for (const PixelBuffer* frame :
         {static_cast<const PixelBuffer*>(nullptr), &noPixels, &noWidth, &absurdSize}) {
        source.answer = frame;
        const int copiesBefore = source.copies;
        registrar.markTextureFrameAvailable(id);
        ASSERT_TRUE(test_wait::until([&] { return source.copies == copiesBefore + 1; }));
        QCoreApplication::processEvents();
        EXPECT_EQ(registrar.frame(id).pixelColor(0, 0), QColor(255, 0, 0));
    }
    // The first good frame and noPixels account for the two releases; the other cases carry no
    // release callback.
    EXPECT_TRUE(test_wait::until([&] { return source.releases == 2; }))
        << "an undrawable frame is still released";
}

TEST(Texture, RegistrationRules) {
    TextureRegistrar registrar;
    FrameSource first;
    FrameSource second;
    const std::int64_t a = registrar.registerTexture(&first.texture);
    const std::int64_t b = registrar.registerTexture(&second.texture);
    EXPECT_NE(a, b);
    // Ids are positive, so 0 stands for a refused registration.
    EXPECT_EQ(registrar.registerTexture(nullptr), 0);
    EXPECT_FALSE(registrar.markTextureFrameAvailable(a + b + 100));

    bool unknownDone = false;
    registrar.unregisterTexture(a + b + 100, [&] { unknownDone = true; });
    EXPECT_TRUE(test_wait::until([&] { return unknownDone; }))
        << "unregistering an unknown id still completes";

    registrar.shutDown();
    bool afterShutDown = false;
    // The callback runs inside this call, with no wait for the loop.
    registrar.unregisterTexture(a, [&] { afterShutDown = true; });
    EXPECT_TRUE(afterShutDown) << "after shut-down nothing can touch the texture";
    EXPECT_FALSE(registrar.markTextureFrameAvailable(b));
    EXPECT_EQ(registrar.registerTexture(&first.texture), 0);
}
