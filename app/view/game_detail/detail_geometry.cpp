/*
 * Turns the window's size into the page's widths and picks where the thumbnail strip starts, by
 * arithmetic that keeps no state.
 */
#include "app/view/game_detail/detail_geometry.h"

#include <algorithm>

namespace detail_geometry {

Widths widthsFor(QSizeF window) {
    const double w = window.width();
    const double h = window.height();
    Widths widths;
    // The tighter of the width and height limits wins; at 1160 x 760 both give 520.
    widths.main = std::min(std::min(520 + (w - 1160) / 1.5833333333333333, 1000.0),
                           std::min(234 + (h - 760) / 1.4814814814814814, 450.0) * 2.2222222222222223);
    widths.thumbnail = std::min(std::min(104 + (w - 1160) / 7.916666666666667, 200.0),
                                std::min(46 + (h - 760) / 6.4, 90.0) * 2.2222222222222223);
    widths.inset = 30.85 + (w - 180 - widths.main - 459) / 2.5;
    return widths;
}

Strip stripFor(int count, int index, double main, double thumbnail) {
    if (count <= 4 || index < 2) {
        return {};
    }
    if (index + 2 < count) {
        return {index - 2, 0};
    }
    const double shift = 4 * (thumbnail + 10) - main + 40 * thumbnail / 104;
    // Both last positions start at count - 5: of ten screenshots, index 8 and index 9 give 5.
    return {index == count - 2 ? index - 3 : index - 4, shift};
}

} // namespace detail_geometry
