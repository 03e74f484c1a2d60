#include "app/view/explore/explore_grid.h"

#include <algorithm>
#include <cmath>

namespace explore_grid {

Layout layout(QSize window, int spaces) {
    Layout result;
    const double width = window.width();
    result.gridWidth = width - 182;
    // The Windows branch keeps 111 for its title strip; elsewhere 99.
    result.gridHeight = window.height() - 99;
    result.cardWidth = std::min(190 + (width - 1160) / 4, 300.0);
    result.imageHeight = result.cardWidth * 0.45;
    result.cardHeight = result.imageHeight + kNameBarHeight;
    // At least one column, however narrow the window.
    result.perRow = std::max(1, static_cast<int>(std::floor(result.gridWidth / (result.cardWidth + kGap))));
    result.sideGap = std::max(0.0, (result.gridWidth + kGap - (result.cardWidth + kGap) * result.perRow) / 2);
    result.rows = (spaces + 1 + result.perRow - 1) / result.perRow;
    return result;
}

} // namespace explore_grid
