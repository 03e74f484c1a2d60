#pragma once

#include "app/styles/icon_painting.h"
#include "app/styles/vector_icons.h"

#include <QWidget>

// Draws one single-paint icon into a square of side `iconSize` logical pixels with one paint:
// a colour, fill or stroke, and a stroke width in icon units. The whole square takes pointer
// input (clicks fall through to the parent like on any passive widget).
class VectorIcon : public QWidget {
    Q_OBJECT

public:
    using PaintingStyle = icon_painting::PaintingStyle;

    VectorIcon(qreal iconSize, qreal strokeWidth, QRgb color, const VectorIcons& icon, PaintingStyle style,
               QWidget* parent = nullptr);

    qreal iconSize() const { return render_.iconSize; }
    const icon_painting::IconPaint& paint() const { return render_.paint; }
    const VectorIcons& icon() const { return *render_.icon; }

    // A changed size lays the control out again; a change of the paint or the icon repaints it.
    void setIconSize(qreal iconSize);
    void setColor(QRgb color);
    void setStrokeWidth(qreal strokeWidth);
    void setPaintingStyle(PaintingStyle style);
    void setIcon(const VectorIcons& icon);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // The painter's state: the exact side, the one paint kept and changed in place, the record.
    struct RenderVectorIcon {
        qreal iconSize;
        icon_painting::IconPaint paint;
        const VectorIcons* icon;
    };

    template <typename T>
    void repaintIfChanged(T& field, T value);

    RenderVectorIcon render_;
};
