/*
 * Draws two decorations: a dashed outline around a child widget and a dotted pattern turned into
 * the corners of an area. DottedBorder builds its path afresh on each paint, first the outline for
 * the border type, then the dashes cut from it. PolkaView works in stages: initDots() lays out an
 * unrotated band when the area changes, placements() gives one rotation per corner, and place()
 * maps each dot through it. The result is kept in a pixmap that later paints copy until the area
 * or the pixel ratio changes.
 */
#include "app/view/main_view/widgets/decorations.h"

#include "app/styles/colors.h"

#include <QPainter>
#include <QVBoxLayout>
#include <cmath>

QString toString(BorderType type) {
    switch (type) {
    case BorderType::Circle: return QStringLiteral("BorderType.Circle");
    case BorderType::RRect: return QStringLiteral("BorderType.RRect");
    case BorderType::Rect: return QStringLiteral("BorderType.Rect");
    case BorderType::Oval: return QStringLiteral("BorderType.Oval");
    }
    // Reached only by a value outside the enumeration, which gives a null string.
    return {};
}

QString toString(CornerSide side) {
    switch (side) {
    case CornerSide::topLeft: return QStringLiteral("CornerSide.topLeft");
    case CornerSide::topRight: return QStringLiteral("CornerSide.topRight");
    case CornerSide::bottomLeft: return QStringLiteral("CornerSide.bottomLeft");
    }
    return {};
}

DottedBorder::DottedBorder(QWidget* child, QColor color, QMargins padding, double radius, QWidget* parent)
    : QWidget(parent), color_(color), radius_(radius) {
    setObjectName(QStringLiteral("DottedBorder"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(padding);
    // A null child is allowed and leaves just the outline around the padding. Otherwise the layout
    // makes the child this widget's own.
    if (child != nullptr) {
        layout->addWidget(child);
    }
}

void DottedBorder::setColor(QColor color) {
    if (color.rgba() != color_.rgba()) {
        color_ = color;
        update();
    }
}

void DottedBorder::setRadius(double radius) { radius_ = radius; }

// As with the radius, no repaint is requested here, so the new type shows when something else
// causes one.
void DottedBorder::setBorderType(BorderType type) { type_ = type; }

QPainterPath DottedBorder::outline(BorderType type, QSizeF size, double radius) {
    const double w = size.width();
    const double h = size.height();
    QPainterPath path;
    switch (type) {
    case BorderType::Circle: {
        // The circle takes the largest centred square. For 100 x 40, s is 40 and the square starts
        // at (30, 0) with a corner radius of 20.
        const double s = std::min(w, h);
        path.addRoundedRect(QRectF((w - s) / 2, (h - s) / 2, s, s), s / 2, s / 2);
        break;
    }
    case BorderType::RRect: path.addRoundedRect(QRectF(0, 0, w, h), radius, radius); break;
    case BorderType::Rect: path.addRect(QRectF(0, 0, w, h)); break;
    case BorderType::Oval: path.addEllipse(QRectF(0, 0, w, h)); break;
    }
    return path;
}

QPainterPath DottedBorder::dashes(const QPainterPath& outline, double dash, double gap) {
    // Walks the flattened outline; the distance runs on across contours, never reset.
    QPainterPath result;
    double travelled = 0; // distance at the current segment's start
    double nextEdge = 0;  // where the next dash starts or ends
    bool inDash = false;
    for (const QPolygonF& contour : outline.toSubpathPolygons()) {
        // A dash left open by the previous contour goes on here. Moving first keeps a line from
        // being drawn between the two contours.
        if (inDash && !contour.isEmpty()) {
            result.moveTo(contour.first());
        }
        for (qsizetype i = 1; i < contour.size(); ++i) {
            const QPointF a = contour[i - 1];
            const QPointF b = contour[i];
            const double length = std::hypot(b.x() - a.x(), b.y() - a.y());
            // A segment without length would make at() divide by zero.
            if (length <= 0) {
                continue;
            }
            const auto at = [&](double distance) {
                return a + (b - a) * ((distance - travelled) / length);
            };
            // The two comparisons differ on purpose at a segment's exact end: a dash ending there
            // is closed now, while one starting there waits for the next segment, so no dash of
            // zero length appears.
            while (inDash ? nextEdge <= travelled + length : nextEdge < travelled + length) {
                if (inDash) {
                    result.lineTo(at(nextEdge));
                    nextEdge += gap;
                } else {
                    result.moveTo(at(nextEdge));
                    nextEdge += dash;
                }
                inDash = !inDash;
            }
            // A dash that outlasts the segment is drawn to its end point and continues on the next
            // one, so it bends with the outline.
            if (inDash) {
                result.lineTo(b);
            }
            travelled += length;
        }
    }
    return result;
}

void DottedBorder::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(color_, 1);
    // Qt's default square cap would lengthen each dash by half the pen width at both ends and
    // narrow the gaps.
    pen.setCapStyle(Qt::FlatCap);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(dashes(outline(type_, QSizeF(size()), radius_)));
}

PolkaView::PolkaView(double width, double height, QList<CornerSide> corners, QWidget* parent)
    : QWidget(parent), width_(width), height_(height), corners_(std::move(corners)),
      dots_(initDots(width, height)) {
    setObjectName(QStringLiteral("PolkaView"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void PolkaView::setArea(double width, double height) {
    if (width == width_ && height == height_) {
        return;
    }
    width_ = width;
    height_ = height;
    dots_ = initDots(width, height);
    // Dropping the pixmap is what makes the next paintEvent() draw the new dots; update() alone
    // would copy the old picture.
    drawn_ = QPixmap();
    update();
}

// The radius falls from 9.0 in steps of 0.55 to 0.2, with rows at y = 10, 30 up to 330. Each row
// starts about one height left of the area and ends about one height right of it, which leaves
// dots to cover the area once the band is turned. For 820 x 600 a row has 2020 / 20 = 101 dots,
// from x = -590 to 1410.
QList<Dots> PolkaView::initDots(double width, double height) {
    QList<Dots> dots;
    for (double c = 9.0; c > 0; c -= 0.55) {
        const double y = (9 - c) / 0.55 * 20 + 10;
        for (int i = 0; i < (width + 2 * height) / 20; ++i) {
            dots.append({20.0 * i + 10 - height, y, c, colors::kBackdropDot});
        }
    }
    return dots;
}

// The result has a fixed order whatever the order of corners_, and a corner listed twice is still
// placed once.
QList<CornerPolkaConfig> PolkaView::placements() const {
    QList<CornerPolkaConfig> configs;
    if (corners_.contains(CornerSide::topRight)) {
        configs.append({M_PI / 4, QPointF(width_, 0), QPointF(0, 0)});
    }
    if (corners_.contains(CornerSide::topLeft)) {
        configs.append({-M_PI / 4, QPointF(0, 0), QPointF(0, 0)});
    }
    if (corners_.contains(CornerSide::bottomLeft)) {
        configs.append({7 * M_PI / 6, QPointF(0, 0), QPointF(0, height_ + 30)});
    }
    return configs;
}

// Turns the dot about the pivot, then shifts it. With y pointing down, a positive angle turns
// clockwise: at the top right of an 820-wide area the dot (820, 10) lands near (812.9, 7.1).
QPointF PolkaView::place(const Dots& dot, const CornerPolkaConfig& config) {
    double x = dot.x;
    double y = dot.y;
    if (config.angle != 0) {
        const double px = config.pivot.x();
        const double py = config.pivot.y();
        const double cosA = std::cos(config.angle);
        const double sinA = std::sin(config.angle);
        x = (dot.x - px) * cosA - (dot.y - py) * sinA + px;
        y = (dot.x - px) * sinA + (dot.y - py) * cosA + py;
    }
    return {x + config.offset.x(), y + config.offset.y()};
}

void PolkaView::paintEvent(QPaintEvent*) {
    const QSize pixels(static_cast<int>(std::ceil(width_)), static_cast<int>(std::ceil(height_)));
    if (pixels.isEmpty()) {
        return;
    }
    const qreal ratio = devicePixelRatioF();
    // The ratio changes when the window moves to a screen with another scale, and the old picture
    // would then look blurred.
    if (drawn_.isNull() || drawn_.devicePixelRatio() != ratio) {
        drawn_ = QPixmap(pixels * ratio);
        // Set before painting starts, so that paintDots() can keep working in the widget's own
        // coordinates.
        drawn_.setDevicePixelRatio(ratio);
        drawn_.fill(Qt::transparent);
        QPainter painter(&drawn_);
        paintDots(painter);
    }
    QPainter(this).drawPixmap(0, 0, drawn_);
}

void PolkaView::paintDots(QPainter& painter) const {
    const QRectF area(0, 0, width_, height_);
    painter.fillRect(area, QColor(colors::kBackgroundDark));
    painter.setClipRect(area);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    for (const CornerPolkaConfig& config : placements()) {
        for (const Dots& dot : dots_) {
            const QPointF at = place(dot, config);
            // Skips dots lying wholly left of or above the area. Those beyond the right or bottom
            // edge are left to the clip.
            if (at.x() + dot.radius <= 0 || at.y() + dot.radius <= 0) {
                continue;
            }
            painter.setBrush(QColor::fromRgba(dot.color));
            painter.drawEllipse(at, dot.radius, dot.radius);
        }
    }
}
