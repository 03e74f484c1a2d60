#pragma once

#include <QSizeF>

// The sizes of the detail page that follow the window, and where the thumbnail strip starts.
namespace detail_geometry {

// The main image's width M, a thumbnail's width T and the left inset of the page's row, for a
// window of that logical size. At 1160 x 760 M is 520 and T about 102.2.
struct Widths {
    double main = 0;
    double thumbnail = 0;
    double inset = 0;
};
Widths widthsFor(QSizeF window);

// The first thumbnail shown and the shift of the whole strip, for `count` screenshots with
// `index` shown: the selected one stays the third of five until the strip reaches its end.
struct Strip {
    int first = 0;
    double shift = 0;
};
Strip stripFor(int count, int index, double main, double thumbnail);

} // namespace detail_geometry
