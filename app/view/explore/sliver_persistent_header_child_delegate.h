#pragma once

#include "platform/observable/cell.h"

#include <QPointer>
#include <QWidget>
#include <optional>

// The delegate of a pinned header that never shrinks (its minimum and maximum extents are both
// the extent). Its owner calls build with the header's shrink offset, which is how far the content
// has scrolled under it, clamped to the extent: build hands back the child and, for an offset
// from 0 to 36, publishes it into the notifier once the current event has been handled, so that
// whoever follows the notifier redraws outside the layout pass.
class SliverPersistentHeaderChildDelegate {
public:
    SliverPersistentHeaderChildDelegate(QWidget* child, double extent, observable::Cell<double>& notifier);

    double minExtent() const { return extent_; }
    double maxExtent() const { return extent_; }
    QWidget* build(double shrinkOffset);
    QWidget* child() const { return child_; }

    // The highest offset that is published.
    static constexpr double kPublishedLimit = 36;

private:
    QPointer<QWidget> child_;
    double extent_;
    observable::Cell<double>& notifier_;
};

// Keeps a header pinned inside a scrolled content widget: at `naturalTop` while the content is
// above it, else at the top of the visible part, and feeds the delegate the shrink offset each time
// it changes. The header must be a child of the content; the content must outlive the pinning.
class PinnedHeader {
public:
    PinnedHeader(SliverPersistentHeaderChildDelegate& delegate, double naturalTop);

    // Places the header for the content's scroll offset.
    void scrolledTo(double offset);
    double naturalTop() const { return naturalTop_; }
    void setNaturalTop(double top) { naturalTop_ = top; }

private:
    SliverPersistentHeaderChildDelegate& delegate_;
    double naturalTop_;
    std::optional<double> lastShrink_;
};
