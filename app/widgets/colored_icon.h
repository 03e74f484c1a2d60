#pragma once

#include "app/styles/colored_icons.h"

#include <QWidget>

// Draws one multi-colour icon into a square of side `iconSize` logical pixels. The whole square
// takes pointer input (clicks fall through to the parent like on any passive widget).
class ColoredIcon : public QWidget {
    Q_OBJECT

public:
    ColoredIcon(qreal iconSize, qreal strokeWidth, const ColoredIcons& icon, QWidget* parent = nullptr);

    qreal iconSize() const { return render_.iconSize; }
    qreal strokeWidth() const { return render_.strokeWidth; }
    const ColoredIcons& icon() const { return *render_.icon; }

    // A changed size lays the control out again; a changed icon or stroke width repaints it.
    void setIconSize(qreal iconSize);
    void setStrokeWidth(qreal strokeWidth);
    void setIcon(const ColoredIcons& icon);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // What the painter needs: the exact (possibly fractional) side, the stroke width in icon
    // units and the shared record.
    struct RenderVectorIcon {
        qreal iconSize;
        qreal strokeWidth;
        const ColoredIcons* icon;
    };

    RenderVectorIcon render_;
};
