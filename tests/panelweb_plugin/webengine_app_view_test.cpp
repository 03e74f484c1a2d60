// Web views as the application makes and leaves them, over the real web engine: the ratio frames
// are drawn at, and what a page may still do when its view goes.
#include "app/chromium/chromium.h"
#include "devserver/files/file_host.h"
#include "panelweb_plugin/webengine_browser.h"
#include "panelweb_plugin/webengine_browser_host.h"
#include "platform/engine/engine_view.h"
#include "platform/engine/texture_registrar.h"
#include "tests/panelweb_plugin/plugin_fixture.h"
#include "tests/support/await_task.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWheelEvent>
#include <QWindow>
#include <map>

using engine::EncodableMap;
using engine::EncodableValue;
using panelweb::processState;
using plugin_test::call;
using plugin_test::createView;
using plugin_test::viewArguments;

namespace {

constexpr std::chrono::milliseconds kPageLimit{60000};

// Dark text on white, large enough to have many glyph edges.
constexpr char kTextPage[] = R"(<!doctype html>
<html><body style="margin:0;background:#fff;color:#000;font:20px sans-serif">
<p style="margin:4px">Sharp edges of every letter 0123456789</p>
<p style="margin:4px">The quick brown fox jumps over the lazy dog</p>
<p style="margin:4px">ABCDEFGHIJKLMNOPQRSTUVWXYZ abcdefghijklmnopqrstuvwxyz</p>
<p style="margin:4px" id="query"></p>
<script>
document.getElementById('query').textContent = location.search;
window._invoke_('document_ready', {query: location.search}, function () {});
</script>
</body></html>)";

// Reports both its unload events to the host it came from.
constexpr char kReportingPage[] = R"(<!doctype html>
<html><body style="margin:0;background:#0f0"><script>
addEventListener('beforeunload', function () { fetch('/reports/beforeunload', {keepalive: true}); });
addEventListener('unload', function () { fetch('/reports/unload', {keepalive: true}); });
window._invoke_('document_ready', {}, function () {});
</script></body></html>)";

// Never finishes its unload events.
constexpr char kHangingPage[] = R"(<!doctype html>
<html><body style="margin:0;background:#0f0"><script>
addEventListener('beforeunload', function () { for (;;) {} });
addEventListener('unload', function () { for (;;) {} });
window._invoke_('document_ready', {}, function () {});
</script></body></html>)";

// Reports where the page saw a press; blue, with a text, so the test knows it has drawn, and a
// red square of 10 in its corner, so the test knows at what zoom.
constexpr char kPressPage[] = R"(<!doctype html>
<html><body style="margin:0;background:#00f;color:#fff">
<div style="position:absolute;left:0;top:0;width:10px;height:10px;background:#f00"></div>
<p style="position:absolute;left:0;top:100px;margin:0">press</p>
<script>
document.addEventListener('mousedown', function (e) {
  window._invoke_('pressed', {x: e.clientX, y: e.clientY}, function () {});
});
</script></body></html>)";

// Tall, and reports where it has scrolled to; drawn like the page above.
constexpr char kScrollPage[] = R"(<!doctype html>
<html><body style="margin:0;height:5000px;background:#00f;color:#fff">
<div style="position:absolute;left:0;top:0;width:10px;height:10px;background:#f00"></div>
<p style="position:absolute;left:0;top:100px;margin:0">scroll</p>
<script>
addEventListener('scroll', function () { window._invoke_('scrolled', {y: Math.round(scrollY)}, function () {}); });
</script></body></html>)";

// Three screens side by side, of the ratios the frames are checked at.
constexpr char kScreens[] = R"({"screens": [
{"name": "ratio-1", "x": 0, "y": 0, "width": 1600, "height": 1000, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1},
{"name": "ratio-1.5", "x": 1600, "y": 0, "width": 1600, "height": 1000, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1.5},
{"name": "ratio-2", "x": 3200, "y": 0, "width": 1600, "height": 1000, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 2}
]})";

// Of the pixels that are not background, the share of mid-tones. A glyph's edge drawn for the
// frame's own pixels is about one pixel wide at any ratio while the glyph grows with the ratio,
// so the share falls as the ratio grows; a frame stretched from a smaller one keeps its share.
double edgeShare(const QImage& frame) {
    qint64 ink = 0;
    qint64 edge = 0;
    for (int y = 0; y < frame.height(); ++y) {
        for (int x = 0; x < frame.width(); ++x) {
            const int grey = qGray(frame.pixel(x, y));
            if (grey < 224) {
                ++ink;
                edge += grey > 32 ? 1 : 0;
            }
        }
    }
    return ink == 0 ? 1.0 : static_cast<double>(edge) / static_cast<double>(ink);
}

class AppWebViews : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        root = new QString(test_env::freshDir("pages"));
        test_env::writeFile(*root + "/text.html", kTextPage);
        test_env::writeFile(*root + "/reporting.html", kReportingPage);
        test_env::writeFile(*root + "/hanging.html", kHangingPage);
        test_env::writeFile(*root + "/press.html", kPressPage);
        test_env::writeFile(*root + "/scroll.html", kScrollPage);
        files = new devserver::FileHost(*root);
        ASSERT_TRUE(files->start());
    }
    static void TearDownTestSuite() {
        delete files;
        delete root;
    }

    void TearDown() override {
        engine.reset();
        panelweb::terminate([] {});
        processState().browser.reset();
    }

    void start() {
        panelweb::BridgePolicy policy;
        policy.developmentOrigin = origin();
        panelweb::executeProcess(std::make_unique<panelweb::WebEngineBrowserHost>(policy));
        engine = plugin_test::startEngine(QSize(640, 480));
        ASSERT_NE(engine, nullptr);
        PanelWebRegisterWithRegistrar(&engine->registrarForPlugin("PanelWeb"));
        engine->view()->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(engine->view(), test_wait::scaledMs()));
    }

    static QString origin() { return QStringLiteral("http://127.0.0.1:%1").arg(files->port()); }
    static std::string page(const char* name) { return (origin() + "/" + name).toStdString(); }

    static QWebEngineProfile* profile() {
        auto* host = dynamic_cast<panelweb::WebEngineBrowserHost*>(processState().browser.get());
        return host != nullptr ? host->profile() : nullptr;
    }
    static qsizetype openPages() {
        QWebEngineProfile* engineProfile = profile();
        return engineProfile != nullptr
                   ? engineProfile->findChildren<QWebEnginePage*>(Qt::FindDirectChildrenOnly).size()
                   : 0;
    }
    static bool reported(const QString& path) {
        const QList<devserver::FileRequest> requests = files->requests();
        return std::any_of(requests.begin(), requests.end(),
                           [&](const devserver::FileRequest& request) { return request.path == path; });
    }
    // Waits for the page's first call, so its handlers are in place.
    static void waitForReady(std::int64_t id) {
        const plugin_test::PendingCall poll = plugin_test::nextCall(id);
        ASSERT_TRUE(poll.wait(kPageLimit));
    }

    // Runs the body in a process of its own whose screens have the ratios 1, 1.5 and 2.
    static void onScreensOfThreeRatios(const std::function<void()>& body) {
        const QString config = test_env::freshDir("screens") + "/screens.json";
        test_env::writeFile(config, kScreens);
        const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
        qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + config.toUtf8());
        test_env::inOwnProcess(body);
        qputenv("QT_QPA_PLATFORM", platform);
    }
    QScreen* screenOfRatio(qreal ratio) const {
        for (QScreen* screen : QGuiApplication::screens()) {
            if (qFuzzyCompare(screen->devicePixelRatio(), ratio)) {
                return screen;
            }
        }
        ADD_FAILURE() << "no screen of ratio " << ratio;
        return QGuiApplication::primaryScreen();
    }
    // The user drags the launcher's window onto the screen.
    void moveWindowTo(QScreen* screen) {
        QWidget* window = engine->view()->window();
        window->move(screen->geometry().topLeft() + QPoint(40, 40));
        window->windowHandle()->setScreen(screen);
        ASSERT_TRUE(test_wait::until(
            [&] { return qFuzzyCompare(window->devicePixelRatioF(), screen->devicePixelRatio()); }));
    }
    // A web view of the application on the engine's view, as the tutorial page makes it.
    // Each page it shows reports its query into readyQueries.
    chromium::ChromiumView* appView(const std::string& url, QRect geometry) {
        chromium::Handlers handlers{{"document_ready", [this](const EncodableMap& arguments) {
                                         const EncodableValue* query = arguments.find("query");
                                         if (query != nullptr && query->holds<std::string>()) {
                                             readyQueries.push_back(*query->getIf<std::string>());
                                         }
                                         return std::nullopt;
                                     }}};
        auto* view = chromium::Chromium::buildChromiumView(
            {&plugin_test::appMessenger(), &engine->textureRegistrar(), engine->view()},
            QString::fromStdString(url), std::move(handlers), {}, engine->view()->rootWidget());
        view->setGeometry(geometry);
        view->show();
        EXPECT_TRUE(test_wait::until([&] { return view->viewId().has_value(); }, kPageLimit));
        return view;
    }
    // A view at 10, 20, 300 by 200 of a blue page with a red square of 10 in its corner, once
    // the page is drawn at the ratio: the page takes its zoom a moment after its first frames,
    // and input that comes before lands elsewhere. 0 when it is not drawn so.
    std::int64_t zoomedView(const char* name, double ratio) {
        EncodableMap arguments = viewArguments(page(name), 10, 20, 300, 200);
        arguments.insertOrAssign("dpr", ratio);
        const std::int64_t id = createView(arguments);
        const int edge = static_cast<int>(10 * ratio);
        const bool shown = test_wait::until(
            [&] {
                const QImage frame = engine->textureRegistrar().frame(id);
                return frame.size() == QSize(300, 200) * ratio &&
                       frame.pixelColor(edge - 2, edge - 2) == QColor(255, 0, 0) &&
                       frame.pixelColor(edge + 2, edge + 2) == QColor(0, 0, 255);
            },
            kPageLimit);
        return shown ? id : 0;
    }
    // The view's first frame of that size whose edge share is below the bound: a page that is
    // laid out again or zoomed takes a few frames to settle.
    QImage textFrame(std::int64_t id, QSize size, double shareBound = 1.0, const QImage& unlike = {}) {
        QImage frame;
        const bool drawn = test_wait::until(
            [&] {
                frame = engine->textureRegistrar().frame(id);
                return frame.size() == size && edgeShare(frame) < shareBound && frame != unlike;
            },
            kPageLimit);
        EXPECT_TRUE(drawn) << "no frame of " << size.width() << "x" << size.height()
                           << " with an edge share below " << shareBound << "; the last was " << frame.width()
                           << "x" << frame.height() << " with " << edgeShare(frame);
        return frame;
    }

    static QString* root;
    static devserver::FileHost* files;
    std::unique_ptr<engine::Engine> engine;
    std::vector<std::string> readyQueries;
};

QString* AppWebViews::root = nullptr;
devserver::FileHost* AppWebViews::files = nullptr;

TEST_F(AppWebViews, DestroyingAViewLetsItsPageReportItsUnload) {
    start();
    const std::int64_t id = createView(viewArguments(page("reporting.html"), 0, 0, 320, 200));
    waitForReady(id);
    ASSERT_TRUE(call("zorvan/chromium", "destroy_view", EncodableValue(id)).isSuccess());
    EXPECT_TRUE(test_wait::until([] { return reported("reports/beforeunload"); }));
    EXPECT_TRUE(test_wait::until([] { return reported("reports/unload"); }));
    EXPECT_TRUE(test_wait::until([] { return openPages() == 0; }));
}

TEST_F(AppWebViews, APageThatHangsInItsUnloadStillGoesWithinTheLimit) {
    start();
    const std::int64_t id = createView(viewArguments(page("hanging.html"), 0, 0, 320, 200));
    waitForReady(id);
    ASSERT_EQ(openPages(), 1);
    ASSERT_TRUE(call("zorvan/chromium", "destroy_view", EncodableValue(id)).isSuccess());
    // The limit, and what a loaded machine adds to a timer of the event loop.
    EXPECT_TRUE(
        test_wait::until([] { return openPages() == 0; },
                         std::chrono::milliseconds(panelweb::WebEngineBrowser::kUnloadLimitMs + 3000)));
}

TEST_F(AppWebViews, PagesDrawAtTheRatioOfTheWindowsScreenAsSharpAsAtRatioOne) {
    onScreensOfThreeRatios([this] {
        start();
        const QSize logical(400, 120);
        moveWindowTo(screenOfRatio(1.0));
        chromium::ChromiumView* view = appView(page("text.html"), QRect(QPoint(20, 30), logical));
        // Once all three lines show, the frame stops changing.
        QImage previous;
        (void)textFrame(*view->viewId(), logical);
        ASSERT_TRUE(test_wait::until(
            [&] {
                previous = engine->textureRegistrar().frame(*view->viewId());
                // A frame that holds this long has stopped changing.
                QTest::qWait(200);
                return previous == engine->textureRegistrar().frame(*view->viewId());
            },
            kPageLimit));
        const double shareAtOne = edgeShare(previous);
        ASSERT_GT(shareAtOne, 0.2) << "the text has soft edges at ratio 1 too";
        // Half-way between the share of a sharp frame and that of one stretched from ratio 1.
        const auto sharpBound = [&](qreal ratio) {
            return shareAtOne * (1 + 1 / ratio) / 2;
        };

        // Made on one screen, the view follows its window onto screens of other ratios.
        for (const qreal ratio : {2.0, 1.5}) {
            moveWindowTo(screenOfRatio(ratio));
            (void)textFrame(*view->viewId(), logical * ratio, sharpBound(ratio));
        }
        delete view;

        // Made on a screen of each ratio, and still so after the page changes.
        for (const qreal ratio : {1.5, 2.0}) {
            moveWindowTo(screenOfRatio(ratio));
            view = appView(page("text.html"), QRect(QPoint(20, 30), logical));
            const QImage first = textFrame(*view->viewId(), logical * ratio, sharpBound(ratio));
            call("zorvan/chromium", "view_change_url",
                 EncodableMap{{"id", *view->viewId()}, {"url", page("text.html") + "?again"}});
            ASSERT_TRUE(test_wait::until(
                [&] { return !readyQueries.empty() && readyQueries.back() == "?again"; }, kPageLimit));
            (void)textFrame(*view->viewId(), logical * ratio, sharpBound(ratio), first);
            delete view;
        }
    });
}

TEST_F(AppWebViews, APressLandsWhereThePageShowsItAtAnyRatio) {
    start();
    for (const double ratio : {1.5, 2.0}) {
        const std::int64_t id = zoomedView("press.html", ratio);
        ASSERT_NE(id, 0) << "ratio " << ratio;
        const plugin_test::PendingCall poll = plugin_test::nextCall(id);
        // The pointer moves onto the view, then presses and releases the left button.
        const QPointF at(10 + 120, 20 + 70);
        for (const QEvent::Type type :
             {QEvent::MouseMove, QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
            QMouseEvent event(type, at, at, engine->view()->mapToGlobal(at),
                              type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                              type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton,
                              Qt::NoModifier);
            // A hand's events lie apart in time, and the page orders them by their stamps.
            QTest::qWait(50);
            QCoreApplication::sendEvent(engine->view()->windowHandle(), &event);
        }
        ASSERT_TRUE(poll.wait(kPageLimit)) << "ratio " << ratio;
        const auto* pressed = poll.get().value().getIf<EncodableMap>();
        ASSERT_NE(pressed, nullptr);
        EXPECT_EQ(*pressed->find("arguments"), EncodableValue(EncodableMap{{"x", 120}, {"y", 70}}))
            << "ratio " << ratio;
        call("zorvan/chromium", "destroy_view", EncodableValue(id));
    }
}

TEST_F(AppWebViews, AWheelNotchScrollsAPageAsFarAtAnyRatio) {
    start();
    std::map<double, int> scrolled;
    for (const double ratio : {1.0, 2.0}) {
        const std::int64_t id = zoomedView("scroll.html", ratio);
        ASSERT_NE(id, 0) << "ratio " << ratio;
        const plugin_test::PendingCall poll = plugin_test::nextCall(id);
        // One notch of the wheel, down, with the pointer on the view.
        const QPointF at(10 + 120, 20 + 70);
        QWheelEvent wheel(at, engine->view()->mapToGlobal(at), QPoint(),
                          QPoint(0, -QWheelEvent::DefaultDeltasPerStep), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(engine->view()->windowHandle(), &wheel);
        ASSERT_TRUE(poll.wait(kPageLimit)) << "ratio " << ratio;
        const auto* scroll = poll.get().value().getIf<EncodableMap>();
        ASSERT_NE(scroll, nullptr);
        const auto* where = scroll->find("arguments")->getIf<EncodableMap>();
        ASSERT_NE(where, nullptr);
        scrolled[ratio] = *where->find("y")->getIf<std::int32_t>();
        call("zorvan/chromium", "destroy_view", EncodableValue(id));
    }
    EXPECT_GT(scrolled[1.0], 0);
    EXPECT_EQ(scrolled[2.0], scrolled[1.0]) << "CSS pixels of one notch at ratio 2 and at ratio 1";
}

} // namespace
