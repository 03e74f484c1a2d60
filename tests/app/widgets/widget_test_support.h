#pragma once

#include "tests/support/wait_until.h"

#include <QApplication>
#include <QImage>
#include <QPoint>
#include <QTest>
#include <QWidget>
#include <cstdlib>
#include <gtest/gtest.h>

namespace widget_test {

// Shows the widget in its own active window so that focus works offscreen.
inline void showActive(QWidget& window) {
    window.show();
    QApplication::setActiveWindow(&window);
    window.activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(&window, test_wait::scaledMs()))
        << "the window never became active";
    QCoreApplication::processEvents();
}

// The colour at a point of what the widget paints over the background.
inline QRgb pixelAt(QWidget& widget, QPoint point, QRgb background = 0xFF191B1D) {
    QImage image(widget.size(), QImage::Format_ARGB32);
    image.fill(QColor::fromRgba(background));
    widget.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image.pixel(point);
}

// Whether two colours differ by at most `tolerance` in each channel (edges of anti-aliased
// shapes are blended with what lies under them).
inline bool near(QRgb actual, QRgb expected, int tolerance = 24) {
    return std::abs(qRed(actual) - qRed(expected)) <= tolerance &&
           std::abs(qGreen(actual) - qGreen(expected)) <= tolerance &&
           std::abs(qBlue(actual) - qBlue(expected)) <= tolerance;
}

inline void typeInto(QWidget* editor, const QString& text) {
    QTest::keyClicks(editor, text);
    QCoreApplication::processEvents();
}

} // namespace widget_test
