#pragma once

#include <QPainterPath>
#include <array>
#include <span>

// The drawing commands of the icon data. Relative operands are offsets from the current point.
enum class IconVerb { move, line, relativeLine, cubic, relativeCubic, close };

struct IconCommand {
    IconVerb verb;
    // x, y for move and line; x1, y1, x2, y2, x, y for cubics; unused operands stay zero.
    std::array<double, 6> operands;
};

// One path of an icon: its commands as stored in the icon data, and the drawing path made from
// them once, when the path is constructed.
class IconPath {
public:
    explicit IconPath(std::span<const IconCommand> commands, Qt::FillRule fillRule = Qt::WindingFill);

    std::span<const IconCommand> commands() const { return commands_; }
    Qt::FillRule fillRule() const { return path_.fillRule(); }
    const QPainterPath& path() const { return path_; }

private:
    std::span<const IconCommand> commands_;
    QPainterPath path_;
};

// A rectangle with elliptic corners, drawn after an icon's paths.
struct IconRoundedRect {
    QRectF rect;
    qreal xRadius = 0;
    qreal yRadius = 0;
};
