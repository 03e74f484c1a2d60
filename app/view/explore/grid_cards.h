#pragma once

#include "app/view/explore/explore_grid.h"

#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <map>
#include <vector>

class QScrollArea;

// The cards of a scrolled grid that are in view or near it, so that a grid of any length holds
// a few screens of widgets. The grid's geometry stays that of the whole list: the content keeps
// its full height and each card sits at its item's row and column. Cards that scroll out of reach
// are handed to the items scrolling in.
class GridCards : public QObject {
    Q_OBJECT

public:
    struct Geometry {
        int count = 0;
        // Item i sits in slot i + firstSlot; the slots before are the grid's own.
        int firstSlot = 0;
        int columns = 1;
        double left = 0;
        double columnStep = 0;
        double top = 0;
        double rowStep = 1;

        // Cards of `grid`, a gap from its top, rows `rowStep` apart.
        static Geometry inGrid(const explore_grid::Layout& grid, int count, int firstSlot, double rowStep);
    };
    // The card of an item, made inside `parent`.
    using Make = std::function<QWidget*(int index, QWidget* parent)>;
    // Shows another item on a card made earlier. Without it a card leaving reach is dropped and
    // the item coming in gets a new one.
    using Bind = std::function<void(QWidget* card, int index)>;

    // Follows the area's vertical scrolling and the size of its viewport. Items up to `margin`
    // viewport heights above and below the viewport have their cards ready.
    GridCards(QScrollArea& area, Make make, Bind bind = {}, double margin = 0.5);

    // Drops every card and places the items within reach for this geometry.
    void reset(const Geometry& geometry);
    // Drops every card.
    void clear();
    // Puts cards on the items within reach of the viewport now.
    void place();

    const Geometry& geometry() const { return geometry_; }
    QPoint position(int index) const;
    // The card showing the item now, or nullptr.
    QWidget* cardOf(int index) const;
    // The items that have a card now, in order.
    std::vector<int> shown() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QScrollArea& area_;
    QWidget* viewport_ = nullptr;
    Make make_;
    Bind bind_;
    double margin_;
    Geometry geometry_;
    std::map<int, QPointer<QWidget>> cards_;
    // Cards out of reach kept hidden for items that come into reach later.
    std::vector<QPointer<QWidget>> spare_;
};
