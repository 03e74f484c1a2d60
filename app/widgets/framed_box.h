#pragma once

#include <QPainter>
#include <QRectF>
#include <QRgb>

namespace framed_box {

// A rounded box with a 1-pixel border drawn inside its rectangle.
inline void paint(QPainter& painter, const QRectF& rect, qreal radius, QRgb fill, QRgb border) {
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF inner = rect.adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(QPen(QColor::fromRgba(border), 1.0));
    painter.setBrush(QColor::fromRgba(fill));
    painter.drawRoundedRect(inner, radius, radius);
}

} // namespace framed_box
