#include "app/view/explore/sliver_persistent_header_child_delegate.h"

#include <QTimer>
#include <algorithm>

SliverPersistentHeaderChildDelegate::SliverPersistentHeaderChildDelegate(QWidget* child, double extent,
                                                                         observable::Cell<double>& notifier)
    : child_(child), extent_(extent), notifier_(notifier) {}

QWidget* SliverPersistentHeaderChildDelegate::build(double shrinkOffset) {
    if (child_ != nullptr && shrinkOffset >= 0 && shrinkOffset <= kPublishedLimit) {
        // The notifier belongs to the child's owner: the child's lifetime guards the write.
        QTimer::singleShot(0, child_.data(),
                           [&notifier = notifier_, shrinkOffset] { notifier.set(shrinkOffset); });
    }
    return child_;
}

PinnedHeader::PinnedHeader(SliverPersistentHeaderChildDelegate& delegate, double naturalTop)
    : delegate_(delegate), naturalTop_(naturalTop) {}

void PinnedHeader::scrolledTo(double offset) {
    const double under = std::max(0.0, offset - naturalTop_);
    const double shrink = std::min(under, delegate_.maxExtent());
    // Like any header, it is built again only when its shrink offset changes.
    if (lastShrink_ != shrink) {
        lastShrink_ = shrink;
        delegate_.build(shrink);
    }
    if (QWidget* header = delegate_.child(); header != nullptr) {
        header->move(header->x(), qRound(naturalTop_ + under));
        header->raise();
    }
}
