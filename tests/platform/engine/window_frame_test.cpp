#include "platform/engine/window_frame.h"
#include "platform/engine/window_frame_widgets.h"
#include "tests/platform/engine/engine_test_support.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QScreen>
#include <gtest/gtest.h>

using namespace engine;
using engine_test::waitFor;

namespace {

// A top-level window with a child standing in for the engine's view.
struct FramedWindow {
    QWidget window;
    QWidget* view = new QWidget(&window);
    WindowFrame frame{*view};

    FramedWindow() {
        window.setWindowFlag(Qt::FramelessWindowHint);
        window.resize(400, 300);
        window.show();
    }
};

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
    host.frame.markFirstFrameDrawn();
    EXPECT_EQ(ran, (std::vector<int>{1, 2}));
    host.frame.markFirstFrameDrawn();
    EXPECT_EQ(ran.size(), 2u) << "the first frame happens once";

    host.frame.doWhenWindowReady([&] { ran.push_back(3); });
    EXPECT_EQ(ran.size(), 2u) << "a late callback still waits for the event loop";
    ASSERT_TRUE(waitFor([&] { return ran.size() == 3; }));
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
    QCoreApplication::processEvents();
    EXPECT_EQ(child->geometry(), QRect(1, 1, 98, 78));
    EXPECT_EQ(colorAt(border, QPoint(0, 40)), QColor(0xFF4A4A4A));
    EXPECT_EQ(colorAt(border, QPoint(99, 79)), QColor(0xFF4A4A4A));

    WindowTitleBarBox title(new MoveWindowArea);
    title.resize(300, 100);
    EXPECT_EQ(title.height(), kCaptionHeight);
}
