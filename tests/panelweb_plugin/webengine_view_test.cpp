// The plug-in over the real web engine, against pages of the development file host.
#include "devserver/files/file_host.h"
#include "panelweb_plugin/webengine_browser.h"
#include "panelweb_plugin/webengine_browser_host.h"
#include "tests/panelweb_plugin/plugin_fixture.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QInputMethodEvent>
#include <QQuickWidget>
#include <QQuickWindow>
#include <QWindow>
#include <atomic>

using engine::EncodableMap;
using engine::EncodableValue;
using panelweb::processState;
using plugin_test::call;
using plugin_test::createView;
using plugin_test::viewArguments;

namespace {

// A loaded machine may take a while to start the engine and its renderer.
constexpr std::chrono::milliseconds kPageLimit{60000};

// The engine drops presses on a page that has not yet drawn any content (text, images), and a
// view shows white before its page has drawn: so the probe shows a text, on a colour of its own
// that the test waits for before it clicks.
constexpr char kProbePage[] = R"(<!doctype html>
<html><body style="margin:0;background:#00f">
<input id="field" style="position:absolute;left:0;top:0;width:300px;height:40px;font-size:20px">
<p style="position:absolute;left:0;top:200px;margin:0;color:#fff">probe</p>
<script>
function report(method, args) {
  window._invoke_(method, args, function (answer) {
    window._invoke_('answered', {text: JSON.stringify(answer)}, function () {});
  });
}
document.addEventListener('mousedown', function (e) { report('clicked', {x: e.clientX, y: e.clientY}); });
document.getElementById('field').addEventListener('input', function (e) { report('typed', {value: e.target.value}); });
report('document_ready', {n: 1.5, ok: true, page: 'probe'});
</script></body></html>)";

constexpr char kForeignPage[] = R"(<!doctype html>
<html><body style="margin:0;background:#fff"><script>
window._invoke_('foreign', {}, function () {});
document.body.style.background = '#0f0';
</script></body></html>)";

constexpr char kRedPage[] = R"(<!doctype html><html><body style="margin:0;background:#f00"></body></html>)";

// Still until its call is answered, then green by itself.
constexpr char kLatePage[] = R"(<!doctype html><html><body style="margin:0;background:#f00"><script>
window._invoke_('turn_green', {}, function () { document.body.style.background = '#0f0'; });
</script></body></html>)";

// A new colour every frame of the page, for as long as it is open.
constexpr char kAnimatedPage[] = R"(<!doctype html><html><body style="margin:0"><script>
function step(t) {
  document.body.style.background = 'hsl(' + Math.floor(t / 4) % 360 + ',60%,40%)';
  requestAnimationFrame(step);
}
requestAnimationFrame(step);
</script></body></html>)";

class WebEngineViews : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        root = new QString(test_env::freshDir("pages"));
        test_env::writeFile(*root + "/probe.html", kProbePage);
        test_env::writeFile(*root + "/foreign.html", kForeignPage);
        test_env::writeFile(*root + "/red.html", kRedPage);
        test_env::writeFile(*root + "/late.html", kLatePage);
        test_env::writeFile(*root + "/animated.html", kAnimatedPage);
        files = new devserver::FileHost(*root);
        ASSERT_TRUE(files->start());
    }
    static void TearDownTestSuite() {
        delete files;
        delete root;
    }

    void SetUp() override {
        panelweb::BridgePolicy policy;
        policy.developmentOrigin = origin();
        panelweb::executeProcess(std::make_unique<panelweb::WebEngineBrowserHost>(policy));
        engine = plugin_test::startEngine(QSize(640, 480));
        ASSERT_NE(engine, nullptr);
        PanelWebRegisterWithRegistrar(&engine->registrarForPlugin("PanelWeb"));
        engine->view()->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(engine->view(), test_wait::scaledMs()));
        clock.start();
    }
    void TearDown() override {
        engine.reset();
        panelweb::terminate([] {});
        processState().browser.reset();
    }

    static QString origin() { return QStringLiteral("http://127.0.0.1:%1").arg(files->port()); }
    static std::string page(const char* name) { return (origin() + "/" + name).toStdString(); }

    // The next page call of the view, answering the previous one with the reply.
    EncodableMap nextPageCall(std::int64_t id, const EncodableValue& previousReply = {}) {
        const plugin_test::PendingCall poll = plugin_test::nextCall(id, previousReply);
        EXPECT_TRUE(poll.wait(kPageLimit));
        const auto* map = poll.answered() ? poll.get().value().getIf<EncodableMap>() : nullptr;
        return map != nullptr ? *map : EncodableMap{};
    }
    static std::string methodOf(const EncodableMap& pageCall) {
        const auto* method = pageCall.find("method");
        return method != nullptr && method->holds<std::string>() ? *method->getIf<std::string>() : "";
    }
    static EncodableValue replyTo(const EncodableMap& pageCall, EncodableMap reply = {}) {
        return EncodableMap{{"id", *pageCall.find("id")}, {"reply", std::move(reply)}};
    }
    bool waitForColour(std::int64_t id, QColor colour) {
        return test_wait::until(
            [&] {
                const QImage frame = engine->textureRegistrar().frame(id);
                return !frame.isNull() && frame.width() > 20 &&
                       frame.pixelColor(frame.width() / 2, frame.height() / 2) == colour;
            },
            kPageLimit);
    }
    // Stamped like the window system's events: the page orders input by time.
    void sendToWindow(QInputEvent& event) {
        event.setTimestamp(static_cast<quint64>(clock.elapsed()) + 1000);
        QCoreApplication::sendEvent(engine->view()->windowHandle(), &event);
    }
    // The pointer moves there with no button held, then presses and releases the left one.
    void click(QPointF at) {
        for (const QEvent::Type type :
             {QEvent::MouseMove, QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
            QMouseEvent event(type, at, at, engine->view()->mapToGlobal(at),
                              type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                              type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton,
                              Qt::NoModifier);
            // A hand's events lie apart in time, and the page orders them by their stamps.
            QTest::qWait(50);
            sendToWindow(event);
        }
    }

    static QString* root;
    static devserver::FileHost* files;
    std::unique_ptr<engine::Engine> engine;
    QElapsedTimer clock;
};

QString* WebEngineViews::root = nullptr;
devserver::FileHost* WebEngineViews::files = nullptr;

TEST_F(WebEngineViews, ARedPageGivesRedPixelsInTheEngineTexture) {
    const std::int64_t id = createView(viewArguments(page("red.html"), 0, 0, 320, 200));
    ASSERT_TRUE(waitForColour(id, QColor(255, 0, 0)));
    EXPECT_EQ(engine->textureRegistrar().frame(id).size(), QSize(320, 200));
}

// Renders of the hidden widgets that draw pages.
class RenderCounter : public QObject {
public:
    RenderCounter() {
        for (QWidget* widget : QApplication::allWidgets()) {
            if (auto* renderer = qobject_cast<QQuickWidget*>(widget)) {
                connect(
                    renderer->quickWindow(), &QQuickWindow::afterRendering, this, [this] { ++renders; },
                    Qt::DirectConnection);
            }
        }
    }
    std::atomic<int> renders{0};
};

TEST_F(WebEngineViews, AStillPageIsNotDrawnAgainButItsOwnChangesStillArrive) {
    const std::int64_t id = createView(viewArguments(page("late.html"), 0, 0, 320, 200));
    const EncodableMap turnGreen = nextPageCall(id);
    ASSERT_EQ(methodOf(turnGreen), "turn_green");
    ASSERT_TRUE(waitForColour(id, QColor(255, 0, 0)));
    // Nothing happens now: the page is left alone for twice its still time, which is what is
    // tested, not a wait for something to arrive.
    QTest::qWait(2 * panelweb::WebEngineBrowser::kStillAfterMs);
    RenderCounter counter;
    // Renders are counted over a stretch of time: none may come in it.
    QTest::qWait(500);
    EXPECT_EQ(counter.renders, 0) << "a still page is drawn again and again";
    // The answer goes with the next poll.
    plugin_test::nextCall(id, replyTo(turnGreen));
    EXPECT_TRUE(waitForColour(id, QColor(0, 255, 0)));
}

TEST_F(WebEngineViews, InputToAStillPageBringsItsFramesBack) {
    const std::int64_t id = createView(viewArguments(page("red.html"), 0, 0, 320, 200));
    ASSERT_TRUE(waitForColour(id, QColor(255, 0, 0)));
    // The page is left alone past its still time, so that it is still when the input comes.
    QTest::qWait(2 * panelweb::WebEngineBrowser::kStillAfterMs);
    RenderCounter counter;
    QMouseEvent move(QEvent::MouseMove, QPointF(100, 100), QPointF(100, 100),
                     engine->view()->mapToGlobal(QPointF(100, 100)), Qt::NoButton, Qt::NoButton,
                     Qt::NoModifier);
    sendToWindow(move);
    // Frames are asked for again for a while, not once.
    EXPECT_TRUE(test_wait::until([&] { return counter.renders >= 5; }))
        << counter.renders << " renders after the input";
}

TEST_F(WebEngineViews, AnAnimatingPageKeepsSendingFramesPastTheStillTime) {
    const std::int64_t id = createView(viewArguments(page("animated.html"), 0, 0, 320, 200));
    int frames = 0;
    const QObject counting;
    QObject::connect(&engine->textureRegistrar(), &engine::TextureRegistrar::frameReady, &counting,
                     [&frames, id](qint64 ready) { frames += ready == id ? 1 : 0; });
    ASSERT_TRUE(test_wait::until([&] { return frames > 0; }, kPageLimit));
    // Frames are counted over a second once the still time has passed: the test is about time.
    QTest::qWait(2 * panelweb::WebEngineBrowser::kStillAfterMs);
    const int before = frames;
    QTest::qWait(1000);
    // Thirty and more a second on a quiet machine; far from none on a loaded one.
    EXPECT_GE(frames - before, 10) << "an animating page stopped sending frames";
}

TEST_F(WebEngineViews, PageCallsRoundTripAndInputLandsWhereThePageShowsIt) {
    const std::int64_t id = createView(viewArguments(page("probe.html"), 10, 20, 400, 300));
    const EncodableMap ready = nextPageCall(id);
    ASSERT_EQ(methodOf(ready), "document_ready");
    EXPECT_EQ(*ready.find("arguments"), EncodableValue(EncodableMap{{"ok", true}, {"page", "probe"}}))
        << "only integers, bools and texts cross";

    const EncodableMap answered = nextPageCall(id, replyTo(ready, {{"a", 1}, {"b", "x"}, {"c", 2.5}}));
    ASSERT_EQ(methodOf(answered), "answered");
    EXPECT_EQ(*answered.find("arguments"), EncodableValue(EncodableMap{{"text", R"({"a":1,"b":"x"})"}}));

    ASSERT_TRUE(waitForColour(id, QColor(0, 0, 255)));
    click({10 + 50, 20 + 60});
    EncodableMap clicked = nextPageCall(id);
    ASSERT_EQ(methodOf(clicked), "clicked");
    EXPECT_EQ(*clicked.find("arguments"), EncodableValue(EncodableMap{{"x", 50}, {"y", 60}}));

    // Keys and input-method text go to the focused view's page, here into its input field.
    call("zorvan/chromium", "view_focus_changed", EncodableMap{{"id", id}, {"focused", true}});
    click({10 + 20, 20 + 10});
    (void)nextPageCall(id, replyTo(clicked));
    for (const char* text : {"a", "b"}) {
        for (const QEvent::Type type : {QEvent::KeyPress, QEvent::KeyRelease}) {
            QKeyEvent key(type, Qt::Key_A + (text[0] - 'a'), Qt::NoModifier, QString::fromLatin1(text));
            sendToWindow(key);
        }
    }
    QWidget* focusTarget = engine->view()->rootWidget();
    QInputMethodEvent composing(QStringLiteral("にほ"), {});
    QCoreApplication::sendEvent(focusTarget, &composing);
    QInputMethodEvent commit;
    commit.setCommitString(QStringLiteral("日本"));
    QCoreApplication::sendEvent(focusTarget, &commit);

    std::string value;
    for (int calls = 0; calls < 20 && value != "ab日本"; ++calls) {
        const EncodableMap typed = nextPageCall(id);
        if (methodOf(typed) == "typed") {
            value = *engine::findInMap(*typed.find("arguments"), "value")->getIf<std::string>();
        }
    }
    EXPECT_EQ(value, "ab日本");
}

TEST_F(WebEngineViews, CallsFromAPageOfAnotherOriginAreRefused) {
    const std::string foreign = "http://localhost:" + std::to_string(files->port()) + "/foreign.html";
    const std::int64_t id = createView(viewArguments(foreign, 0, 0, 320, 200));
    const plugin_test::PendingCall poll = plugin_test::nextCall(id);
    ASSERT_TRUE(waitForColour(id, QColor(0, 255, 0))) << "the foreign page ran its call";
    call("zorvan/chromium", "view_change_url", EncodableMap{{"id", id}, {"url", page("probe.html")}});
    ASSERT_TRUE(poll.wait(kPageLimit));
    const auto* first = poll.get().value().getIf<EncodableMap>();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(methodOf(*first), "document_ready");
}

} // namespace
