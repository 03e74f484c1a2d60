#pragma once

#include "app/styles/colored_icons.h"
#include "app/styles/colors.h"
#include "app/styles/vector_icons.h"

#include <QPainter>
#include <QTransform>

// Painting of icon records into a square, free of any widget state.
namespace icon_painting {

enum class PaintingStyle { fill, stroke };

// The one paint of a single-paint icon.
struct IconPaint {
    QRgb color = colors::kBlack;
    PaintingStyle style = PaintingStyle::fill;
    qreal strokeWidth = 1.5; // icon units
};

// Maps icon units into a square of side `size` (logical pixels) whose top-left corner is the
// origin: one uniform scale that fits the longer side, the shorter side centred.
QTransform viewBoxFit(qreal size, QSizeF viewBox);

// Paints each entry in list order, every stroke `strokeWidth` icon units wide, then the rounded
// rectangles in opaque black. The painter's state is restored afterwards.
void paintColored(QPainter& painter, const ColoredIcons& icon, qreal size, qreal strokeWidth);

// Paints every path, then every rounded rectangle, with the one paint. The painter's state is
// restored afterwards.
void paintVector(QPainter& painter, const VectorIcons& icon, qreal size, const IconPaint& paint);

} // namespace icon_painting
