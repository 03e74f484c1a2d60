/*
 * Replays an icon's commands once into a QPainterPath, turning relative operands into absolute
 * points. The current point and the contour's start are tracked beside the path, because relative
 * commands need them.
 */
#include "app/styles/icon_path.h"

namespace {

QPainterPath buildPath(std::span<const IconCommand> commands) {
    QPainterPath path;
    QPointF current;
    QPointF contourStart;
    for (const IconCommand& command : commands) {
        const auto& o = command.operands;
        switch (command.verb) {
        case IconVerb::move:
            current = contourStart = QPointF(o[0], o[1]);
            path.moveTo(current);
            break;
        case IconVerb::line:
            current = QPointF(o[0], o[1]);
            path.lineTo(current);
            break;
        case IconVerb::relativeLine:
            current += QPointF(o[0], o[1]);
            path.lineTo(current);
            break;
        case IconVerb::cubic:
            path.cubicTo(QPointF(o[0], o[1]), QPointF(o[2], o[3]), QPointF(o[4], o[5]));
            current = QPointF(o[4], o[5]);
            break;
        case IconVerb::relativeCubic:
            // All three points are offsets from the segment's start point.
            path.cubicTo(current + QPointF(o[0], o[1]), current + QPointF(o[2], o[3]),
                         current + QPointF(o[4], o[5]));
            current += QPointF(o[4], o[5]);
            break;
        case IconVerb::close:
            path.closeSubpath();
            // Later offsets count from the contour's start: after move (2,3), line (10,3) and
            // close, a relative line of (1,1) ends at (3,4).
            current = contourStart;
            break;
        }
    }
    return path;
}

} // namespace

// The span is kept, not copied, so the command storage must outlive this object.
IconPath::IconPath(std::span<const IconCommand> commands, Qt::FillRule fillRule)
    : commands_(commands), path_(buildPath(commands)) {
    // QPainterPath starts with odd-even filling, so the rule has to be set; fillRule() reads it
    // back from the path.
    path_.setFillRule(fillRule);
}
