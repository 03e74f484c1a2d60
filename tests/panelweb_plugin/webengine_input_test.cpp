// Web views as the launcher shows them: the application's view control inside the engine's
// view, real pages, and input sent to the launcher's window the way the window system sends it.
#include "app/chromium/chromium.h"
#include "app/utils/logger.h"
#include "app/utils/path.h"
#include "devserver/files/file_host.h"
#include "panelweb_plugin/webengine_browser_host.h"
#include "tests/panelweb_plugin/plugin_fixture.h"

#include <QApplication>
#include <QFile>
#include <QInputMethod>
#include <QInputMethodEvent>
#include <QPushButton>
#include <QTimer>
#include <QWindow>
#include <algorithm>

using chromium::ChromiumView;
using engine::EncodableMap;
using engine::EncodableValue;
using panelweb::processState;

namespace {

constexpr std::chrono::milliseconds kPageLimit{60000};

// Each page reports the pointer as its page sees it and a few other things through page
// calls, and draws itself on a colour of its own that the test waits for, with some text: the
// engine drops presses on a page until it has drawn its first text or picture, and a page of
// colours alone never counts as drawn.
constexpr char kReporter[] = R"(
<script>
function report(method, args) { window._invoke_(method, args, function () {}); }
['mousedown', 'mouseup', 'mousemove'].forEach(function (type) {
  document.addEventListener(type, function (e) { report(type, {x: e.clientX, y: e.clientY}); });
});
</script>)";

constexpr char kPointerPage[] = R"(<!doctype html>
<html><body style="margin:0;background:#00f"><p style="color:#fff">pointer</p></body></html>)";

constexpr char kSelectPage[] = R"(<!doctype html>
<html><body style="margin:0;background:#0a0">
<select id="choice" style="position:absolute;left:20px;top:20px;width:160px;height:30px;font-size:16px">
<option value="a">Alpha</option><option value="b">Beta</option>
<option value="c">Gamma</option><option value="d">Delta</option>
</select>
<script>
document.getElementById('choice').addEventListener('change', function (e) {
  window._invoke_('changed', {value: e.target.value}, function () {});
});
</script></body></html>)";

constexpr char kCursorPage[] = R"(<!doctype html>
<html><body style="margin:0;background:#f0f">
<a href="#" style="position:absolute;left:0;top:0;width:200px;height:100px;display:block;background:#ff0">link</a>
<div id="busy" style="position:absolute;left:0;top:150px;width:200px;height:100px;background:#0ff">busy</div>
<script>
var busy = document.getElementById('busy');
busy.addEventListener('mouseup', function () {
  setTimeout(function () {
    busy.style.cursor = 'wait';
    window._invoke_('ready', {}, function () {});
  }, 300);
});
</script></body></html>)";

constexpr char kFieldPage[] = R"(<!doctype html>
<html><body style="margin:0;background:#888">
<input id="field" style="position:absolute;left:0;top:0;width:200px;height:40px;font-size:20px">
<p style="position:absolute;left:0;top:60px;margin:0">name</p>
<script>
document.getElementById('field').addEventListener('input', function (e) {
  window._invoke_('typed', {value: e.target.value}, function () {});
});
</script></body></html>)";

constexpr char kDialogPage[] = R"(<!doctype html>
<html><body style="margin:0;background:#f80"><p>dialogs</p>
<script>
document.addEventListener('mousedown', function () {
  alert('hello');
  var confirmed = confirm('sure?');
  var answer = prompt('name?', 'someone');
  window._invoke_('answered', {confirmed: confirmed, prompted: String(answer)}, function () {});
});
</script></body></html>)";

struct PageCall {
    std::string view;
    std::string method;
    EncodableMap arguments;
};

class WebViewsAsShown : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        root = new QString(test_env::freshDir("input-pages"));
        const auto withReporter = [](const char* page) {
            QByteArray text(page);
            return text.replace("<body", QByteArray(kReporter) + "<body");
        };
        test_env::writeFile(*root + "/pointer.html", withReporter(kPointerPage));
        test_env::writeFile(*root + "/select.html", kSelectPage);
        test_env::writeFile(*root + "/cursor.html", kCursorPage);
        test_env::writeFile(*root + "/field.html", kFieldPage);
        test_env::writeFile(*root + "/dialogs.html", kDialogPage);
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
        engine = plugin_test::startEngine(QSize(800, 600));
        ASSERT_NE(engine, nullptr);
        PanelWebRegisterWithRegistrar(&engine->registrarForPlugin("PanelWeb"));
        engine->view()->show();
        ASSERT_TRUE(QTest::qWaitForWindowActive(engine->view(), test_wait::scaledMs()));
        window = engine->view()->windowHandle();
        // The toolkit drops a move to where the pointer already is: each test starts with the
        // pointer in a corner no test uses, so its first move is never lost to the test before.
        QTest::mouseMove(window, QPoint(799, 599));
        // A window of the application anywhere but inside the launcher's is a fault: it is
        // noted and closed, so that a modal one cannot hold the test.
        strayWatch.setInterval(20);
        QObject::connect(&strayWatch, &QTimer::timeout, [this] {
            for (QWidget* widget : QApplication::topLevelWidgets()) {
                if (widget->isVisible() && !widget->testAttribute(Qt::WA_DontShowOnScreen) &&
                    widget != engine->view()) {
                    strays.push_back(widget->metaObject()->className());
                    widget->close();
                }
            }
        });
        strayWatch.start();
    }
    void TearDown() override {
        strayWatch.stop();
        engine.reset();
        panelweb::terminate([] {});
        processState().browser.reset();
    }

    static QString origin() { return QStringLiteral("http://127.0.0.1:%1").arg(files->port()); }

    // A view control of the application on the engine's root widget, at the given place.
    ChromiumView* addView(const std::string& name, const char* page, QRect geometry) {
        chromium::Handlers handlers;
        for (const char* method :
             {"mousedown", "mouseup", "mousemove", "changed", "ready", "typed", "answered"}) {
            handlers[method] = [this, name, method](const EncodableMap& arguments) {
                calls.push_back({name, method, arguments});
                return std::nullopt;
            };
        }
        auto* view = chromium::Chromium::buildChromiumView(
            {&plugin_test::appMessenger(), &engine->textureRegistrar(), engine->view()},
            origin() + "/" + page, std::move(handlers), {}, engine->view()->rootWidget());
        view->setGeometry(geometry);
        view->show();
        EXPECT_TRUE(test_wait::until([&] { return view->viewId().has_value(); }, kPageLimit));
        return view;
    }

    QImage frameOf(const ChromiumView* view) const {
        return view->viewId() ? engine->textureRegistrar().frame(*view->viewId()) : QImage();
    }
    bool waitForColour(const ChromiumView* view, QPoint at, QColor colour) const {
        return test_wait::until(
            [&] {
                const QImage frame = frameOf(view);
                return frame.rect().contains(at) && frame.pixelColor(at) == colour;
            },
            kPageLimit);
    }

    // Input as the window system delivers it to the launcher's window, back to back.
    void press(QPoint at) { QTest::mousePress(window, Qt::LeftButton, {}, at); }
    void release(QPoint at) { QTest::mouseRelease(window, Qt::LeftButton, {}, at); }
    void click(QPoint at) { QTest::mouseClick(window, Qt::LeftButton, {}, at); }
    void move(QPoint at) { QTest::mouseMove(window, at); }
    void key(Qt::Key which) { QTest::keyClick(window, which); }

    // The calls of one view and method so far.
    std::vector<EncodableMap> callsOf(const std::string& view, const std::string& method) const {
        std::vector<EncodableMap> found;
        for (const PageCall& call : calls) {
            if (call.view == view && call.method == method) {
                found.push_back(call.arguments);
            }
        }
        return found;
    }
    bool waitForCall(const std::string& view, const std::string& method) const {
        return test_wait::until([&] { return !callsOf(view, method).empty(); }, kPageLimit);
    }
    // Where the page saw the pointer, one "x,y" per call.
    std::vector<std::string> points(const std::string& view, const std::string& method) const {
        std::vector<std::string> found;
        for (const EncodableMap& arguments : callsOf(view, method)) {
            found.push_back(std::to_string(*arguments.find("x")->getIf<std::int32_t>()) + "," +
                            std::to_string(*arguments.find("y")->getIf<std::int32_t>()));
        }
        return found;
    }

    static QString* root;
    static devserver::FileHost* files;
    std::unique_ptr<engine::Engine> engine;
    QWindow* window = nullptr;
    std::vector<PageCall> calls;
    QTimer strayWatch;
    std::vector<std::string> strays;
};

QString* WebViewsAsShown::root = nullptr;
devserver::FileHost* WebViewsAsShown::files = nullptr;

TEST_F(WebViewsAsShown, ThePressedViewKeepsThePointerUntilReleaseAndHoverFollowsThePointer) {
    const ChromiumView* left = addView("left", "pointer.html", QRect(0, 0, 300, 200));
    const ChromiumView* right = addView("right", "pointer.html", QRect(400, 0, 300, 200));
    ASSERT_TRUE(waitForColour(left, {150, 150}, QColor(0, 0, 255)));
    ASSERT_TRUE(waitForColour(right, {150, 150}, QColor(0, 0, 255)));

    // Each step waits for the page to see it: the engine merges moves that come faster than
    // it draws.
    using Points = std::vector<std::string>;
    const auto step = [&](const std::string& view, const char* method, QPoint point,
                          const std::string& seen) {
        method == std::string("mousedown") ? press(point)
        : method == std::string("mouseup") ? release(point)
                                           : move(point);
        const auto found = [&] {
            const Points all = points(view, method);
            return std::find(all.begin(), all.end(), seen) != all.end();
        };
        EXPECT_TRUE(test_wait::until(found, kPageLimit)) << view << " " << method << " " << seen;
    };
    // Hover, a press, its move and its release in the second view are all the second page's.
    step("right", "mousemove", {450, 50}, "50,50");
    step("right", "mousedown", {460, 60}, "60,60");
    step("right", "mousemove", {470, 70}, "70,70");
    step("right", "mouseup", {470, 70}, "70,70");

    // A drag that starts in the first view stays the first page's, wherever it ends.
    step("left", "mousedown", {100, 100}, "100,100");
    step("left", "mousemove", {350, 100}, "350,100");
    step("left", "mousemove", {450, 100}, "450,100");
    step("left", "mouseup", {450, 100}, "450,100");
    // A moment for anything of the drag the second page was wrongly given to reach it.
    QTest::qWait(300);
    EXPECT_EQ(points("right", "mousedown"), Points{"60,60"}) << "the second page saw nothing of the drag";
    EXPECT_EQ(points("right", "mouseup"), Points{"70,70"});
    EXPECT_EQ(points("right", "mousemove").back(), "70,70");

    // Without a button, the pointer is the page's under it again.
    step("right", "mousemove", {480, 90}, "80,90");
}

TEST_F(WebViewsAsShown, QuickClicksOutsideTheViewsReachTheLaunchersControls) {
    const ChromiumView* view = addView("page", "pointer.html", QRect(200, 100, 400, 300));
    ASSERT_TRUE(waitForColour(view, {150, 150}, QColor(0, 0, 255)));
    auto* button = new QPushButton(QStringLiteral("Docs"), engine->view()->rootWidget());
    button->setGeometry(20, 20, 100, 40);
    button->show();
    int clicks = 0;
    QObject::connect(button, &QPushButton::clicked, [&clicks] { ++clicks; });

    for (int round = 1; round <= 3; ++round) {
        const std::size_t movesBefore = callsOf("page", "mousemove").size();
        move({300, 200});
        ASSERT_TRUE(
            test_wait::until([&] { return callsOf("page", "mousemove").size() > movesBefore; }, kPageLimit))
            << "the page sees the pointer on it";
        click({70, 40});
        EXPECT_EQ(clicks, round);
    }
    click({300, 200});
    ASSERT_TRUE(waitForCall("page", "mouseup"));
    EXPECT_EQ(points("page", "mousedown"), std::vector<std::string>{"100,100"})
        << "the view's own clicks still arrive";
}

TEST_F(WebViewsAsShown, ADropDownListOpensInsideTheViewAndTakesClicksAndKeys) {
    const QPoint corner(100, 80);
    const ChromiumView* view = addView("page", "select.html", QRect(corner, QSize(400, 300)));
    ASSERT_TRUE(waitForColour(view, {300, 250}, QColor(0, 170, 0)));
    // Below the control, where the list opens.
    const QPoint underControl(60, 80);
    ASSERT_EQ(frameOf(view).pixelColor(underControl), QColor(0, 170, 0));

    click(corner + QPoint(100, 35));
    ASSERT_TRUE(test_wait::until(
        [&] {
            const QImage frame = frameOf(view);
            return !frame.isNull() && frame.pixelColor(underControl) != QColor(0, 170, 0);
        },
        kPageLimit))
        << "the open list is drawn into the view's texture, below the control";
    for (QWindow* shown : QGuiApplication::topLevelWindows()) {
        EXPECT_TRUE(!shown->isVisible() || shown == window) << "no window besides the launcher's";
    }

    // The list's third entry: the list spans four rows below the control.
    const QImage open = frameOf(view);
    int top = 50;
    while (top < open.height() && open.pixelColor(underControl.x(), top) == QColor(0, 170, 0)) {
        ++top;
    }
    int bottom = top;
    while (bottom < open.height() && open.pixelColor(underControl.x(), bottom) != QColor(0, 170, 0)) {
        ++bottom;
    }
    ASSERT_GT(bottom - top, 40) << "four rows";
    const QPoint gamma = corner + QPoint(underControl.x(), top + (bottom - top) * 5 / 8);
    move(gamma);
    click(gamma);
    ASSERT_TRUE(waitForCall("page", "changed"));
    EXPECT_EQ(callsOf("page", "changed"), (std::vector<EncodableMap>{{{"value", "c"}}}));
    EXPECT_TRUE(waitForColour(view, underControl, QColor(0, 170, 0))) << "the list closed with the choice";

    // Keys: the list opens again, Down and Return choose the next entry.
    click(corner + QPoint(100, 35));
    ASSERT_TRUE(test_wait::until([&] { return frameOf(view).pixelColor(underControl) != QColor(0, 170, 0); },
                                 kPageLimit));
    key(Qt::Key_Down);
    key(Qt::Key_Return);
    ASSERT_TRUE(test_wait::until([&] { return callsOf("page", "changed").size() == 2; }, kPageLimit));
    EXPECT_EQ(callsOf("page", "changed").back(), (EncodableMap{{"value", "d"}}));

    // Open, a click on the launcher's own control closes the list and is the control's.
    auto* button = new QPushButton(QStringLiteral("Docs"), engine->view()->rootWidget());
    button->setGeometry(600, 20, 100, 40);
    button->show();
    int clicks = 0;
    QObject::connect(button, &QPushButton::clicked, [&clicks] { ++clicks; });
    click(corner + QPoint(100, 35));
    ASSERT_TRUE(test_wait::until([&] { return frameOf(view).pixelColor(underControl) != QColor(0, 170, 0); },
                                 kPageLimit));
    move({650, 40});
    click({650, 40});
    EXPECT_EQ(clicks, 1);
    EXPECT_TRUE(waitForColour(view, underControl, QColor(0, 170, 0))) << "the list closed";
    EXPECT_EQ(callsOf("page", "changed").size(), 2u) << "without a choice";
    EXPECT_TRUE(strays.empty()) << strays.front();
}

TEST_F(WebViewsAsShown, ThePagesCursorShowsAsSoonAsItChangesUnderARestingPointer) {
    const QPoint corner(100, 50);
    const ChromiumView* view = addView("page", "cursor.html", QRect(corner, QSize(400, 300)));
    ASSERT_TRUE(waitForColour(view, {300, 280}, QColor(255, 0, 255)));

    move(corner + QPoint(100, 50));
    EXPECT_TRUE(test_wait::until([&] { return view->cursor().shape() == Qt::PointingHandCursor; }))
        << "the pointer rests on the link: the hand shows without a further move";

    // A click, and the pointer rests: a moment later the page turns the cursor busy.
    click(corner + QPoint(100, 200));
    ASSERT_TRUE(waitForCall("page", "ready"));
    EXPECT_TRUE(test_wait::until([&] { return view->cursor().shape() == Qt::WaitCursor; }))
        << "a cursor the script changes shows at once" << view->cursor().shape();

    move(corner + QPoint(500, 200));
    EXPECT_TRUE(test_wait::until([&] { return view->cursor().shape() == Qt::ArrowCursor; }))
        << "outside the view the launcher's own cursor";
}

TEST_F(WebViewsAsShown, TheCandidateWindowOfTheInputMethodSitsAtTheFieldInTheWindow) {
    const QPoint corner(300, 200);
    ChromiumView* view = addView("page", "field.html", QRect(corner, QSize(400, 300)));
    ASSERT_TRUE(waitForColour(view, {300, 250}, QColor(136, 136, 136)));
    click(corner + QPoint(20, 20));
    ASSERT_TRUE(test_wait::until([&] { return QGuiApplication::focusObject() == view; }))
        << "a press on the view gives its control the focus";

    // The input method talks to the focused object and places its window through the
    // transformation Qt keeps for it, in the window's coordinates.
    QInputMethodEvent composing(QStringLiteral("にほ"), {});
    QCoreApplication::sendEvent(QGuiApplication::focusObject(), &composing);
    QInputMethodEvent commit;
    commit.setCommitString(QStringLiteral("日本"));
    QCoreApplication::sendEvent(QGuiApplication::focusObject(), &commit);
    ASSERT_TRUE(test_wait::until(
        [&] {
            const std::vector<EncodableMap> typed = callsOf("page", "typed");
            return !typed.empty() && typed.back() == EncodableMap{{"value", "日本"}};
        },
        kPageLimit))
        << "the press focused the field, which took the composed text";
    QRectF caret;
    ASSERT_TRUE(test_wait::until([&] {
        QGuiApplication::inputMethod()->update(Qt::ImCursorRectangle);
        caret = QGuiApplication::inputMethod()->cursorRectangle();
        return caret.isValid() && caret.x() > corner.x() + 10;
    }));
    EXPECT_TRUE(QRectF(corner, QSizeF(200, 40)).contains(caret.center()))
        << caret.x() << "," << caret.y() << ": after the typed text, inside the field";
}

TEST_F(WebViewsAsShown, ScriptDialogsAreAnsweredWithoutAWindowAndLogged) {
    ASSERT_TRUE(path::initialize());
    logger::logToolkitMessages();
    const ChromiumView* view = addView("page", "dialogs.html", QRect(100, 100, 300, 200));
    ASSERT_TRUE(waitForColour(view, {150, 150}, QColor(255, 136, 0)));
    click({200, 200});
    ASSERT_TRUE(waitForCall("page", "answered"));
    EXPECT_EQ(callsOf("page", "answered"),
              (std::vector<EncodableMap>{{{"confirmed", false}, {"prompted", "null"}}}))
        << "confirm and prompt answered as cancelled";
    EXPECT_TRUE(strays.empty()) << strays.front();

    logger::flush();
    QFile log(path::applicationSupportDirectory() + "/log.txt");
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(log.readAll());
    for (const char* kind : {"An alert", "A confirm", "A prompt"}) {
        EXPECT_EQ(text.count(QStringLiteral("%1 dialog of %2 was dismissed").arg(kind, origin())), 1) << kind;
    }
    EXPECT_FALSE(text.contains("sure?")) << "the page's text stays out of the log";
}

} // namespace
