/*
 * Draws one icon in a fixed square, straight from render_ at each paint. The setters change
 * render_ in place and ask for a repaint only when the value is new.
 */
#include "app/widgets/vector_icon.h"

#include <QPainter>
#include <QtMath>

// The icon is kept by address, so it must outlive the widget.
VectorIcon::VectorIcon(qreal iconSize, qreal strokeWidth, QRgb color, const VectorIcons& icon,
                       PaintingStyle style, QWidget* parent)
    : QWidget(parent), render_{iconSize, {color, style, strokeWidth}, &icon} {
    setFixedSize(sizeHint());
}

void VectorIcon::setIconSize(qreal iconSize) {
    if (iconSize == render_.iconSize) {
        return;
    }
    render_.iconSize = iconSize;
    // sizeHint reads the new size from render_, so that is stored first.
    setFixedSize(sizeHint());
    update();
}

template <typename T>
void VectorIcon::repaintIfChanged(T& field, T value) {
    if (field != value) {
        field = value;
        update();
    }
}

void VectorIcon::setColor(QRgb color) { repaintIfChanged(render_.paint.color, color); }

void VectorIcon::setStrokeWidth(qreal strokeWidth) {
    repaintIfChanged(render_.paint.strokeWidth, strokeWidth);
}

void VectorIcon::setPaintingStyle(PaintingStyle style) { repaintIfChanged(render_.paint.style, style); }

// Compares addresses: an equal icon stored elsewhere still repaints.
void VectorIcon::setIcon(const VectorIcons& icon) { repaintIfChanged(render_.icon, &icon); }

QSize VectorIcon::sizeHint() const {
    // Rounded up so that a fractional icon fits: 20.5 gives a side of 21.
    const int side = qCeil(render_.iconSize);
    return {side, side};
}

void VectorIcon::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    icon_painting::paintVector(painter, *render_.icon, render_.iconSize, render_.paint);
}
