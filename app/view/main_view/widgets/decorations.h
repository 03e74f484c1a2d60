#pragma once

#include <QColor>
#include <QList>
#include <QMargins>
#include <QPainterPath>
#include <QPixmap>
#include <QPointF>
#include <QWidget>

enum class BorderType { Circle, RRect, Rect, Oval };

// "BorderType." followed by the value's name.
QString toString(BorderType type);

// The dashed outline around "add" tiles: dashes of 10 and gaps of 5 along the outline, stroke 1,
// butt caps; the child sits inside the padding.
class DottedBorder : public QWidget {
    Q_OBJECT

public:
    DottedBorder(QWidget* child, QColor color, QMargins padding, double radius, QWidget* parent = nullptr);

    // A new colour repaints; a new radius is kept for the next repaint only.
    void setColor(QColor color);
    void setRadius(double radius);
    void setBorderType(BorderType type);

    // The outline of a w x h area and its dashes (both in the area's coordinates).
    static QPainterPath outline(BorderType type, QSizeF size, double radius);
    static QPainterPath dashes(const QPainterPath& outline, double dash = 10, double gap = 5);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor color_;
    double radius_;
    BorderType type_ = BorderType::RRect;
};

enum class CornerSide { topLeft, topRight, bottomLeft };

// "CornerSide." followed by the value's name.
QString toString(CornerSide side);

struct Dots {
    double x;
    double y;
    double radius;
    QRgb color;
};

struct CornerPolkaConfig {
    double angle;
    QPointF pivot;
    QPointF offset;
};

// The dotted corner pattern at the back of the page frame: a band of 17 rows of shrinking dots,
// turned into the given corners, on 0xFF141517, painted in (0, 0, width, height).
class PolkaView : public QWidget {
    Q_OBJECT

public:
    PolkaView(double width, double height, QList<CornerSide> corners, QWidget* parent = nullptr);

    // A new size rebuilds the dots, as a new view would.
    void setArea(double width, double height);

    const QList<Dots>& polkaDots() const { return dots_; }
    QList<CornerPolkaConfig> placements() const;

    static QList<Dots> initDots(double width, double height);
    // Where one dot lands under a placement.
    static QPointF place(const Dots& dot, const CornerPolkaConfig& config);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void paintDots(QPainter& painter) const;

    double width_;
    double height_;
    QList<CornerSide> corners_;
    QList<Dots> dots_;
    // The dots drawn once for the area and pixel ratio: every repaint (of anything above the
    // view) copies them instead of drawing hundreds of smoothed circles again.
    QPixmap drawn_;
};
