/*
 * Checks how a window without a system frame is controlled: WindowFrame acts on the top-level
 * window its view sits in, title bar widgets move it or press its buttons, and its edges resize
 * it. Mouse input is made by hand and sent synchronously, so effects are checked straight after
 * it. Title bar tests send it to the widget, edge tests to the QWindow, where it is seen before
 * the content gets it. The options given to WindowFrame::configure are static, so whoever sets
 * them puts the defaults back before other tests run.
 */
#include "platform/engine/window_frame.h"
#include "platform/engine/window_frame_widgets.h"
#include "tests/platform/engine/engine_test_support.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QScreen>
#include <QWindow>
#include <gtest/gtest.h>

using namespace engine;

namespace {

// A top-level window with a child standing in for the engine's view.
struct FramedWindow {
    // Order matters: the view needs the window as its parent, and the frame needs the view. The
    // window owns the view and, as the first member, is destroyed last.
    QWidget window;
    QWidget* view = new QWidget(&window);
    WindowFrame frame{*view};

    FramedWindow() {
        window.setWindowFlag(Qt::FramelessWindowHint);
        window.resize(400, 300);
        window.show();
    }
};

// The global position comes from where the target is now, so after a window move the same local
// point means another point on the screen.
void sendMouse(QWidget& target, QEvent::Type type, QPoint local, Qt::MouseButtons buttons) {
    QMouseEvent event(type, local, target.mapToGlobal(local), Qt::LeftButton, buttons, Qt::NoModifier);
    QCoreApplication::sendEvent(&target, &event);
}

QColor colorAt(QWidget& widget, QPoint point) { return widget.grab().toImage().pixelColor(point); }

} // namespace

TEST(WindowFrame, OperatesOnTheTopLevelWindowOfTheView) {
    FramedWindow host;
    EXPECT_EQ(host.frame.window(), &host.window);

    host.frame.setMinimumSize(QSize(600, 500));
    host.frame.setSize(QSize(300, 200));
    EXPECT_EQ(host.window.size(), QSize(600, 500)) << "the minimum size holds";
    host.frame.setSize(QSize(700, 520));
    EXPECT_EQ(host.window.size(), QSize(700, 520));

    host.frame.centre();
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_EQ(host.window.frameGeometry().center(), screen.center());

    host.frame.maximizeOrRestore();
    EXPECT_TRUE(host.frame.isMaximized());
    host.frame.maximizeOrRestore();
    EXPECT_FALSE(host.frame.isMaximized());

    host.frame.minimize();
    EXPECT_TRUE(host.window.isMinimized());
    host.frame.show();
    host.frame.close();
    EXPECT_FALSE(host.window.isVisible());
}

TEST(WindowFrame, ReadyCallbacksRunOnceInOrderFromTheEventLoop) {
    FramedWindow host;
    std::vector<int> ran;
    host.frame.doWhenWindowReady([&] { ran.push_back(1); });
    host.frame.doWhenWindowReady([&] { ran.push_back(2); });
    EXPECT_TRUE(ran.empty());
    // Callbacks registered so far run inside this call, in the order given; later ones are posted
    // to the event loop instead.
    host.frame.markFirstFrameDrawn();
    EXPECT_EQ(ran, (std::vector<int>{1, 2}));
    host.frame.markFirstFrameDrawn();
    EXPECT_EQ(ran.size(), 2u) << "the first frame happens once";

    host.frame.doWhenWindowReady([&] { ran.push_back(3); });
    EXPECT_EQ(ran.size(), 2u) << "a late callback still waits for the event loop";
    ASSERT_TRUE(test_wait::until([&] { return ran.size() == 3; }));
}

TEST(WindowFrame, PrepareWindowAppliesTheConfiguredOptions) {
    const struct {
        WindowFrameOptions options;
        bool frameless;
        bool visible;
    } cases[] = {
        {{.customFrame = true, .hiddenAtStartup = true}, true, false},
        {{.customFrame = false, .hiddenAtStartup = false}, false, true},
    };
    for (const auto& c : cases) {
        // prepareWindow reads what configure set last, and shows the window itself unless
        // hiddenAtStartup is set.
        WindowFrame::configure(c.options);
        QWidget window;
        WindowFrame::prepareWindow(window);
        EXPECT_EQ(window.windowFlags().testFlag(Qt::FramelessWindowHint), c.frameless);
        EXPECT_EQ(window.isVisible(), c.visible);
    }
    WindowFrame::configure({});
}

TEST(MoveWindowArea, DraggingMovesTheWindowAndDoubleClickMaximisesOrRestores) {
    FramedWindow host;
    host.window.move(50, 60);
    auto* strip = new MoveWindowArea(&host.window);
    strip->setGeometry(0, 0, 400, kCaptionHeight);
    strip->show();

    sendMouse(*strip, QEvent::MouseButtonPress, QPoint(10, 10), Qt::LeftButton);
    // From press to move the pointer goes by (30, 20), so the window goes from (50, 60) to (80,
    // 80).
    sendMouse(*strip, QEvent::MouseMove, QPoint(40, 30), Qt::LeftButton);
    EXPECT_EQ(host.window.pos(), QPoint(80, 80));
    sendMouse(*strip, QEvent::MouseButtonRelease, QPoint(40, 30), Qt::NoButton);
    sendMouse(*strip, QEvent::MouseMove, QPoint(90, 90), Qt::NoButton);
    EXPECT_EQ(host.window.pos(), QPoint(80, 80)) << "no move once released";

    sendMouse(*strip, QEvent::MouseButtonDblClick, QPoint(10, 10), Qt::LeftButton);
    EXPECT_TRUE(host.window.isMaximized());
    sendMouse(*strip, QEvent::MouseButtonDblClick, QPoint(10, 10), Qt::LeftButton);
    EXPECT_FALSE(host.window.isMaximized());
}

TEST(WindowButton, EachButtonActsOnItsWindow) {
    FramedWindow host;
    auto* row = new QWidget(&host.window);
    auto* layout = new QHBoxLayout(row);
    auto* minimize = new WindowButton(WindowButton::Action::minimize);
    auto* maximize = new WindowButton(WindowButton::Action::maximizeOrRestore);
    auto* close = new WindowButton(WindowButton::Action::close);
    for (WindowButton* button : {minimize, maximize, close}) {
        // The buttons are made without a parent; the layout puts them into row, and through it
        // they find the window they act on.
        layout->addWidget(button);
        EXPECT_EQ(button->size(), QSize(kCaptionButtonWidth, kCaptionHeight));
    }

    maximize->click();
    EXPECT_TRUE(host.window.isMaximized());
    maximize->click();
    EXPECT_FALSE(host.window.isMaximized());
    minimize->click();
    EXPECT_TRUE(host.window.isMinimized());
    host.window.showNormal();
    close->click();
    EXPECT_FALSE(host.window.isVisible());
}

TEST(WindowButton, DrawsTheColoursOfItsState) {
    WindowButtonColors colors;
    colors.normal = QColor(0xFF102030);
    colors.mouseOver = QColor(0xFF405060);
    colors.mouseDown = QColor(0xFF708090);
    WindowButton button(WindowButton::Action::close, colors);
    const QPoint corner(1, 1);

    EXPECT_EQ(colorAt(button, corner), colors.normal);
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QCoreApplication::sendEvent(&button, &enter);
    EXPECT_EQ(colorAt(button, corner), colors.mouseOver);
    button.setDown(true);
    EXPECT_EQ(colorAt(button, corner), colors.mouseDown);
    button.setDown(false);
    // Releasing the button leaves the hover state on; only the leave event brings the normal
    // colour back.
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(&button, &leave);
    EXPECT_EQ(colorAt(button, corner), colors.normal);
    EXPECT_EQ(WindowButtonColors().iconMouseDown, QColor(0xFFF0F0F0));
}

TEST(WindowFrameWidgets, BorderSurroundsItsChildAndTitleBoxHasTheCaptionHeight) {
    auto* child = new QWidget;
    WindowBorder border(QColor(0xFF4A4A4A), 1, child);
    border.resize(100, 80);
    border.show();
    // Lets pending layout work finish; a width of 1 on each side then leaves 100 - 2 = 98 by 80 -
    // 2 = 78 for the child.
    QCoreApplication::processEvents();
    EXPECT_EQ(child->geometry(), QRect(1, 1, 98, 78));
    EXPECT_EQ(colorAt(border, QPoint(0, 40)), QColor(0xFF4A4A4A));
    EXPECT_EQ(colorAt(border, QPoint(99, 79)), QColor(0xFF4A4A4A));

    WindowTitleBarBox title(new MoveWindowArea);
    title.resize(300, 100);
    EXPECT_EQ(title.height(), kCaptionHeight);
}

namespace {

// A frameless window as the runner makes it, with a child that records the presses it gets.
struct EdgeWindow {
    QWidget window;
    QWidget* content = new QWidget(&window);
    int contentPresses = 0;

    EdgeWindow() {
        // The options must be set before prepareWindow reads them. As hiddenAtStartup is false it
        // also shows the window, which creates the native handle the mouse events go to.
        WindowFrame::configure({.customFrame = true, .hiddenAtStartup = false});
        window.setMinimumSize(300, 200);
        window.setGeometry(100, 100, 400, 300);
        WindowFrame::prepareWindow(window);
        WindowFrame::configure({});
        // The content covers the edges too, so a press there would be counted if the resize grip
        // did not take it first.
        content->setGeometry(window.rect());
        content->setCursor(Qt::PointingHandCursor);
        content->show();
        content->installEventFilter(&presses);
        presses.count = &contentPresses;
    }

    QWindow& handle() { return *window.windowHandle(); }

    void mouse(QEvent::Type type, QPoint local, Qt::MouseButtons buttons) {
        QMouseEvent event(type, local, window.mapToGlobal(local),
                          type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, buttons, Qt::NoModifier);
        QCoreApplication::sendEvent(&handle(), &event);
    }

    void drag(QPoint from, QPoint by) {
        mouse(QEvent::MouseButtonPress, from, Qt::LeftButton);
        mouse(QEvent::MouseMove, from + by, Qt::LeftButton);
        mouse(QEvent::MouseButtonRelease, from + by, Qt::NoButton);
    }

    struct PressCounter : QObject {
        int* count = nullptr;
        bool eventFilter(QObject*, QEvent* event) override {
            if (event->type() == QEvent::MouseButtonPress) {
                ++*count;
            }
            return false;
        }
    } presses;
};

} // namespace

TEST(WindowEdges, DraggingAnEdgeOrCornerResizesTheFramelessWindow) {
    const struct {
        const char* name;
        // A point in a window of 400 x 300 placed at (100, 100), a few pixels at most from an
        // edge. An edge follows the pointer only in its own direction, so the right edge ignores
        // the 20 down.
        QPoint from;
        QPoint by;
        // Dragging the left edge keeps the right side at 500: 40 to the left gives x 60 and width
        // 440. Dragged 250 to the right, the width would be 150, so it stops at the minimum of 300
        // and x at 500 - 300 = 200.
        QRect expected;
    } cases[] = {
        {"right edge", {398, 150}, {50, 20}, {100, 100, 450, 300}},
        {"bottom edge", {200, 297}, {10, 40}, {100, 100, 400, 340}},
        {"left edge keeps the right side", {1, 150}, {-40, 0}, {60, 100, 440, 300}},
        {"top-left corner", {2, 2}, {-10, -20}, {90, 80, 410, 320}},
        {"bottom-right corner", {399, 299}, {30, 30}, {100, 100, 430, 330}},
        {"shrinking stops at the minimum size", {1, 150}, {250, 0}, {200, 100, 300, 300}},
        {"top edge stops at the minimum size", {200, 0}, {0, 500}, {100, 200, 400, 200}},
    };
    for (const auto& c : cases) {
        EdgeWindow host;
        ASSERT_NE(host.window.windowHandle(), nullptr);
        host.drag(c.from, c.by);
        EXPECT_EQ(host.window.geometry(), c.expected) << c.name;
        EXPECT_EQ(host.contentPresses, 0) << c.name << ": a press on the grip is not the content's";
    }
}

TEST(WindowEdges, TheCursorShowsTheDirectionNearEdgesOnly) {
    EdgeWindow host;
    const struct {
        QPoint at;
        Qt::CursorShape shape;
    } cases[] = {
        {{399, 150}, Qt::SizeHorCursor},   {{200, 0}, Qt::SizeVerCursor},
        {{0, 0}, Qt::SizeFDiagCursor},     {{399, 0}, Qt::SizeBDiagCursor},
        {{399, 299}, Qt::SizeFDiagCursor}, {{200, 150}, Qt::PointingHandCursor},
    };
    for (const auto& c : cases) {
        // The cases share one window, so the last one also shows that an edge cursor gives way to
        // the content's own.
        host.mouse(QEvent::MouseMove, c.at, Qt::NoButton);
        EXPECT_EQ(host.handle().cursor().shape(), c.shape) << c.at.x() << "," << c.at.y();
    }
}

TEST(WindowEdges, InsideTheWindowAndWhenMaximisedOrFixedTheContentGetsThePress) {
    EdgeWindow inside;
    inside.drag(QPoint(200, 150), QPoint(30, 30));
    EXPECT_EQ(inside.window.geometry(), QRect(100, 100, 400, 300));
    // Shows that a press sent to the handle does reach the content, which gives the zero counts at
    // the edges their meaning.
    EXPECT_EQ(inside.contentPresses, 1);

    EdgeWindow maximised;
    maximised.window.showMaximized();
    const QRect full = maximised.window.geometry();
    // The last pixel column would be a grip in a normal window; maximised, it belongs to the
    // content.
    maximised.drag(QPoint(full.width() - 1, 100), QPoint(-50, 0));
    EXPECT_EQ(maximised.window.geometry(), full);
    EXPECT_EQ(maximised.contentPresses, 1);

    EdgeWindow fixed;
    // Minimum and maximum size are now equal, so the edge has nothing to resize and passes the
    // press on.
    fixed.window.setFixedSize(400, 300);
    fixed.drag(QPoint(399, 150), QPoint(50, 0));
    EXPECT_EQ(fixed.window.size(), QSize(400, 300));
    EXPECT_EQ(fixed.contentPresses, 1);
}
