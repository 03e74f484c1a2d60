/*
 * Checks who receives an input event: a page's browser, the engine's root widget, or both. Events
 * are sent to the engine's window, or to its root widget for input methods, and the outcome is
 * read from the inputs that the fake browsers recorded and from event filters on the root widget.
 * The two views overlap, with the smaller one lying inside the area of the larger. Several tests
 * switch off events for the larger one, which leaves part of the window to no page at all.
 */
#include "tests/panelweb_plugin/fake_browser_host.h"
#include "tests/panelweb_plugin/plugin_fixture.h"

#include <QInputMethodQueryEvent>
#include <QWindow>

using engine::EncodableMap;
using panelweb::processState;
using plugin_test::call;
using plugin_test::createView;
using plugin_test::viewArguments;

namespace {

class InputRouting : public ::testing::Test {
protected:
    void SetUp() override {
        // The host has to be installed before the plug-in is registered, because registration
        // initializes it.
        panelweb::executeProcess(std::make_unique<FakeBrowserHost>(log, -1, &browsers));
        engine = plugin_test::startEngine(QSize(800, 600));
        ASSERT_NE(engine, nullptr);
        PanelWebRegisterWithRegistrar(&engine->registrarForPlugin("PanelWeb"));
        engine->view()->show();
        // windowHandle() gives null until the widget has a native window, so the view is shown and
        // exposed before the handle is taken.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(engine->view(), test_wait::scaledMs()));
        window = engine->view()->windowHandle();
    }
    void TearDown() override {
        // Views and their browsers outlive the engine, so terminate has to close them before the
        // host is dropped. The browsers write to the fixture's log and list while they are
        // destroyed, so this must happen while those members still exist.
        engine.reset();
        panelweb::terminate([] {});
        processState().browser.reset();
    }

    // Views at (200, 100) 400x300 and (0, 0) 800x600, both with browsers.
    std::pair<FakeBrowser*, FakeBrowser*> twoViews() {
        first = createView(viewArguments("https://first.test/"));
        second = createView(viewArguments("https://second.test/", 0, 0, 800, 600));
        // Browsers may appear after the create calls are answered, and in either order. The test
        // therefore waits for both and matches them by url, so the result is always the first
        // view's browser, then the second's.
        EXPECT_TRUE(test_wait::until([&] { return browsers.size() == 2; }));
        return browsers[0]->url() == "https://first.test/" ? std::pair{browsers[0], browsers[1]}
                                                           : std::pair{browsers[1], browsers[0]};
    }

    bool send(QEvent& event) { return QCoreApplication::sendEvent(window, &event); }
    // Moves carry the left button while it is down, as the window system sends them.
    void mouse(QEvent::Type type, QPointF at) {
        // The flag changes before the event is built, so a press reports the button as held and a
        // release reports it as up. A move leaves the flag alone: during a drag, its own button is
        // none while the held buttons still show the left one.
        if (type != QEvent::MouseMove) {
            leftDown = type != QEvent::MouseButtonRelease;
        }
        QMouseEvent event(type, at, at, engine->view()->mapToGlobal(at),
                          type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                          leftDown ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
        send(event);
    }
    void key(const QString& text) {
        // The key code is the same for any text, so tests tell keys apart by their text.
        QKeyEvent event(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, text);
        send(event);
    }
    void setFlag(const char* method, const char* key, std::int64_t id, bool value) {
        // The call returns after the plug-in has answered, so the flag is in force for the next
        // event that the test sends.
        call("zorvan/chromium", method, EncodableMap{{"id", id}, {key, value}});
    }

    // The fake host and browsers keep references to the log and the list, so both must outlive
    // them.
    std::vector<std::string> log;
    std::vector<FakeBrowser*> browsers;
    std::unique_ptr<engine::Engine> engine;
    QWindow* window = nullptr;
    std::int64_t first = 0;
    std::int64_t second = 0;
    bool leftDown = false;
};

// Each step starts with empty records and sends one event. Positions must arrive relative to the
// receiving view: (215, 110) in the window is (15, 10) in the first view, which starts at (200,
// 100). A drag to (20, 20) becomes (-180, -80) there, because the press still holds the pointer
// although it is outside the view.
TEST_F(InputRouting, APressKeepsThePointerWithItsViewUntilReleaseAndHoverGoesToTheViewUnderIt) {
    auto [a, b] = twoViews();
    // The first view lies over the second; where both are, the lower id is under the pointer.
    const struct {
        QEvent::Type type;
        QPointF at;
        FakeBrowser* expected; // none: no page gets it
        QPointF seen;
        const char* why;
    } steps[] = {
        {QEvent::MouseMove, {215, 110}, a, {15, 10}, "hover over the first view"},
        {QEvent::MouseMove, {50, 40}, b, {50, 40}, "hover over the second view only"},
        {QEvent::MouseButtonPress, {50, 40}, b, {50, 40}, "a press in the second view"},
        {QEvent::MouseMove, {300, 200}, b, {300, 200}, "its drag over the first view"},
        {QEvent::MouseButtonRelease, {300, 200}, b, {300, 200}, "its release"},
        {QEvent::MouseMove, {300, 200}, a, {100, 100}, "after the release, hover again"},
        {QEvent::MouseButtonPress, {300, 200}, a, {100, 100}, "a press in the first view"},
        {QEvent::MouseMove, {20, 20}, a, {-180, -80}, "dragged out of it"},
        {QEvent::MouseButtonRelease, {20, 20}, a, {-180, -80}, "released outside"},
    };
    for (const auto& step : steps) {
        a->inputs.clear();
        b->inputs.clear();
        mouse(step.type, step.at);
        FakeBrowser* other = step.expected == a ? b : a;
        // The view the pointer left hears a leave, nothing else.
        for (const ReceivedInput& input : other->inputs) {
            EXPECT_EQ(input.type, QEvent::Leave) << step.why;
        }
        // Only the newest input is compared, so a view may get other events before it, for example
        // when the pointer enters.
        ASSERT_FALSE(step.expected->inputs.empty()) << step.why;
        EXPECT_EQ(step.expected->inputs.back().type,
                  step.type == QEvent::MouseButtonDblClick ? QEvent::MouseButtonPress : step.type)
            << step.why;
        EXPECT_EQ(step.expected->inputs.back().position, step.seen) << step.why;
    }

    // The first view's newest input is still the release from the last step, so finding a Leave
    // there now shows that it came from the window's own leave.
    QEvent leave(QEvent::Leave);
    send(leave);
    EXPECT_EQ(a->inputs.back().type, QEvent::Leave);
    EXPECT_EQ(b->inputs.back().type, QEvent::Leave);

    // A view covered by a dialog takes no mouse input; the one under it does.
    setFlag("view_set_events_enabled", "enabled", first, false);
    a->inputs.clear();
    b->inputs.clear();
    mouse(QEvent::MouseButtonPress, {215, 110});
    EXPECT_TRUE(a->inputs.empty());
    // One press must give exactly one input, with no extra move before it. The second view starts
    // at the window's origin, so it sees (215, 110) unchanged, where the first view would have
    // seen (15, 10).
    ASSERT_EQ(b->inputs.size(), 1u);
    EXPECT_EQ(b->inputs[0].position, QPointF(215, 110));
}

TEST_F(InputRouting, APressOutsideEveryViewIsTheLaunchersAndEndsAnOpenPopup) {
    auto [a, b] = twoViews();
    // The second view fills the window. With its events off, a point outside the first view
    // belongs to no page: (20, 20) is the launcher's, while (300, 200) is still inside the first
    // view.
    setFlag("view_set_events_enabled", "enabled", second, false);
    QWidget* root = engine->view()->rootWidget();
    int pressesAtEngine = 0;
    struct Counter : QObject {
        int& count;
        explicit Counter(int& c) : count(c) {}
        bool eventFilter(QObject*, QEvent* event) override {
            count += event->type() == QEvent::MouseButtonPress ? 1 : 0;
            // Returning false lets the event go on to the root widget, so counting does not change
            // the routing.
            return false;
        }
    } counter(pressesAtEngine);
    root->installEventFilter(&counter);

    mouse(QEvent::MouseButtonPress, {300, 200});
    mouse(QEvent::MouseButtonRelease, {300, 200});
    EXPECT_EQ(pressesAtEngine, 1) << "the engine hears the page's presses too";

    // While a drop-down list is open, what the page takes stays the page's.
    a->popup = true;
    mouse(QEvent::MouseButtonPress, {300, 200});
    mouse(QEvent::MouseButtonRelease, {300, 200});
    EXPECT_EQ(pressesAtEngine, 1);
    // The press inside the page must leave the list open, or the check below that an outside press
    // closes it would prove nothing.
    ASSERT_TRUE(a->popup);

    a->inputs.clear();
    mouse(QEvent::MouseButtonPress, {20, 20});
    EXPECT_FALSE(a->popup) << "the press outside closed the list";
    EXPECT_EQ(pressesAtEngine, 2) << "and then was the launcher's";
    mouse(QEvent::MouseMove, {30, 30});
    mouse(QEvent::MouseButtonRelease, {30, 30});
    EXPECT_TRUE(a->inputs.empty()) << "the press, its drag and its release are none of the page's";
    root->removeEventFilter(&counter);
}

// A page can open its list in the middle of a click, which separates a press from its release. The
// recorder keeps the order of mouse events at the root widget, so the test can show that a press
// seen there gets its release later, and that a press the list took brings no release.
TEST_F(InputRouting, TheEngineHearsEachPressWholeOrNotAtAll) {
    auto [a, b] = twoViews();
    setFlag("view_set_events_enabled", "enabled", second, false);
    QWidget* root = engine->view()->rootWidget();
    // Qt gives a widget without mouse tracking no moves while no button is held, so the moves
    // after a release would not reach the recorder.
    root->setMouseTracking(true);
    using Types = std::vector<QEvent::Type>;
    struct Recorder : QObject {
        Types seen;
        bool eventFilter(QObject*, QEvent* event) override {
            // Other events, such as paints or enters, are left out because they would make the
            // exact comparison of sequences unstable.
            if (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonRelease ||
                event->type() == QEvent::MouseMove) {
                seen.push_back(event->type());
            }
            return false;
        }
    } engineSaw;
    root->installEventFilter(&engineSaw);

    // The page opens its list between the press and the release, as a person clicks.
    mouse(QEvent::MouseButtonPress, {300, 200});
    a->popup = true;
    mouse(QEvent::MouseButtonRelease, {300, 200});
    mouse(QEvent::MouseMove, {310, 210});
    EXPECT_EQ(engineSaw.seen, Types{QEvent::MouseButtonPress}) << "the open list holds the pointer";
    a->popup = false;
    // This single move should bring two events to the engine: the release that was held back while
    // the list was open, and then the move itself.
    mouse(QEvent::MouseMove, {20, 20});
    EXPECT_EQ(engineSaw.seen,
              (Types{QEvent::MouseButtonPress, QEvent::MouseButtonRelease, QEvent::MouseMove}))
        << "once the list is gone, the release of its press comes first";

    // A press the open list took ends after the list closed, over the launcher's own controls.
    engineSaw.seen.clear();
    a->popup = true;
    mouse(QEvent::MouseButtonPress, {300, 200});
    a->popup = false;
    // The button is still down when the list closes, so this move is a drag that belongs to the
    // press the list took. It has to stay away from the engine just as the release does.
    mouse(QEvent::MouseMove, {20, 20});
    mouse(QEvent::MouseButtonRelease, {20, 20});
    EXPECT_TRUE(engineSaw.seen.empty()) << "a release without its press would click what lies there";
    mouse(QEvent::MouseMove, {30, 30});
    EXPECT_EQ(engineSaw.seen, Types{QEvent::MouseMove}) << "the pointer is the launcher's again";
    root->removeEventFilter(&engineSaw);
}

TEST_F(InputRouting, KeysGoToTheFirstFocusedViewInsteadOfTheEngine) {
    auto [a, b] = twoViews();
    QWidget* root = engine->view()->rootWidget();
    root->setFocusPolicy(Qt::StrongFocus);
    // The window passes key events to the widget that has focus. The views' own focused flags then
    // decide whether the root widget or a page gets the key.
    root->setFocus();
    int keysAtEngine = 0;
    struct Counter : QObject {
        int& count;
        explicit Counter(int& c) : count(c) {}
        bool eventFilter(QObject*, QEvent* event) override {
            count += event->type() == QEvent::KeyPress ? 1 : 0;
            return false;
        }
    } counter(keysAtEngine);
    root->installEventFilter(&counter);

    key("x");
    EXPECT_EQ(keysAtEngine, 1) << "no focused view: the engine has the key";
    // The second view is focused before the first, so a rule by which the earliest focus wins
    // would pick the wrong browser here.
    setFlag("view_focus_changed", "focused", second, true);
    setFlag("view_focus_changed", "focused", first, true);
    key("y");
    EXPECT_EQ(keysAtEngine, 1) << "a focused view: the key never reaches the engine";
    ASSERT_EQ(a->inputs.size(), 1u) << "the lower id wins";
    EXPECT_EQ(a->inputs[0].text, "y");
    EXPECT_TRUE(b->inputs.empty());

    // Input-method events and queries at the focused widget are the page's too.
    QInputMethodEvent commit;
    commit.setCommitString(QStringLiteral("漢字"));
    // Input-method events are addressed to the focused widget, so these are sent to the root
    // widget and not to the window.
    QCoreApplication::sendEvent(root, &commit);
    ASSERT_EQ(a->inputs.size(), 2u);
    EXPECT_EQ(a->inputs[1].text, QStringLiteral("漢字"));
    QInputMethodQueryEvent query(Qt::ImEnabled | Qt::ImCursorRectangle);
    QCoreApplication::sendEvent(root, &query);
    // The fake browser gives no value for Qt::ImEnabled, so this true does not come from the page.
    EXPECT_TRUE(query.value(Qt::ImEnabled).toBool());
    // The page's caret (10, 4) is moved by the first view's offset (200, 100) to (210, 104); the
    // 8x16 size stays as it is.
    EXPECT_EQ(query.value(Qt::ImCursorRectangle).toRectF(), QRectF(210, 104, 8, 16));
    root->removeEventFilter(&counter);
}

TEST_F(InputRouting, OverAViewThePagesCursorShows) {
    twoViews();
    setFlag("view_set_events_enabled", "enabled", second, false);
    // The page names its cursor before the test has sent any mouse event, so the shape has to be
    // remembered until the pointer is over the view.
    processState().views.at(first)->client().onCursorChange(QCursor(Qt::IBeamCursor));
    mouse(QEvent::MouseMove, {300, 200});
    EXPECT_EQ(engine->view()->cursor().shape(), Qt::IBeamCursor);
    // With the second view switched off, no page lies at (20, 20), and the page's cursor must not
    // stay behind.
    mouse(QEvent::MouseMove, {20, 20});
    EXPECT_EQ(engine->view()->cursor().shape(), Qt::ArrowCursor);
}

} // namespace
