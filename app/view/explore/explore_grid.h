#pragma once

#include <QSize>

// Geometry of the explore grid, computed from the window's logical size.
namespace explore_grid {

struct Layout {
    double gridWidth = 0;
    double gridHeight = 0;
    double cardWidth = 0;
    double imageHeight = 0;
    double cardHeight = 0;
    int perRow = 1;
    double sideGap = 0;
    // Rows of cards: one more than the spaces need when they fill their last row exactly.
    int rows = 0;
};

constexpr double kNameBarHeight = 48;
constexpr double kGap = 20;
constexpr double kLoadingRowHeight = 80;

Layout layout(QSize window, int spaces);

} // namespace explore_grid
