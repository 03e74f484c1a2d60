/*
 * Keeps widgets only for the items near the viewport of a scrolled grid. Scrolling, a viewport
 * resize and reset all lead to place, which works out the range of items in reach, takes cards
 * from items outside it and gives cards to items that lack one. With a bind callback, removed
 * cards wait hidden in spare_ for reuse; without one they are deleted. Both collections hold
 * guarded pointers, because the content widget owns the cards and may delete them first.
 */
#include "app/view/explore/grid_cards.h"

#include <QEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <algorithm>
#include <cmath>

GridCards::GridCards(QScrollArea& area, Make make, Bind bind, double margin)
    : QObject(&area), area_(area), make_(std::move(make)), bind_(std::move(bind)), margin_(margin) {
    connect(area.verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { place(); });
    viewport_ = area.viewport();
    viewport_->installEventFilter(this);
}

GridCards::Geometry GridCards::Geometry::inGrid(const explore_grid::Layout& grid, int count, int firstSlot,
                                                double rowStep) {
    return {.count = count,
            .firstSlot = firstSlot,
            .columns = grid.perRow,
            .left = grid.sideGap,
            .columnStep = grid.cardWidth + explore_grid::kGap,
            .top = explore_grid::kGap,
            .rowStep = rowStep};
}

void GridCards::reset(const Geometry& geometry) {
    clear();
    geometry_ = geometry;
    // place and position divide by or multiply with the column count, so it is kept at 1 or more.
    geometry_.columns = std::max(1, geometry_.columns);
    place();
}

void GridCards::clear() {
    for (auto& [index, card] : cards_) {
        delete card;
    }
    cards_.clear();
    for (QPointer<QWidget>& card : spare_) {
        delete card;
    }
    spare_.clear();
}

// Counts in slots, not items: with firstSlot 1 and 4 columns, item 7 is in slot 8, so column 0 of
// row 2.
QPoint GridCards::position(int index) const {
    const int slot = index + geometry_.firstSlot;
    return {qRound(geometry_.left + (slot % geometry_.columns) * geometry_.columnStep),
            qRound(geometry_.top + (slot / geometry_.columns) * geometry_.rowStep)};
}

QWidget* GridCards::cardOf(int index) const {
    const auto found = cards_.find(index);
    return found == cards_.end() ? nullptr : found->second.data();
}

std::vector<int> GridCards::shown() const {
    std::vector<int> indexes;
    for (const auto& [index, card] : cards_) {
        if (card) {
            indexes.push_back(index);
        }
    }
    return indexes;
}

void GridCards::place() {
    QWidget* content = area_.widget();
    if (content == nullptr) {
        return;
    }
    // A short scroll finds its cards ready.
    const int viewHeight = area_.viewport()->height();
    // With a view 600 high, margin 0.5 and scroll value 1000, the reach is 700 to 1900. For rows
    // 200 apart from top 20 that is rows 3 to 9, and with 4 columns and no leading slots items 12
    // up to, but not including, 40, or the item count if smaller.
    const double from = area_.verticalScrollBar()->value() - viewHeight * margin_;
    const double to = area_.verticalScrollBar()->value() + viewHeight * (1 + margin_);
    // Guards the divisions below against a zero row step.
    const double rowStep = std::max(1.0, geometry_.rowStep);
    const long firstRow = std::max(0L, static_cast<long>(std::floor((from - geometry_.top) / rowStep)));
    // -1 stands for no row in reach, which makes the range of items empty.
    const long lastRow = std::max(-1L, static_cast<long>(std::floor((to - geometry_.top) / rowStep)));
    const long first = std::max(0L, firstRow * geometry_.columns - geometry_.firstSlot);
    const long end = std::min<long>(geometry_.count, (lastRow + 1) * geometry_.columns - geometry_.firstSlot);

    // Cards are collected before new ones are placed, so the items coming in can take them over in
    // the same pass. Entries whose widget was deleted elsewhere are dropped as well.
    for (auto card = cards_.begin(); card != cards_.end();) {
        if (card->first < first || card->first >= end || !card->second) {
            if (card->second) {
                card->second->hide();
                spare_.push_back(card->second);
            }
            card = cards_.erase(card);
        } else {
            ++card;
        }
    }
    for (long index = first; index < end; ++index) {
        const int item = static_cast<int>(index);
        if (cardOf(item) != nullptr) {
            continue;
        }
        QWidget* card = nullptr;
        // Spare cards may have been deleted along with the content, so null ones are skipped until
        // a live card turns up.
        while (card == nullptr && bind_ && !spare_.empty()) {
            card = spare_.back();
            spare_.pop_back();
        }
        if (card != nullptr) {
            bind_(card, item);
        } else {
            card = make_(item, content);
        }
        card->move(position(item));
        // A child added to a parent already on screen stays hidden until shown, and a reused card
        // was hidden when it left.
        card->show();
        cards_[item] = card;
    }
    // Without rebinding, cards out of reach are not kept.
    if (!bind_) {
        for (QPointer<QWidget>& card : spare_) {
            if (card) {
                // Deletion waits for the event loop, so no card is destroyed in the middle of the
                // scroll or resize handling that led here.
                card->deleteLater();
            }
        }
        spare_.clear();
    }
}

bool GridCards::eventFilter(QObject* watched, QEvent* event) {
    // Compared by the pointer kept: the area may be part way through its destruction here.
    if (watched == viewport_ && event->type() == QEvent::Resize) {
        place();
    }
    // The event is only observed, and the viewport still handles it.
    return QObject::eventFilter(watched, event);
}
