// Painting icon records: the view-box fit, the paints, fill rules and cut-outs, measured on pixels.
#include "tests/app/styles/icon_test_support.h"

#include <QtMath>
#include <cmath>
#include <gtest/gtest.h>

namespace {

using namespace icon_test;
using icon_painting::IconPaint;
using icon_painting::PaintingStyle;

// Blue and black both have a zero red byte, so on either background the red channel shows how much
// white, red or amber ink covers a pixel.
constexpr QRgb blue = 0xFF0000FF;
constexpr QRgb black = 0xFF000000;
constexpr QRgb white = 0xFFFFFFFF;
constexpr IconPaint whiteFill{white, PaintingStyle::fill, 1.5};

// Grows a rectangle over each pixel that differs from the background at all, so a faint
// antialiased edge counts like a full pixel. An image without ink gives the null QRect().
QRect inkBounds(const QImage& image, QRgb background) {
    QRect bounds;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (image.pixel(x, y) != background) {
                bounds = bounds.united(QRect(x, y, 1, 1));
            }
        }
    }
    return bounds;
}

// Red coverage of one image row over [from, to), in pixels (a red-channel ink on black).
qreal rowCoverage(const QImage& image, int row, int from, int to) {
    qreal sum = 0;
    for (int x = from; x < to; ++x) {
        // Adding fractions makes the result independent of where the edges fall: a bar from 1.2 to
        // 2.1375 covers 0.8 of pixel 1 and 0.1375 of pixel 2, together 0.9375.
        sum += qRed(image.pixel(x, row)) / 255.0;
    }
    return sum;
}

qreal rowCentre(const QImage& image, int row, int from, int to) {
    qreal weighted = 0;
    for (int x = from; x < to; ++x) {
        weighted += (x + 0.5) * qRed(image.pixel(x, row)) / 255.0;
    }
    return weighted / rowCoverage(image, row, from, to);
}

struct FitCase {
    const char* what;
    QSizeF viewBox;
    qreal size;
    QRectF drawing;
};

// The scale is the smaller of size / width and size / height, and the space left on the other axis
// is halved. For back at 18, 18 / 32 = 0.5625 fills the height, the width becomes 18 x 0.5625 =
// 10.125, and (18 - 10.125) / 2 = 3.9375 stays free on each side.
TEST(IconPainting, ViewBoxFitsByOneScaleAndCentresTheShorterSide) {
    const std::vector<FitCase> cases{
        {"triangle_down", {80, 32}, 16, {0, 4.8, 16, 6.4}},
        {"back", {18, 32}, 18, {3.9375, 0, 10.125, 18}},
        {"triangle", {5, 10}, 16, {4, 0, 8, 16}},
        {"checked", {30, 32}, 20, {0.625, 0, 18.75, 20}},
        {"delete_game", {34, 32}, 12, {0, 12.0 / 34, 12, 12.0 * 32 / 34}},
        {"hide", {72, 32}, 15, {0, (15 - 15.0 * 32 / 72) / 2, 15, 15.0 * 32 / 72}},
        {"square", {32, 32}, 18.67, {0, 0, 18.67, 18.67}},
    };
    for (const FitCase& c : cases) {
        SCOPED_TRACE(c.what);
        const QRectF mapped =
            icon_painting::viewBoxFit(c.size, c.viewBox).mapRect(QRectF(QPointF(), c.viewBox));
        EXPECT_NEAR(mapped.left(), c.drawing.left(), 1e-9);
        EXPECT_NEAR(mapped.top(), c.drawing.top(), 1e-9);
        EXPECT_NEAR(mapped.width(), c.drawing.width(), 1e-9);
        EXPECT_NEAR(mapped.height(), c.drawing.height(), 1e-9);
    }
}

// Ink bounds are whole pixels, so a shape from 4.8 to 11.2 touches rows 4 to 11, hence the
// expected height of 8.
TEST(IconPainting, FilledTrianglesCoverTheFittedViewBox) {
    // triangle_down at 16: 16 wide and 6.4 high, its top 4.8 below the top of the square.
    EXPECT_EQ(inkBounds(renderVector(VectorIcons::triangle_down(), 16, blue, whiteFill), blue),
              QRect(0, 4, 16, 8));
    // triangle at 16: 8 wide, 4 from the left edge, the full height.
    const QImage triangle = renderVector(VectorIcons::triangle(), 16, blue, whiteFill);
    EXPECT_EQ(inkBounds(triangle, blue), QRect(4, 0, 8, 16));
    EXPECT_EQ(triangle.pixel(4, 8), white) << "the left edge lies on a pixel boundary";
}

TEST(IconPainting, TheBackChevronStaysInsideItsNarrowViewBox) {
    const QImage back = renderVector(VectorIcons::back(), 18, blue, whiteFill);
    const QRect ink = inkBounds(back, blue);
    EXPECT_GE(ink.left(), 3);   // 3.9375 from the left edge
    EXPECT_LE(ink.right(), 14); // 3.9375 + 10.125 = 14.0625
}

TEST(IconPainting, CheckedDrawsItsOutlineWithTheControlsStrokeWidth) {
    // Stored with 3.2, drawn 1.5 icon units wide: 0.9375 logical pixels at size 20.
    const QImage checked = renderColored(ColoredIcons::checked(), 20, black);
    // Each row crosses the upright left side of the box, and columns 0 to 4 leave out the rest of
    // the drawing. The stored 3.2 would cover 3.2 x 20 / 32 = 2 pixels, far outside the tolerance.
    for (const int row : {8, 10, 12}) {
        EXPECT_NEAR(rowCoverage(checked, row, 0, 5), 0.9375, 0.08) << "row " << row;
    }
    const QRect ink = inkBounds(checked, black);
    EXPECT_LE(ink.right(), 19) << "the outline stays inside the square";
}

// The path is 26.667 units wide and the scale is 20 / 32 = 0.625, which puts the centre lines of
// the two sides 16.667 pixels apart. Measuring from centre to centre keeps the stroke width out of
// the result.
TEST(IconPainting, UncheckedStrokedAtTwentyIsABoxOfSixteenPointSevenPixels) {
    const QImage box = renderVector(VectorIcons::unchecked(), 20, black, {white, PaintingStyle::stroke, 1.5});
    EXPECT_NEAR(rowCoverage(box, 10, 0, 5), 0.9375, 0.08);
    EXPECT_NEAR(rowCoverage(box, 10, 15, 20), 0.9375, 0.08);
    EXPECT_NEAR(rowCentre(box, 10, 15, 20) - rowCentre(box, 10, 0, 5), 16.667, 0.05);
    EXPECT_EQ(box.pixel(10, 10), black) << "an outline, not a filled box";
}

// The coverage of the 16 pixels adds up to the area of the disc, pi x 2 x 2 = 12.57, with slack
// for antialiasing.
TEST(IconPainting, EllipseAtSizeFourIsADiscFourPixelsAcross) {
    const QImage dot = renderVector(VectorIcons::ellipse(), 4, black, whiteFill);
    qreal coverage = 0;
    for (int y = 0; y < 4; ++y) {
        coverage += rowCoverage(dot, y, 0, 4);
    }
    EXPECT_NEAR(coverage, M_PI * 4, 0.3);
    EXPECT_EQ(inkBounds(dot, black), QRect(0, 0, 4, 4));
}

// The point is in view-box units, so it does not depend on the drawn size.
struct Probe {
    const char* what;
    std::function<QImage(qreal size)> render;
    QSizeF viewBox;
    QPointF point;
    bool showsBackground;
};

// The lambda keeps a reference, so the icon must outlive the probe. The accessors return one
// shared object per icon, which meets this; a temporary icon passed here would dangle.
Probe vectorProbe(const char* what, const VectorIcons& icon, QPointF point, bool showsBackground) {
    return {what, [&icon](qreal size) { return renderVector(icon, size, blue, whiteFill); }, icon.viewBox(),
            point, showsBackground};
}

Probe coloredProbe(const char* what, const ColoredIcons& icon, QPointF point, bool showsBackground) {
    return {what, [&icon](qreal size) { return renderColored(icon, size, blue); }, icon.viewBox(), point,
            showsBackground};
}

// Hole probes alone would pass for an icon that draws nothing, so several icons also have a probe
// on a solid part. A hole must equal the background exactly, so its point has to keep clear of
// antialiased edges.
TEST(IconPainting, CutOutsShowTheBackground) {
    const std::vector<Probe> probes{
        vectorProbe("remove: bar", VectorIcons::remove(), {16, 16}, true),
        vectorProbe("remove: disc", VectorIcons::remove(), {16, 6}, false),
        vectorProbe("discord: left eye", VectorIcons::discord(), {15.6, 17.1}, true),
        vectorProbe("discord: right eye", VectorIcons::discord(), {27.4, 17.1}, true),
        vectorProbe("discord: face", VectorIcons::discord(), {21.5, 12}, false),
        vectorProbe("decrease_player: chevron", VectorIcons::decrease_player(), {15.4, 13.4}, true),
        vectorProbe("decrease_player: outside the disc", VectorIcons::decrease_player(), {16, 2}, true),
        vectorProbe("increase_player: chevron", VectorIcons::increase_player(), {16.6, 13.4}, true),
        vectorProbe("next_game: chevron", VectorIcons::next_game(), {16.9, 12.7}, true),
        vectorProbe("pre_game: chevron", VectorIcons::pre_game(), {15.1, 12.7}, true),
        vectorProbe("delete_game: slot", VectorIcons::delete_game(), {13.7, 20}, true),
        vectorProbe("delete_game: bin", VectorIcons::delete_game(), {10, 20}, false),
        vectorProbe("copy: inside the front square", VectorIcons::copy(), {13, 19}, true),
        vectorProbe("copy: front outline", VectorIcons::copy(), {5.1, 19}, false),
        vectorProbe("refresh: open on the right", VectorIcons::refresh(), {26.5, 17.5}, true),
        coloredProbe("clear: X", ColoredIcons::clear(), {16, 16}, true),
        coloredProbe("clear: disc", ColoredIcons::clear(), {16, 4}, false),
        coloredProbe("reject_hint: bar", ColoredIcons::reject_hint(), {16, 12}, true),
        coloredProbe("reject_hint: dot", ColoredIcons::reject_hint(), {16, 24.2}, true),
        coloredProbe("remove_game: bar", ColoredIcons::remove_game(), {16, 16}, true),
        coloredProbe("rejected_game: bar", ColoredIcons::rejected_game(), {16, 16}, true),
        coloredProbe("rejected_game: disc", ColoredIcons::rejected_game(), {16, 26}, false),
        coloredProbe("show: ring around the pupil", ColoredIcons::show(), {28.1, 16}, true),
        coloredProbe("show: pupil", ColoredIcons::show(), {21.5, 16}, false),
        coloredProbe("show: almond", ColoredIcons::show(), {5, 16}, false),
        coloredProbe("delete_game: slot", ColoredIcons::delete_game(), {20.3, 20}, true),
        coloredProbe("circle_half: open quarter", ColoredIcons::circle_half(), {3.5, 4}, true),
        coloredProbe("circle_half: ring", ColoredIcons::circle_half(), {16.5, 9.5}, false),
    };
    constexpr qreal size = 96;
    for (const Probe& probe : probes) {
        SCOPED_TRACE(probe.what);
        const QImage image = probe.render(size);
        EXPECT_EQ(pixelAt(image, size, probe.viewBox, probe.point) == blue, probe.showsBackground);
    }
}

// The paint is white with alpha 0x60, so over blue the red and green become 255 x 0x60 / 255 =
// 0x60, while blue is full in both layers and stays 0xFF. The tolerance takes up rounding in the
// blend.
TEST(IconPainting, TranslucentPaintsBlendOverTheBackground) {
    const QImage plus = renderColored(ColoredIcons::new_screen_shot(), 64, blue);
    const QRgb centre = pixelAt(plus, 64, {32, 32}, {16, 16});
    EXPECT_NEAR(qRed(centre), 0x60, 2);
    EXPECT_NEAR(qGreen(centre), 0x60, 2);
    EXPECT_EQ(qBlue(centre), 0xFF);
}

// The sub-path bounds of a path's contours, in order.
std::vector<QRectF> contourBounds(const IconPath& path) {
    std::vector<QRectF> bounds;
    for (const QPolygonF& polygon : path.path().toSubpathPolygons()) {
        bounds.push_back(polygon.boundingRect());
    }
    return bounds;
}

// The body is one path of four contours: the outline, the plus, and the outer and inner edges of
// the ring. The ring's centre lies inside three of them, an odd number, and is filled; the plus
// and the ring's band lie inside two and stay open. The body is painted first, so the black seen
// there comes from later entries.
TEST(IconPainting, PlayIconsShowTheirPlusAndRingThroughEvenOddHoles) {
    for (const ColoredIcons* icon : {&ColoredIcons::play_default(), &ColoredIcons::play_active()}) {
        const IconPath& body = icon->paths()[0];
        const auto contours = contourBounds(body);
        ASSERT_EQ(contours.size(), 4U);
        const QPointF plus = contours[1].center();
        const QPointF ring = contours[2].center();
        // A quarter of the summed diameters is the radius midway through the band: widths 6 and 4
        // would give 2.5, between the radii 3 and 2.
        const qreal ringMiddle = (contours[2].width() + contours[3].width()) / 4;
        constexpr qreal size = 128;
        const QImage image = renderColored(*icon, size, blue);
        EXPECT_EQ(pixelAt(image, size, icon->viewBox(), plus), black) << "the plus";
        EXPECT_EQ(pixelAt(image, size, icon->viewBox(), ring + QPointF(ringMiddle, 0)), black) << "the ring";
        EXPECT_EQ(pixelAt(image, size, icon->viewBox(), ring), white) << "the ring's centre";
        EXPECT_EQ(pixelAt(image, size, icon->viewBox(), (plus + ring) / 2), white) << "the body";

        QPainterPath nonZero = body.path();
        nonZero.setFillRule(Qt::WindingFill);
        EXPECT_TRUE(nonZero.contains(plus)) << "non-zero would fill the plus";
        EXPECT_FALSE(body.path().contains(plus));
    }
}

// Counts the pixels more than half covered. The fill rule travels inside the path, so the same
// contours can be compared under both rules.
int inkCount(const QPainterPath& path, QSizeF viewBox) {
    const QImage image = render(128, black, [&](QPainter& painter) {
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setTransform(icon_painting::viewBoxFit(128, viewBox));
        painter.fillPath(path, Qt::white);
    });
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            count += qRed(image.pixel(x, y)) > 127 ? 1 : 0;
        }
    }
    return count;
}

// Where contours of one direction overlap, the winding number is 2: non-zero fills the overlap,
// even-odd leaves it open. Even-odd must lose more than 5 percent of the ink, so fewer than 950
// pixels where non-zero fills 1000, which keeps edge noise from passing as a difference.
TEST(IconPainting, PlayOutlinesAreOverlappingContoursThatNeedTheNonZeroRule) {
    const ColoredIcons& play = ColoredIcons::play_default();
    EXPECT_EQ(contourCount(play.paths()[5]), 3) << "the shading";
    for (const std::size_t index : {1U, 3U}) {
        const IconPath& path = play.paths()[index];
        EXPECT_EQ(path.fillRule(), Qt::WindingFill);
        QPainterPath evenOdd = path.path();
        evenOdd.setFillRule(Qt::OddEvenFill);
        EXPECT_LT(inkCount(evenOdd, play.viewBox()), inkCount(path.path(), play.viewBox()) * 0.95)
            << "path " << index << ": even-odd would cut holes into the overlaps";
    }
}

// A band 1 unit wide, centred on the mark's edge, reaches 0.5 beyond it. It is stored as a filled
// path, so the control's stroke width does not change it.
TEST(IconPainting, RejectedBandWidensTheMarkByHalfItsWidth) {
    const ColoredIcons& rejected = ColoredIcons::rejected();
    const QRectF mark = rejected.paths()[1].path().boundingRect();
    const QRectF band = rejected.paths()[2].path().boundingRect();
    EXPECT_NEAR(band.left(), mark.left() - 0.5, 0.01);
    EXPECT_NEAR(band.top(), mark.top() - 0.5, 0.01);
    EXPECT_NEAR(band.right(), mark.right() + 0.5, 0.01);
    EXPECT_NEAR(band.bottom(), mark.bottom() + 0.5, 0.01);
}

// Records made here exercise the paint rules on simple shapes in a 10 x 10 box drawn at 100 px.
const IconCommand squareCommands[] = {
    {IconVerb::move, {2, 2}},
    {IconVerb::relativeLine, {6, 0}},
    {IconVerb::relativeLine, {0, 6}},
    {IconVerb::relativeLine, {-6, 0}},
    {IconVerb::close, {}},
};

TEST(IconPainting, StrokesUseTheControlsWidthAndPaintInEntryOrder) {
    const ColoredIcons icon({IconPath(squareCommands)},
                            {ColorInfo{0xFFFF0000, 0, 1}, ColorInfo{0xFF00FF00, 0, 0, 2.0, 4.0}}, {},
                            {10, 10});
    const QImage image = renderColored(icon, 100, black);
    EXPECT_EQ(image.pixel(50, 50), 0xFFFF0000) << "the fill";
    EXPECT_EQ(image.pixel(20, 50), 0xFF00FF00) << "the stroke over the fill's edge";
    // 1.5 icon units are 15 pixels, centred on x = 20: from 12.5 to 27.5.
    EXPECT_EQ(image.pixel(13, 50), 0xFF00FF00);
    EXPECT_EQ(image.pixel(26, 50), 0xFF00FF00);
    // Pixels 12 and 27 are half covered and left out. The stored width would give a stroke from 10
    // to 30 and turn both 11 and 28 green.
    EXPECT_EQ(image.pixel(11, 50), black) << "the stored width 2.0 would reach here";
    EXPECT_EQ(image.pixel(28, 50), 0xFFFF0000);
    EXPECT_EQ(image.pixel(21, 21), 0xFF00FF00) << "mitred corner";
}

// The rectangle spans 40 to 60 pixels. A coloured icon fills it after its paths, without an entry
// asking for it. A single-paint icon strokes it, from 32.5 to 47.5 on the left, so pixel 41 is red
// and pixel 50 keeps the background.
TEST(IconPainting, RoundedRectanglesFollowThePaths) {
    const std::vector<IconRoundedRect> rrects{{QRectF(4, 4, 2, 2), 0.5, 0.5}};
    const ColoredIcons colored({IconPath(squareCommands)}, {ColorInfo{white, 0, 1}}, rrects, {10, 10});
    EXPECT_EQ(renderColored(colored, 100, blue).pixel(50, 50), black) << "opaque black over the paths";
    const VectorIcons single({IconPath(squareCommands)}, rrects, {10, 10});
    const QImage image = renderVector(single, 100, blue, {0xFFFF0000, PaintingStyle::stroke, 1.5});
    EXPECT_EQ(image.pixel(41, 50), 0xFFFF0000) << "the one paint";
    EXPECT_EQ(image.pixel(50, 50), blue) << "stroked, not filled";
}

// A closed thin triangle whose apex at (5, 3.5) joins its sides at the given miter ratio.
std::vector<IconCommand> spike(qreal miterRatio) {
    // The miter ratio is 1 / sin(half the apex angle), and the base lies 5 units below the apex.
    // Ratio 3 gives a half angle of 19.47 degrees and a spread of 1.77. The ratio must be above 1.
    const qreal half = std::asin(1 / miterRatio);
    const qreal spread = 5 * std::tan(half);
    return {{IconVerb::move, {5, 3.5}},
            {IconVerb::line, {5 + spread, 8.5}},
            {IconVerb::line, {5 - spread, 8.5}},
            {IconVerb::close, {}}};
}

TEST(IconPainting, StrokeJoinsAreMitredUpToALimitOfFour) {
    // The two ratios lie on either side of the limit. With 3 the tip is kept and rises 22.5 pixels
    // to y = 12.5, so row 22 is inked; with 6 the join is cut off.
    const struct {
        qreal ratio;
        bool mitred;
    } cases[] = {{3.0, true}, {6.0, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ratio);
        const auto commands = spike(c.ratio);
        const VectorIcons icon({IconPath(commands)}, {}, {10, 10});
        const QImage image = renderVector(icon, 100, black, {white, PaintingStyle::stroke, 1.5});
        // A miter of ratio 3 reaches 3 x 7.5 px above the apex at y = 35; a bevel stays below y = 34.
        EXPECT_EQ(image.pixel(50, 22) != black, c.mitred);
        // The apex is inked in both cases, so black above it means a cut join and not an empty
        // image.
        EXPECT_NE(image.pixel(50, 36), black);
    }
}

TEST(IconPainting, OpenEndsAreButt) {
    const IconCommand line[] = {{IconVerb::move, {2, 5}}, {IconVerb::line, {8, 5}}};
    const VectorIcons icon({IconPath(line)}, {}, {10, 10});
    const QImage image = renderVector(icon, 100, black, {white, PaintingStyle::stroke, 1.5});
    EXPECT_EQ(image.pixel(21, 50), white);
    EXPECT_EQ(image.pixel(18, 50), black) << "a square or round cap would reach here";
    EXPECT_EQ(image.pixel(50, 56), white);
    EXPECT_EQ(image.pixel(50, 58), black);
}

// The state is checked inside the callback, while the painter is active. No brush and a black pen
// are the defaults of a new QPainter, so a leftover of either call would show. The last check
// rules out calls that draw nothing.
TEST(IconPainting, PaintingRestoresThePainterState) {
    const QImage image = render(40, black, [](QPainter& painter) {
        const QTransform before = painter.transform();
        icon_painting::paintColored(painter, ColoredIcons::logo_menu(), 40, 1.5);
        icon_painting::paintVector(painter, VectorIcons::close(), 40, whiteFill);
        EXPECT_EQ(painter.transform(), before);
        EXPECT_EQ(painter.brush().style(), Qt::NoBrush);
        EXPECT_EQ(painter.pen().color(), QColor(Qt::black));
    });
    EXPECT_NE(inkBounds(image, black), QRect());
}

} // namespace
