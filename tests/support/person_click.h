#pragma once

#include <QPoint>
#include <QTest>
#include <QWindow>
#include <chrono>

// A person's click at `at` of the window, delivered as the window system delivers it (to
// whatever lies there): the pointer comes, the button goes down and comes up `held` later.
inline void personClick(QWindow* window, QPoint at, std::chrono::milliseconds held) {
    QTest::mouseMove(window, at);
    QTest::mousePress(window, Qt::LeftButton, {}, at);
    QTest::qWait(static_cast<int>(held.count()));
    QTest::mouseRelease(window, Qt::LeftButton, {}, at);
}
