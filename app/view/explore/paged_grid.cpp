/*
 * A scroll area that shows a growing list as a grid and fetches the next page when scrolled to its
 * end. The Pages callbacks supply the item count, the cards and the loading, while GridCards
 * decides which cards exist. rebuild recomputes the layout and content height from the window
 * size; it runs when that size changes and on both sides of each page load, to show and remove the
 * spinner.
 */
#include "app/view/explore/paged_grid.h"

#include "app/utils/spawn.h"
#include "app/view/main_view/widgets/scrolling.h"
#include "app/view/main_view/widgets/toast.h"
#include "app/widgets/loading.h"

#include <QPointer>
#include <QScrollBar>
#include <QWheelEvent>

namespace {

// Pages arrive a few rows at a time: the cards of several screens either side stay built, so
// paging back and forth rarely makes cards, while a long list still holds a bounded number.
constexpr double kMarginScreens = 10;

} // namespace

PagedGrid::PagedGrid(Pages pages, bool more, QWidget* parent)
    : QScrollArea(parent), pages_(std::move(pages)), more_(more) {
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The bars are hidden but still hold the range and position that the paging relies on.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setStyleSheet(QStringLiteral("background: transparent;"));
    setWidget(new QWidget);
    widget()->setStyleSheet(QStringLiteral("background: transparent;"));
    // The callback reads layout_ at the time a card is made, so rebuild must store the new layout
    // before it resets the cards. The empty bind means cards are not reused.
    cards_ = new GridCards(
        *this, [this](int index, QWidget* owner) { return pages_.card(index, layout_, owner); }, {},
        kMarginScreens);
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { reachedEnd(); });
}

void PagedGrid::resizeEvent(QResizeEvent* event) {
    QScrollArea::resizeEvent(event);
    // The layout depends on the window size alone, so a resize that leaves it unchanged keeps the
    // existing cards.
    if (window()->size() != builtFor_) {
        rebuild();
    }
}

void PagedGrid::wheelEvent(QWheelEvent* event) {
    event->accept();
    QScrollBar* bar = verticalScrollBar();
    if (!scrolling::scrollBy(*this, *event) && bar->maximum() > 0 && bar->value() == bar->maximum()) {
        // A gesture without vertical movement at the very end asks for the next page again.
        reachedEnd();
    }
}

void PagedGrid::rebuild() {
    builtFor_ = window()->size();
    const int count = pages_.count();
    const explore_grid::Layout grid = explore_grid::layout(builtFor_, count);
    perRow_ = grid.perRow;
    rows_ = grid.rows;
    layout_ = grid;
    QWidget* content = widget();
    // The cards go first through their manager, which forgets them; the line after removes what
    // else lies on the content, such as an old spinner.
    cards_->clear();
    qDeleteAll(content->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly));
    // The same rounded height is used for the content and the card rows, so they can't drift apart
    // over many rows. With 4 per row and rows of 200, 10 items give 600 and 8 items give 420.
    const int rowHeight = qRound(grid.cardHeight + explore_grid::kGap);
    // A full last row is followed by an empty row of its top space only.
    int height = (count / grid.perRow) * rowHeight +
                 (count % grid.perRow != 0 ? rowHeight : static_cast<int>(explore_grid::kGap));
    if (loading_) {
        auto* spinner = new Loading(content);
        spinner->move((qRound(grid.gridWidth) - Loading::side) / 2,
                      height + (static_cast<int>(explore_grid::kLoadingRowHeight) - Loading::side) / 2);
        spinner->show();
        height += static_cast<int>(explore_grid::kLoadingRowHeight);
    }
    content->setFixedSize(qRound(grid.gridWidth), height + pages_.bottomPadding);
    cards_->reset(GridCards::Geometry::inGrid(grid, count, 0, rowHeight));
}

void PagedGrid::reachedEnd() {
    QScrollBar* bar = verticalScrollBar();
    if (bar->value() == bar->maximum() && more_ && !loading_) {
        spawn(loadMore(), objectName() + QStringLiteral(".loadMore"));
    }
}

QCoro::Task<void> PagedGrid::loadMore() {
    // Set before the rebuild, so that the spinner gets its row and a scroll change caused by the
    // rebuild can't start a second load.
    loading_ = true;
    rebuild();
    QPointer<PagedGrid> self(this);
    // The items held so far are the offset: with 60 loaded, the next page starts at 60.
    QCoro::Task<std::optional<int>> loading = pages_.load(pages_.count(), pages_.pageCount);
    std::optional<int> received = co_await std::move(loading);
    if (!self) {
        co_return;
    }
    loading_ = false;
    if (received) {
        // With exact pages of 8, 8 received means more may follow, and any other number ends the
        // paging. A failure leaves more_ set, so reaching the end again retries.
        more_ = pages_.exactPages ? *received == pages_.pageCount : *received >= pages_.pageCount;
    } else {
        Toast::toast(this, QStringLiteral("Failed to load."), NotificationType::warning, 148);
    }
    // Kept across the rebuild, which replaces the content's height and may move the scroll
    // position; setValue limits it to the new range.
    const int position = verticalScrollBar()->value();
    rebuild();
    verticalScrollBar()->setValue(position);
}
