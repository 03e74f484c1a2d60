// Dashed outlines, the dotted corner pattern and the page frames.
#include "app/view/main_view/widgets/customize_title_bar.h"
#include "app/view/main_view/widgets/decorations.h"
#include "tests/app/view/main_view/widget_probe.h"

#include <QPainter>
#include <QPainterPathStroker>
#include <cmath>
#include <gtest/gtest.h>

using namespace widget_probe;

namespace {

// The dashes of a dashed path as (start, end) points of each contour.
QList<QPolygonF> dashList(const QPainterPath& dashes) { return dashes.toSubpathPolygons(); }

// Adds up the straight pieces between neighbouring points. An empty or one-point line has length
// 0. Curves arrive here as polygons, so their length is slightly short, which the tolerances below
// allow for.
double lengthOf(const QPolygonF& line) {
    double total = 0;
    for (qsizetype i = 1; i < line.size(); ++i) {
        total += std::hypot(line[i].x() - line[i - 1].x(), line[i].y() - line[i - 1].y());
    }
    return total;
}

TEST(DottedBorder, DashesOfTenWithGapsOfFiveFromTheOutlinesStartAndTheLastOneCut) {
    // Four straight sides of 72 and corners of radius 8 make a perimeter of about 338.3.
    const QPainterPath outline = DottedBorder::outline(BorderType::RRect, QSizeF(88, 88), 8);
    const double total = lengthOf(outline.toSubpathPolygons().first());
    const QList<QPolygonF> dashes = dashList(DottedBorder::dashes(outline));
    ASSERT_FALSE(dashes.isEmpty());
    EXPECT_EQ(dashes.first().first(), outline.toSubpathPolygons().first().first());
    // Each dash and its gap take 15, and a begun period still gets a dash: 338.3 / 15 is 22.6, so
    // 23 dashes.
    const auto expectedCount = static_cast<qsizetype>(std::ceil(total / 15.0));
    EXPECT_EQ(dashes.size(), expectedCount);
    // Leaves out the last dash, which may be cut short and is measured by itself below.
    for (qsizetype i = 0; i + 1 < dashes.size(); ++i) {
        EXPECT_NEAR(lengthOf(dashes[i]), 10.0, 0.05) << i;
    }
    // The 23rd dash starts at 15 * 22 = 330, which leaves about 8.3 of the outline, less than a
    // full dash of 10.
    const double lastStart = 15.0 * static_cast<double>(expectedCount - 1);
    EXPECT_NEAR(lengthOf(dashes.last()), std::min(10.0, total - lastStart), 0.05);
}

TEST(DottedBorder, OutlinesByBorderType) {
    // In a 100 by 60 box the circle takes the shorter side as its diameter and is centred, so its
    // left edge is at (100 - 60) / 2 = 20. The other shapes fill the box.
    const struct {
        BorderType type;
        QSizeF size;
        QRectF bounds;
    } cases[] = {
        {BorderType::Circle, {100, 60}, {20, 0, 60, 60}},
        {BorderType::RRect, {100, 60}, {0, 0, 100, 60}},
        {BorderType::Rect, {100, 60}, {0, 0, 100, 60}},
        {BorderType::Oval, {100, 60}, {0, 0, 100, 60}},
    };
    for (const auto& c : cases) {
        const QPainterPath path = DottedBorder::outline(c.type, c.size, 8);
        const QRectF bounds = path.boundingRect();
        EXPECT_NEAR(bounds.left(), c.bounds.left(), 1e-6) << qPrintable(toString(c.type));
        EXPECT_NEAR(bounds.width(), c.bounds.width(), 1e-6) << qPrintable(toString(c.type));
        EXPECT_NEAR(bounds.height(), c.bounds.height(), 1e-6) << qPrintable(toString(c.type));
    }
    // The circle is round: its point at the top of the centre line lies 30 above the centre.
    EXPECT_TRUE(DottedBorder::outline(BorderType::Circle, {100, 60}, 0).contains(QPointF(50, 1)));
    // This point lies within the circle's bounding square but 28 left of and 28 above the centre,
    // about 39.6 away, so a square of the same bounds would fail here.
    EXPECT_FALSE(DottedBorder::outline(BorderType::Circle, {100, 60}, 0).contains(QPointF(22, 2)));
}

TEST(DottedBorder, OnlyANewColourRepaints) {
    DottedBorder border(nullptr, Qt::white, QMargins(), 8);
    border.resize(88, 88);
    border.show();
    // Lets the first paint of the shown widget pass before the counter is installed, or it would
    // be counted.
    QCoreApplication::processEvents();
    int paints = 0;
    // Counts paint events on their way to the border. Returning false lets the border still handle
    // them.
    struct Counter : QObject {
        int& count;
        explicit Counter(int& c) : count(c) {}
        bool eventFilter(QObject*, QEvent* event) override {
            count += event->type() == QEvent::Paint ? 1 : 0;
            return false;
        }
    } counter(paints);
    border.installEventFilter(&counter);
    // Neither a new radius nor the colour already in use may ask for a repaint by itself.
    border.setRadius(20);
    border.setColor(Qt::white);
    QCoreApplication::processEvents();
    EXPECT_EQ(paints, 0);
    border.setColor(Qt::red);
    QCoreApplication::processEvents();
    EXPECT_GT(paints, 0);
}

TEST(PolkaView, SeventeenRowsOfDotsTwentyApartAcrossTheBand) {
    const QList<Dots> dots = PolkaView::initDots(1000, 700);
    // The band is the width plus twice the height: (1000 + 2 * 700) / 20 gives 120 columns, and it
    // starts 700 left of the area. That leaves dots to cover the corners once the pattern is
    // turned.
    ASSERT_EQ(dots.size(), 120 * 17);
    EXPECT_DOUBLE_EQ(dots.first().x, 10 - 700);
    EXPECT_DOUBLE_EQ(dots.first().y, 10);
    EXPECT_DOUBLE_EQ(dots.first().radius, 9.0);
    EXPECT_DOUBLE_EQ(dots[1].x, 30 - 700);
    // Dots are stored row by row, so index 120 is the first dot of the second row.
    EXPECT_NEAR(dots[120].y, 30, 1e-9);
    // The radius shrinks by 0.55 a row: 9.0, then 8.45, and after 16 steps 9.0 - 8.8 = 0.2 in the
    // last row.
    EXPECT_NEAR(dots[120].radius, 8.45, 1e-9);
    EXPECT_NEAR(dots.last().radius, 0.2, 1e-6);
    // White with an alpha of 12 out of 255, so a dot only slightly lightens what is below it.
    EXPECT_EQ(dots.last().color, 0x0CFFFFFFu);
}

TEST(PolkaView, PlacementsFollowAFixedOrderWhateverTheCornerList) {
    PolkaView view(1000, 700, {CornerSide::bottomLeft, CornerSide::topRight});
    // The corners were given with bottomLeft first, yet the topRight placement comes out first.
    const QList<CornerPolkaConfig> configs = view.placements();
    ASSERT_EQ(configs.size(), 2);
    EXPECT_DOUBLE_EQ(configs[0].angle, M_PI / 4);
    EXPECT_EQ(configs[0].pivot, QPointF(1000, 0));
    // The same as 7 * pi / 6, or 210 degrees.
    EXPECT_DOUBLE_EQ(configs[1].angle, 3.6651914291880923);
    EXPECT_EQ(configs[1].offset, QPointF(0, 730));
    // A dot turned about the top-right pivot by a quarter of pi.
    const QPointF at = PolkaView::place({1000 - 10, 10, 1, 0}, configs[0]);
    // Seen from the pivot the dot is at (-10, 10). The turn moves it to about (-14.14, 0), that is
    // to x 985.86 on the top edge.
    EXPECT_NEAR(at.x(), 1000 + (-10 * std::cos(M_PI / 4) - 10 * std::sin(M_PI / 4)), 1e-9);
    EXPECT_NEAR(at.y(), -10 * std::sin(M_PI / 4) + 10 * std::cos(M_PI / 4), 1e-9);
}

TEST(PolkaView, PaintsOnlyInsideItsAreaOnTheDarkBackground) {
    QWidget host;
    host.resize(400, 300);
    host.setAutoFillBackground(true);
    host.setStyleSheet("background: #FF0000;");
    auto* view = new PolkaView(300, 200, {CornerSide::topRight, CornerSide::bottomLeft}, &host);
    // The widget is larger than the 300 by 200 area it was given, so there is a part it must leave
    // to its host.
    view->resize(400, 300);
    const QImage image = picture(host);
    // This point is inside the widget but outside the area, so the host's red must show.
    EXPECT_TRUE(near(image.pixel(350, 250), 0xFFFF0000, 0));
    // Somewhere inside there is plain background and somewhere a dot lightens it.
    bool background = false;
    bool dot = false;
    for (int y = 0; y < 200; y += 2) {
        for (int x = 0; x < 300; x += 2) {
            const QRgb p = image.pixel(x, y);
            background |= near(p, 0xFF141517, 0);
            // One dot raises the background's red from 20 to about 31. The lower bound of 24 keeps
            // plain background out, and the upper one of 48 rules out the host's red.
            dot |= qRed(p) > 0x14 + 4 && qRed(p) < 0x30;
        }
    }
    EXPECT_TRUE(background);
    EXPECT_TRUE(dot);
}

// The dots as a view of this area paints them: background, then every placed dot in order.
QImage expectedDots(const PolkaView& view, QSize area, QSize widget) {
    QImage image(widget, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.fillRect(QRectF(QPointF(0, 0), area), QColor(0xFF141517));
    // Keeps dots that reach over the edge from painting beyond the area.
    painter.setClipRect(QRectF(QPointF(0, 0), area));
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    for (const CornerPolkaConfig& config : view.placements()) {
        for (const Dots& dot : view.polkaDots()) {
            const QPointF at = PolkaView::place(dot, config);
            // Skips dots lying wholly to the left of or above the area. The clip would hide them
            // anyway, so this changes no pixel.
            if (at.x() + dot.radius > 0 && at.y() + dot.radius > 0) {
                // fromRgba keeps the alpha; constructing a QColor straight from the number would
                // make the dot opaque.
                painter.setBrush(QColor::fromRgba(dot.color));
                painter.drawEllipse(at, dot.radius, dot.radius);
            }
        }
    }
    return image;
}

// Repaints copy the dots drawn once; a new area draws them again.
TEST(PolkaView, RepaintsShowTheDotsOfTheCurrentArea) {
    PolkaView view(300, 200, {CornerSide::topRight, CornerSide::bottomLeft});
    view.resize(400, 300);
    // The repeated size checks a repaint with nothing changed; the last one is wider but lower, so
    // dots kept from the old area would show up as differences.
    for (const QSize area : {QSize(300, 200), QSize(300, 200), QSize(380, 120)}) {
        view.setArea(area.width(), area.height());
        const QImage painted = picture(view).convertToFormat(QImage::Format_ARGB32_Premultiplied);
        const QImage expected = expectedDots(view, area, view.size());
        // Equal sizes are required before pixels of both images are read at the same positions.
        ASSERT_EQ(painted.size(), expected.size());
        int differing = 0;
        // Outside its area the view paints nothing (the window background shows there).
        for (int y = 0; y < area.height(); ++y) {
            for (int x = 0; x < area.width(); ++x) {
                // A difference of 1 is let through, so rounding while blending does not count as a
                // wrong dot.
                differing += near(painted.pixel(x, y), expected.pixel(x, y), 1) ? 0 : 1;
            }
        }
        EXPECT_EQ(differing, 0) << area.width() << "x" << area.height();
    }
}

TEST(TitleBars, TwoPartFrameDrawsBorderNavColumnAndFollowsTheWindowSize) {
    TwoPartTitleBar frame(nullptr, nullptr);
    frame.resize(1160, 760);
    frame.show();
    QCoreApplication::processEvents();
    const QImage image = picture(frame);
    // The border is the outermost column on each side, x 0 and x 1159 in a frame 1160 wide.
    EXPECT_TRUE(near(image.pixel(0, 300), 0xFF4A4A4A, 0));
    EXPECT_TRUE(near(image.pixel(1159, 300), 0xFF4A4A4A, 0));
    EXPECT_TRUE(near(image.pixel(90, 300), 0xFF212326, 0));
    // The navigation column follows the one-pixel border and is 180 wide, so x 180 is its last
    // column and x 182 is past it.
    EXPECT_TRUE(near(image.pixel(180, 300), 0xFF212326, 0));
    EXPECT_FALSE(near(image.pixel(182, 300), 0xFF212326, 0));
    EXPECT_EQ(frame.findChildren<engine::WindowButton*>().size(), 3);
    EXPECT_EQ(frame.findChildren<engine::MoveWindowArea*>().size(), 2);
    frame.resize(1300, 800);
    QCoreApplication::processEvents();
    // The area grows with the window: 1300 - 180 = 1120 wide and 800 high, so 2720 / 20 = 136
    // columns of 17 dots.
    EXPECT_EQ(frame.polka()->polkaDots().size(),
              static_cast<qsizetype>(std::ceil((1120 + 1600) / 20.0)) * 17);
}

TEST(TitleBars, BothStripsOfThePageFrameMaximiseAndRestoreTheWindow) {
    TwoPartTitleBar frame(nullptr, nullptr);
    frame.resize(1160, 760);
    frame.show();
    const QList<engine::MoveWindowArea*> strips = frame.findChildren<engine::MoveWindowArea*>();
    ASSERT_EQ(strips.size(), 2);
    // The first strip begins over the navigation column, which shows that the two strips are not
    // both above the page.
    EXPECT_LT(strips[0]->mapTo(&frame, QPoint(0, 0)).x(), 180);
    for (engine::MoveWindowArea* strip : strips) {
        const QPointF at(5, 5);
        QMouseEvent twice(QEvent::MouseButtonDblClick, at, strip->mapToGlobal(at), Qt::LeftButton,
                          Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(strip, &twice);
        EXPECT_TRUE(frame.isMaximized());
        // The second double click restores the window, so the next strip starts from the normal
        // state too.
        QCoreApplication::sendEvent(strip, &twice);
        EXPECT_FALSE(frame.isMaximized());
    }
}

TEST(TitleBars, SingleBodyStripHasTheGivenColourAndTheButtonsAtItsRight) {
    SingleBodyTitleBar frame(nullptr, 0xFF191B1D);
    frame.resize(600, 500);
    frame.show();
    QCoreApplication::processEvents();
    EXPECT_TRUE(near(pixel(frame, QPoint(100, 10)), 0xFF191B1D, 0));
    const QList<engine::WindowButton*> buttons = frame.findChildren<engine::WindowButton*>();
    ASSERT_EQ(buttons.size(), 3);
    EXPECT_EQ(buttons.last()->action(), engine::WindowButton::Action::close);
    // Mapping the button's width gives the first column after it. At 599 of 600 a single column is
    // left on its right.
    EXPECT_EQ(buttons.last()->mapTo(&frame, QPoint(buttons.last()->width(), 0)).x(), 599);
}

TEST(TitleBars, CloseButtonDiffersOnlyInItsPressedIconColour) {
    const engine::WindowButtonColors& plain = customize_title_bar::buttonColors();
    const engine::WindowButtonColors& close = customize_title_bar::closeButtonColors();
    EXPECT_EQ(plain.normal.alpha(), 0);
    // White at 0x99 of 0xFF, which is 60 percent opacity.
    EXPECT_EQ(plain.mouseOver.rgba(), 0x99FFFFFFu);
    EXPECT_EQ(close.mouseOver.rgba(), 0x99FFFFFFu);
    EXPECT_EQ(plain.iconMouseDown.rgba(), 0x99FFFFFFu);
    EXPECT_EQ(close.iconMouseDown.rgba(), 0xFFF0F0F0u);
    EXPECT_EQ(close.iconNormal, plain.iconNormal);
}

} // namespace
