/*
 * Draws a spinner whose angle comes from the time elapsed since construction, not from a count of
 * frames. The timer only asks for repaints, so late or dropped frames do not change the speed.
 */
#include "app/widgets/loading.h"

#include "app/styles/colored_icons.h"
#include "app/styles/icon_painting.h"

#include <QPainter>
#include <QtMath>
#include <chrono>
#include <cmath>

namespace {

constexpr int frameIntervalMs = 16;
constexpr qreal iconStrokeWidth = 1.5;

qint64 steadyMilliseconds() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

} // namespace

// startedMs_ is read through clock_, so clock_ must stay declared before it in the class.
Loading::Loading(QWidget* parent, Clock clock)
    : QWidget(parent), clock_(clock ? std::move(clock) : Clock(steadyMilliseconds)), startedMs_(clock_()) {
    setFixedSize(side, side);
    frameTicker_.setInterval(frameIntervalMs);
    connect(&frameTicker_, &QTimer::timeout, this, qOverload<>(&QWidget::update));
}

// After 2000 ms the turn is 9 radians, which wraps to about 2.72.
qreal Loading::angleAt(qint64 elapsedMs) {
    // Wrapping at a full turn keeps the motion continuous however long the spinner runs.
    return std::fmod(radiansPerSecond * static_cast<qreal>(elapsedMs) / 1000.0, 2 * M_PI);
}

void Loading::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const qreal centre = side / 2.0;
    // Rotation is about the origin, so the origin moves to the centre and back.
    painter.translate(centre, centre);
    painter.rotate(qRadiansToDegrees(angleAt(clock_() - startedMs_)));
    painter.translate(-centre, -centre);
    icon_painting::paintColored(painter, ColoredIcons::logo_grey(), side, iconStrokeWidth);
}

void Loading::showEvent(QShowEvent* event) {
    // The timer runs only while the spinner is shown; when shown again it takes up the angle the
    // clock gives by then.
    frameTicker_.start();
    QWidget::showEvent(event);
}

void Loading::hideEvent(QHideEvent* event) {
    frameTicker_.stop();
    QWidget::hideEvent(event);
}
