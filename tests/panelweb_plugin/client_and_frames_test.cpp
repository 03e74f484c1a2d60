/*
 * Tests the hand-over of painted frames to the engine, the client that ties a view to its browser,
 * and the pump that gives the browser's message loop its turns. The client runs against
 * FakeBrowserHost, which records what reaches it. Browsers and pump work come from later turns of
 * the Qt event loop, so the tests let the loop run, by processEvents or test_wait::until, before
 * they look at a result.
 */
#include "panelweb_plugin/chromium_embedded_client.h"
#include "panelweb_plugin/frame_exchange.h"
#include "panelweb_plugin/message_pump.h"
#include "tests/panelweb_plugin/fake_browser_host.h"
#include "tests/support/wait_until.h"

#include <QTimer>
#include <gtest/gtest.h>

using panelweb::ChromiumEmbeddedClient;
using panelweb::FrameExchange;
using panelweb::MessagePump;

namespace {

// The frames are one row high and differ in width, so the width is enough to tell which frame was
// handed over.
QImage filled(int width, QColor colour) {
    QImage image(width, 1, QImage::Format_ARGB32);
    image.fill(colour);
    return image;
}

// Gives 0 for no frame, which none of the offered frames has as its width, so a missing frame
// fails a comparison instead of being dereferenced.
std::size_t widthOf(const engine::PixelBuffer* frame) { return frame == nullptr ? 0 : frame->width; }

TEST(FrameExchange, HandsOverTheNewestFrameAndNeverAnOlderOne) {
    FrameExchange frames;
    // Even before anything is painted the first take returns a frame, so the engine has something
    // to draw.
    const engine::PixelBuffer* start = frames.take();
    ASSERT_NE(start, nullptr);
    EXPECT_EQ(start->width, 1u);
    EXPECT_EQ(start->buffer[3], 0) << "the start frame is one transparent pixel";
    EXPECT_EQ(frames.take(), nullptr) << "nothing newer: the engine keeps what it drew";

    frames.offer(filled(2, Qt::red));
    frames.offer(filled(3, Qt::red));
    EXPECT_EQ(widthOf(frames.take()), 3u) << "a frame replaced before it was taken is never drawn";
    EXPECT_EQ(frames.take(), nullptr) << "a second copy never goes back to the frame drawn before";

    // The three colour parts differ so that a swapped order shows. A little-endian machine stores
    // ARGB32 as blue, green, red, alpha, here 10 20 30 FF, but the engine's buffer has to begin
    // with red: 30 20 10 FF.
    frames.offer(filled(4, QColor(0x30, 0x20, 0x10)));
    const engine::PixelBuffer* frame = frames.take();
    ASSERT_EQ(widthOf(frame), 4u);
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(frame->buffer), 4), QByteArray("\x30\x20\x10\xFF", 4));
}

// The host is built with the log and the browser list, so both are declared before it. The
// callbacks capture this fixture, so it has to outlive the clients it makes, and the tests declare
// it first for that reason.
struct ClientFixture {
    std::vector<std::string> log;
    std::vector<FakeBrowser*> browsers;
    FakeBrowserHost host{log, -1, &browsers};
    int framesAvailable = 0;
    std::vector<std::string> pageCalls;

    std::unique_ptr<ChromiumEmbeddedClient> make(panelweb::ViewInfo info) {
        return std::make_unique<ChromiumEmbeddedClient>(
            std::move(info), host, [this] { ++framesAvailable; },
            [this](const std::string& method, engine::EncodableMap, panelweb::PageReply) {
                pageCalls.push_back(method);
            });
    }
};

panelweb::ViewInfo viewAt(int left, int top, int width, int height, QString url = "https://a.test/") {
    panelweb::ViewInfo info;
    info.url = std::move(url);
    info.left = left;
    info.top = top;
    info.width = width;
    info.height = height;
    return info;
}

TEST(ChromiumEmbeddedClient, ABrowserIsMadeLaterWithTheLatestUrlAndSizeAndNeverOnceClosed) {
    ClientFixture fixture;
    auto client = fixture.make(viewAt(0, 0, 400, 300));
    EXPECT_TRUE(fixture.browsers.empty()) << "never inside the constructor";
    // Changes made while there is no browser yet must be kept for it. It starts with this address
    // and 500 by 200, not with the values given to the constructor.
    client->loadUrl("https://b.test/");
    client->resize(500, 200);
    ASSERT_TRUE(test_wait::until([&] { return !fixture.browsers.empty(); }));
    EXPECT_EQ(fixture.browsers[0]->url(), "https://b.test/");
    EXPECT_EQ(fixture.browsers[0]->size(), QSize(500, 200));

    // The close comes before the event loop has had a turn, so the pending creation has to be
    // dropped.
    auto closedEarly = fixture.make(viewAt(0, 0, 10, 10, "https://early.test/"));
    closedEarly->close();
    // The browser is made from the next turn of the loop, before a timer started after it.
    bool turned = false;
    QTimer::singleShot(0, [&turned] { turned = true; });
    ASSERT_TRUE(test_wait::until([&turned] { return turned; }));
    EXPECT_EQ(fixture.browsers.size(), 1u) << "a view closed before its browser exists never gets one";
    EXPECT_EQ(std::count(fixture.log.begin(), fixture.log.end(), "create https://early.test/"), 0);
}

TEST(ChromiumEmbeddedClient, PointerEventsReachThePageAtViewCoordinates) {
    ClientFixture fixture;
    auto client = fixture.make(viewAt(200, 100, 400, 300));
    EXPECT_FALSE(client->handleMouse(QEvent(QEvent::Leave), {})) << "no browser yet: nothing is taken";
    ASSERT_TRUE(test_wait::until([&] { return client->hasBrowser(); }));
    FakeBrowser& browser = *fixture.browsers[0];

    // The same point serves as local, scene and global position, so the expected offset doesn't
    // depend on which of them is read.
    const auto mouse = [](QEvent::Type type, QPointF at) {
        return QMouseEvent(type, at, at, at, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    };
    // The view starts at (200, 100), so (215, 110) arrives as (15, 10). A drag to (199, 110)
    // arrives as (-1, 10) and the release at (100, 50) as (-100, -50): a page that saw the press
    // also sees how the drag goes on and ends outside. A double click reaches the page as another
    // press.
    const struct {
        QEvent::Type type;
        QPointF at;
        QEvent::Type arrives;
    } cases[] = {
        {QEvent::MouseMove, {215, 110}, QEvent::MouseMove},
        {QEvent::MouseMove, {199, 110}, QEvent::MouseMove}, // a drag beyond the edge
        {QEvent::MouseButtonPress, {210, 120}, QEvent::MouseButtonPress},
        {QEvent::MouseButtonDblClick, {210, 120}, QEvent::MouseButtonPress},
        {QEvent::MouseButtonRelease, {100, 50}, QEvent::MouseButtonRelease},
    };
    for (const auto& c : cases) {
        // Emptied for each case, so that the count below shows that one event makes exactly one
        // input.
        browser.inputs.clear();
        const QMouseEvent event = mouse(c.type, c.at);
        EXPECT_TRUE(client->handleMouse(event, c.at)) << c.at.x();
        ASSERT_EQ(browser.inputs.size(), 1u);
        EXPECT_EQ(browser.inputs[0].type, c.arrives);
        EXPECT_EQ(browser.inputs[0].position, c.at - QPointF(200, 100));
    }

    browser.inputs.clear();
    const QWheelEvent wheel({300, 200}, {300, 200}, {}, {0, 120}, Qt::NoButton, Qt::NoModifier,
                            Qt::NoScrollPhase, false);
    EXPECT_TRUE(client->handleMouse(wheel, {300, 200}));
    // Leave has no position of its own, so only its type is compared below.
    EXPECT_TRUE(client->handleMouse(QEvent(QEvent::Leave), {}));
    ASSERT_EQ(browser.inputs.size(), 2u);
    EXPECT_EQ(browser.inputs[0].position, QPointF(100, 100));
    EXPECT_EQ(browser.inputs[1].type, QEvent::Leave);
}

TEST(ChromiumEmbeddedClient, TheViewsRightAndBottomEdgesCountAsInside) {
    ClientFixture fixture;
    auto client = fixture.make(viewAt(200, 100, 400, 300));
    // The view spans 200 to 600 across and 100 to 400 down, both ends included. One pixel further
    // is outside, and 199.5 must not be rounded up to the left edge.
    const struct {
        QPointF at;
        bool inside;
    } cases[] = {{{600, 400}, true},
                 {{200, 100}, true},
                 {{601, 200}, false},
                 {{300, 401}, false},
                 {{199.5, 200}, false}};
    for (const auto& c : cases) {
        EXPECT_EQ(client->contains(c.at), c.inside) << c.at.x() << "," << c.at.y();
    }
}

TEST(ChromiumEmbeddedClient, InputMethodRectanglesAreGivenInTheEnginesCoordinates) {
    ClientFixture fixture;
    auto client = fixture.make(viewAt(200, 100, 400, 300));
    // Without a browser there is no caret to report, and the answer is an invalid QVariant instead
    // of an empty rectangle.
    EXPECT_FALSE(client->inputMethodQuery(Qt::ImCursorRectangle).isValid());
    ASSERT_TRUE(test_wait::until([&] { return client->hasBrowser(); }));
    // The view's offset is added to the page's rectangle: (10, 4) within the page becomes (210,
    // 104), and the size stays as it is.
    EXPECT_EQ(client->inputMethodQuery(Qt::ImCursorRectangle).toRectF(), QRectF(210, 104, 8, 16));
}

TEST(MessagePump, RunsWorkAtOnceOrAfterACappedDelayAndKeepsATickAlive) {
    int runs = 0;
    MessagePump pump([&runs] { ++runs; });

    pump.scheduleWork(100);
    QCoreApplication::processEvents();
    EXPECT_TRUE(pump.timerPending());
    EXPECT_EQ(pump.timerInterval(), 33) << "no wait is longer than 33 ms";
    pump.scheduleWork(5);
    QCoreApplication::processEvents();
    EXPECT_EQ(pump.timerInterval(), 5) << "a request replaces the pending timer";
    pump.scheduleWork(MessagePump::kIdleDelay);
    QCoreApplication::processEvents();
    EXPECT_EQ(pump.timerInterval(), 5) << "the idle request leaves a pending timer alone";
    EXPECT_EQ(runs, 0);

    // A negative delay counts as no delay, so the work doesn't wait for the 5 ms timer that is
    // still pending.
    pump.scheduleWork(-1);
    QCoreApplication::processEvents();
    EXPECT_EQ(runs, 1) << "a request without delay runs the work at once";
    QCoreApplication::processEvents();
    EXPECT_TRUE(pump.timerPending()) << "after work the keep-alive tick is set";
    EXPECT_EQ(pump.timerInterval(), 33);
    // One run came from the request above, so reaching three takes at least two ticks, each set by
    // the run before it.
    ASSERT_TRUE(test_wait::until([&] { return runs >= 3; })) << "the tick keeps the work going";

    pump.stopTimer();
    EXPECT_FALSE(pump.timerPending());
}

TEST(MessagePump, SleepsBetweenRequestsWhileTheTickIsNotWanted) {
    int runs = 0;
    bool wanted = false;
    MessagePump pump([&runs] { ++runs; });
    // The lambda reads the flag by reference each time it is asked, so the test can switch the
    // tick on and off while the pump is running.
    pump.setKeepAliveWanted([&wanted] { return wanted; });

    pump.scheduleWork(0);
    QCoreApplication::processEvents();
    EXPECT_EQ(runs, 1);
    EXPECT_FALSE(pump.timerPending()) << "no tick follows work nobody needs again";

    wanted = true;
    pump.scheduleWork(0);
    QCoreApplication::processEvents();
    EXPECT_TRUE(pump.timerPending()) << "once wanted, the next request brings the tick back";
    // The second run comes from the request, so a count of four needs two ticks after it.
    ASSERT_TRUE(test_wait::until([&] { return runs >= 4; })) << "the tick keeps the work going";

    wanted = false;
    // A tick that is already pending may still fire once, which is why one more run is allowed.
    // That run finds the flag false and sets no new timer.
    const int atStop = runs + 1;
    ASSERT_TRUE(test_wait::until([&] { return !pump.timerPending(); }));
    EXPECT_LE(runs, atStop) << "the tick ends after the first run that finds it unwanted";
}

TEST(MessagePump, WorkRequestedFromInsideTheWorkRunsExactlyOnceAfterIt) {
    int runs = 0;
    // The work needs the pump, but the lambda is written before the pump exists. The pointer is
    // filled in before the first request, so it is never null when the work runs.
    MessagePump* pumpPointer = nullptr;
    MessagePump pump([&] {
        ++runs;
        if (runs == 1) {
            // A nested event loop inside the work handles a request for more work.
            pumpPointer->scheduleWork(0);
            // The nested loop gets two turns, enough to deliver the new request while the outer
            // work is still going on. The pump has to remember it and not run it here.
            QCoreApplication::processEvents();
            QCoreApplication::processEvents();
            EXPECT_EQ(runs, 1) << "the work is never entered twice";
        }
    });
    pumpPointer = &pump;
    pump.scheduleWork(0);
    QCoreApplication::processEvents();
    // The remembered request gets its turn here. The second run asks for nothing more, so the
    // total stays at 2.
    QCoreApplication::processEvents();
    EXPECT_EQ(runs, 2);
    pump.stopTimer();
}

} // namespace
