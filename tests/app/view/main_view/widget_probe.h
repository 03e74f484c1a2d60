#pragma once

#include "tests/support/wait_until.h"

#include <QCoreApplication>
#include <QImage>
#include <QMouseEvent>
#include <QPointer>
#include <QTest>
#include <QWidget>
#include <chrono>
#include <memory>

// Offscreen pictures and pointer events for widget tests.
namespace widget_probe {

// The widget drawn with its children into an image of its own size (device pixel ratio 1).
inline QImage picture(QWidget& widget) {
    QImage image(widget.size(), QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    widget.render(&image, QPoint(), QRegion(), QWidget::DrawChildren | QWidget::DrawWindowBackground);
    return image;
}

inline QRgb pixel(QWidget& widget, QPoint at) { return picture(widget).pixel(at); }

inline void enter(QWidget& widget) {
    QEnterEvent event(QPointF(1, 1), QPointF(1, 1), widget.mapToGlobal(QPointF(1, 1)));
    QCoreApplication::sendEvent(&widget, &event);
}

inline void leave(QWidget& widget) {
    QEvent event(QEvent::Leave);
    QCoreApplication::sendEvent(&widget, &event);
}

// A left press or release at `at` of the widget, its middle by default.
inline void sendButton(QWidget& widget, QEvent::Type type, QPoint at = QPoint(-1, -1)) {
    const QPointF point = at.x() < 0 ? QPointF(widget.width() / 2.0, widget.height() / 2.0) : QPointF(at);
    QMouseEvent event(type, point, widget.mapToGlobal(point), Qt::LeftButton,
                      type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&widget, &event);
}

// A left click in the middle of the widget (press and release).
inline void click(QWidget& widget, QPoint at = QPoint(-1, -1)) {
    sendButton(widget, QEvent::MouseButtonPress, at);
    sendButton(widget, QEvent::MouseButtonRelease, at);
}

// A person's click in the middle of the widget: the button stays down a moment, in which the
// application goes on with whatever it was doing.
inline void heldClick(QWidget& widget, std::chrono::milliseconds held = std::chrono::milliseconds(150)) {
    const QPointer<QWidget> pressed(&widget);
    sendButton(widget, QEvent::MouseButtonPress);
    // The time between the press and the release is a person's, not a wait for a result.
    QTest::qWait(static_cast<int>(held.count()));
    if (pressed) {
        sendButton(*pressed, QEvent::MouseButtonRelease);
    }
}

// Whether two colours differ by at most `tolerance` in every channel.
inline bool near(QRgb actual, QRgb expected, int tolerance = 3) {
    return qAbs(qRed(actual) - qRed(expected)) <= tolerance &&
           qAbs(qGreen(actual) - qGreen(expected)) <= tolerance &&
           qAbs(qBlue(actual) - qBlue(expected)) <= tolerance &&
           qAbs(qAlpha(actual) - qAlpha(expected)) <= tolerance;
}

// `color` drawn over `background` at `opacity`, as one opaque pixel.
inline QRgb over(QRgb background, QRgb color, double opacity = 1.0) {
    const double a = qAlpha(color) / 255.0 * opacity;
    const auto mix = [&](int top, int bottom) {
        return qRound(top * a + bottom * (1 - a));
    };
    return qRgb(mix(qRed(color), qRed(background)), mix(qGreen(color), qGreen(background)),
                mix(qBlue(color), qBlue(background)));
}

// Runs the event loop until every event posted so far has been delivered: the layout request and
// the deletion of a replaced child that swapping a page's content queues. Whether they were.
[[nodiscard]] inline bool deliverPosted() {
    // Shared: a wait that gives up leaves the call queued behind it.
    auto delivered = std::make_shared<bool>(false);
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [delivered] { *delivered = true; }, Qt::QueuedConnection);
    return test_wait::until([delivered] { return *delivered; });
}

} // namespace widget_probe
