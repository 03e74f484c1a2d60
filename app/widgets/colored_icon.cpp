/*
 * A fixed-size square widget that paints a shared icon record. Setters skip equal values and
 * otherwise schedule a repaint.
 */
#include "app/widgets/colored_icon.h"

#include "app/styles/icon_painting.h"

#include <QPainter>
#include <QtMath>

// The address of the icon is kept, not a copy, so the record must outlive the widget.
ColoredIcon::ColoredIcon(qreal iconSize, qreal strokeWidth, const ColoredIcons& icon, QWidget* parent)
    : QWidget(parent), render_{iconSize, strokeWidth, &icon} {
    // The square keeps its side whatever the parent's layout offers.
    setFixedSize(sizeHint());
}

void ColoredIcon::setIconSize(qreal iconSize) {
    if (iconSize == render_.iconSize) {
        return;
    }
    render_.iconSize = iconSize;
    setFixedSize(sizeHint());
    // Going from 24.2 to 24.6 leaves the widget 25 pixels wide, so the resize alone would not
    // repaint it.
    update();
}

void ColoredIcon::setStrokeWidth(qreal strokeWidth) {
    if (strokeWidth == render_.strokeWidth) {
        return;
    }
    render_.strokeWidth = strokeWidth;
    update();
}

void ColoredIcon::setIcon(const ColoredIcons& icon) {
    if (&icon == render_.icon) {
        return;
    }
    render_.icon = &icon;
    update();
}

QSize ColoredIcon::sizeHint() const {
    // Rounded up so that a fractional icon is not clipped.
    const int side = qCeil(render_.iconSize);
    return {side, side};
}

void ColoredIcon::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    icon_painting::paintColored(painter, *render_.icon, render_.iconSize, render_.strokeWidth);
}
