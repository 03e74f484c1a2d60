/*
 * Paints icon records into a square of the given size at the painter's origin. Both paint
 * functions save the painter, fit the view box to the square, draw paths and then rounded
 * rectangles in view-box units, and restore it.
 */
#include "app/styles/icon_painting.h"

#include "app/styles/colors.h"

#include <algorithm>

namespace icon_painting {

namespace {

constexpr qreal defaultMiterLimit = 4.0;

// The width is in view-box units and scales with the icon: 2 in a 24-unit box painted at 48 gives
// 4. Qt::SvgMiterJoin makes the limit count as in SVG.
QPen strokePen(QRgb color, qreal width, qreal miterLimit) {
    QPen pen(QColor::fromRgba(color), width, Qt::SolidLine, Qt::FlatCap, Qt::SvgMiterJoin);
    pen.setMiterLimit(miterLimit);
    return pen;
}

// Sets both pen and brush each time, so that nothing of the previous entry's paint carries over.
void usePaint(QPainter& painter, QRgb color, PaintingStyle style, qreal strokeWidth, qreal miterLimit) {
    if (style == PaintingStyle::fill) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor::fromRgba(color));
    } else {
        painter.setPen(strokePen(color, strokeWidth, miterLimit));
        painter.setBrush(Qt::NoBrush);
    }
}

// Sets up antialiasing and the view-box fit; false when there is nothing sensible to draw.
bool beginIcon(QPainter& painter, qreal size, QSizeF viewBox) {
    // The longer side is a divisor in viewBoxFit, so an empty view box must stop here.
    if (viewBox.width() <= 0 || viewBox.height() <= 0 || size <= 0) {
        return false;
    }
    painter.setRenderHint(QPainter::Antialiasing);
    // true combines the fit with the caller's transform instead of replacing it.
    painter.setTransform(viewBoxFit(size, viewBox), true);
    return true;
}

} // namespace

QTransform viewBoxFit(qreal size, QSizeF viewBox) {
    const qreal longer = std::max(viewBox.width(), viewBox.height());
    const qreal scale = size / longer;
    QTransform fit;
    // Points are scaled first and then moved, so the offset is in target units: a 24 by 12 box at
    // size 48 has scale 2 and moves down 12, centring its 48 by 24 drawing.
    fit.translate((longer - viewBox.width()) / 2 * scale, (longer - viewBox.height()) / 2 * scale);
    fit.scale(scale, scale);
    return fit;
}

void paintColored(QPainter& painter, const ColoredIcons& icon, qreal size, qreal strokeWidth) {
    painter.save();
    if (beginIcon(painter, size, icon.viewBox())) {
        const auto& paths = icon.paths();
        for (const ColorInfo& entry : icon.colorInfos()) {
            if (entry.pathIndex < 0 || entry.pathIndex >= static_cast<qint64>(paths.size())) {
                continue;
            }
            const PaintingStyle style = entry.fill != 0 ? PaintingStyle::fill : PaintingStyle::stroke;
            usePaint(painter, entry.color, style, strokeWidth,
                     entry.strokeMiterLimit.value_or(defaultMiterLimit));
            painter.drawPath(paths[static_cast<std::size_t>(entry.pathIndex)].path());
        }
        // Rounded rectangles have no colour entry here; they are filled black over the paths.
        usePaint(painter, colors::kBlack, PaintingStyle::fill, strokeWidth, defaultMiterLimit);
        for (const IconRoundedRect& rrect : icon.rrects()) {
            painter.drawRoundedRect(rrect.rect, rrect.xRadius, rrect.yRadius);
        }
    }
    painter.restore();
}

void paintVector(QPainter& painter, const VectorIcons& icon, qreal size, const IconPaint& paint) {
    painter.save();
    if (beginIcon(painter, size, icon.viewBox())) {
        usePaint(painter, paint.color, paint.style, paint.strokeWidth, defaultMiterLimit);
        for (const IconPath& path : icon.paths()) {
            painter.drawPath(path.path());
        }
        for (const IconRoundedRect& rrect : icon.rrects()) {
            painter.drawRoundedRect(rrect.rect, rrect.xRadius, rrect.yRadius);
        }
    }
    painter.restore();
}

} // namespace icon_painting
