#pragma once

#include "app/view/explore/explore_grid.h"
#include "app/view/explore/grid_cards.h"

#include <QScrollArea>
#include <functional>
#include <optional>
#include <qcoro/qcorotask.h>

// A grid of cards laid out by the window's width that scrolls only by the wheel listener and
// asks for a further page each time it reaches its end exactly. The explore and template grids
// differ only in their cards and their pages.
class PagedGrid : public QScrollArea {
    Q_OBJECT

public:
    struct Pages {
        // How many items the grid holds now.
        std::function<int()> count;
        // The card of one item, sized by the layout. Only the items in view or near it have one.
        std::function<QWidget*(int index, const explore_grid::Layout& layout, QWidget* parent)> card;
        // Loads the page from `start` and appends it to the items: how many it received, or
        // nothing when the load failed.
        std::function<QCoro::Task<std::optional<int>>(int start, int count)> load;
        int pageCount = 8;
        // Space under the last row.
        int bottomPadding = 0;
        // A further page may follow only a page of exactly pageCount items; otherwise of at least
        // that many.
        bool exactPages = false;
    };

    PagedGrid(Pages pages, bool more, QWidget* parent = nullptr);

    bool more() const { return more_; }
    bool loadingMore() const { return loading_; }
    int perRow() const { return perRow_; }
    int rows() const { return rows_; }
    const GridCards& cards() const { return *cards_; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    void rebuild();
    void reachedEnd();
    QCoro::Task<void> loadMore();

    Pages pages_;
    bool more_;
    bool loading_ = false;
    int perRow_ = 0;
    int rows_ = 0;
    QSize builtFor_;
    explore_grid::Layout layout_;
    GridCards* cards_ = nullptr;
};
