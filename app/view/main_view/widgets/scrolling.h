#pragma once

class QWheelEvent;
class QAbstractScrollArea;

// Wheel scrolling of the lists and grids that scroll themselves.
namespace scrolling {

// The event's vertical scroll delta in logical pixels, positive when the content should move up
// (scrolling down). A touchpad's pixel delta is taken as it is. A wheel reports its angle in
// eighths of a degree, 120 per notch; one notch scrolls 3 lines of 20 logical pixels, as the
// desktop toolkit the launcher's screens follow reports a notch on Windows.
double wheelDeltaY(const QWheelEvent& event);

// What a self-scrolling list moves for that event: the delta times 4 (the Windows branch, which
// Linux takes).
double listScrollStep(const QWheelEvent& event);

// Scrolls the area's vertical bar by listScrollStep, clamped to its range. Returns false (and
// moves nothing) for an event without vertical delta.
bool scrollBy(QAbstractScrollArea& area, const QWheelEvent& event);

} // namespace scrolling
