/*
 * Turns a wheel or touchpad event into a distance in pixels and moves a scroll area's vertical bar
 * by it, each function building on the one before.
 */
#include "app/view/main_view/widgets/scrolling.h"

#include <QAbstractScrollArea>
#include <QScrollBar>
#include <QWheelEvent>
#include <cmath>

namespace scrolling {

namespace {
constexpr double kAngleUnitsPerNotch = 120.0;
constexpr double kPixelsPerNotch = 3 * 20.0;
constexpr double kListFactor = 4.0;
} // namespace

double wheelDeltaY(const QWheelEvent& event) {
    if (!event.pixelDelta().isNull()) {
        return -event.pixelDelta().y();
    }
    // One notch down reports -120, which gives 60 here and 240 after the list factor.
    return -event.angleDelta().y() / kAngleUnitsPerNotch * kPixelsPerNotch;
}

double listScrollStep(const QWheelEvent& event) { return wheelDeltaY(event) * kListFactor; }

bool scrollBy(QAbstractScrollArea& area, const QWheelEvent& event) {
    const double step = listScrollStep(event);
    if (step == 0) {
        return false;
    }
    QScrollBar* bar = area.verticalScrollBar();
    bar->setValue(
        std::clamp(bar->value() + static_cast<int>(std::lround(step)), bar->minimum(), bar->maximum()));
    return true;
}

} // namespace scrolling
