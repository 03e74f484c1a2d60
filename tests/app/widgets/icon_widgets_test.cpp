// ColoredIcon and VectorIcon as controls: layout, hit area, exact painting and updates.
#include "app/widgets/colored_icon.h"
#include "app/widgets/vector_icon.h"
#include "tests/app/styles/icon_test_support.h"

#include <QHBoxLayout>
#include <QTest>
#include <functional>
#include <gtest/gtest.h>
#include <memory>

namespace {

using icon_painting::IconPaint;
using icon_painting::PaintingStyle;

// Colours are 0xAARRGGBB. The background is opaque, so the translucent idle white (alpha 0x99, or
// 60 percent) blends to a definite pixel value that can be compared exactly.
constexpr QRgb background = 0xFF191B1D;
constexpr QRgb idleWhite = 0x99FFFFFF;
constexpr QRgb hoverWhite = 0xFFFFFFFF;

// Passing only DrawChildren leaves out the window background, which would otherwise cover the
// fill. The image therefore holds the known background plus what the widget itself paints.
QImage renderWidget(QWidget& widget) {
    QImage image(widget.size(), QImage::Format_ARGB32);
    image.fill(QColor::fromRgba(background));
    widget.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

// A named factory for one kind of icon, so that the layout and hit tests run the same steps on
// both classes. The parent takes ownership of the widget made.
struct IconControl {
    const char* what;
    std::function<QWidget*(qreal size, QWidget* parent)> make;
};

const std::vector<IconControl>& controls() {
    static const std::vector<IconControl> all{
        {"ColoredIcon",
         [](qreal size, QWidget* parent) {
             return new ColoredIcon(size, 1.5, ColoredIcons::logo_grey(), parent);
         }},
        {"VectorIcon",
         [](qreal size, QWidget* parent) {
             return new VectorIcon(size, 1.5, idleWhite, VectorIcons::close(), PaintingStyle::fill, parent);
         }},
    };
    return all;
}

class ClickCatcher : public QWidget {
public:
    int presses = 0;

protected:
    // A press arrives here only if the child under the pointer lets it through, as Qt passes an
    // ignored mouse event on to the parent.
    void mousePressEvent(QMouseEvent*) override { ++presses; }
};

TEST(IconWidgets, TakeASquareOfTheirSizeWhateverTheLayoutOffers) {
    for (const IconControl& control : controls()) {
        SCOPED_TRACE(control.what);
        QWidget host;
        auto* layout = new QHBoxLayout(&host);
        QWidget* icon = control.make(24, &host);
        // The stretch factor offers the icon a share of the 400 by 300 host, so it would grow if
        // its size were not fixed.
        layout->addWidget(icon, 1);
        QWidget* fractional = control.make(18.67, &host);
        layout->addWidget(fractional, 1);
        host.resize(400, 300);
        host.show();
        QCoreApplication::processEvents();
        EXPECT_EQ(icon->size(), QSize(24, 24));
        // A size of 18.67 takes 19 whole pixels in the layout, although the drawing itself keeps
        // the fraction.
        EXPECT_EQ(fractional->size(), QSize(19, 19));
    }
}

TEST(IconWidgets, ATransparentCornerStillBelongsToTheIcon) {
    for (const IconControl& control : controls()) {
        SCOPED_TRACE(control.what);
        ClickCatcher host;
        host.resize(100, 100);
        QWidget* icon = control.make(32, &host);
        icon->move(10, 10);
        host.show();
        // At (10, 10) with size 32 the icon covers pixels 10 to 41, so these points are just
        // inside its first corner and on its last pixel.
        EXPECT_EQ(host.childAt(11, 11), icon);
        EXPECT_EQ(host.childAt(41, 41), icon);
        // The point is in the icon's own coordinates, so (1, 1) is the host's (11, 11) tested
        // above.
        QTest::mouseClick(icon, Qt::LeftButton, {}, QPoint(1, 1));
        EXPECT_EQ(host.presses, 1) << "the click reaches the handler around the icon";
    }
}

TEST(ColoredIcon, PaintsItsRecordAtTheExactFractionalSize) {
    ColoredIcon icon(18.67, 1.5, ColoredIcons::create());
    // The expected image is drawn at 18.67, so an icon scaled to its 19 pixel box would differ.
    EXPECT_EQ(renderWidget(icon), icon_test::renderColored(ColoredIcons::create(), 18.67, background));
}

TEST(ColoredIcon, ANewSizeLaysItOutAgainAndANewIconRepaintsIt) {
    QWidget host;
    auto* layout = new QHBoxLayout(&host);
    auto* icon = new ColoredIcon(24, 1.5, ColoredIcons::tutorial(), &host);
    layout->addWidget(icon);
    host.show();
    QCoreApplication::processEvents();

    icon->setIconSize(32);
    // The layout reacts to the new size through posted events, so the geometry is only up to date
    // once they have run.
    QCoreApplication::processEvents();
    EXPECT_EQ(icon->geometry().size(), QSize(32, 32));
    EXPECT_EQ(renderWidget(*icon), icon_test::renderColored(ColoredIcons::tutorial(), 32, background));

    icon->setIcon(ColoredIcons::tutorial_selected());
    QCoreApplication::processEvents();
    EXPECT_EQ(icon->geometry().size(), QSize(32, 32));
    // Comparing addresses shows that the control refers to the shared record and holds no copy of
    // it.
    EXPECT_EQ(&icon->icon(), &ColoredIcons::tutorial_selected());
    EXPECT_EQ(renderWidget(*icon),
              icon_test::renderColored(ColoredIcons::tutorial_selected(), 32, background));
}

TEST(ColoredIcon, ANewStrokeWidthRepaintsTheStrokeEntries) {
    ColoredIcon icon(20, 1.5, ColoredIcons::checked());
    icon.setStrokeWidth(3.2);
    EXPECT_EQ(icon.strokeWidth(), 3.2);
    // The expected image is painted directly here because the stroke width of 3.2 has to be passed
    // in.
    EXPECT_EQ(renderWidget(icon), icon_test::render(20, background, [](QPainter& painter) {
                  icon_painting::paintColored(painter, ColoredIcons::checked(), 20, 3.2);
              }));
    // Shows that the width matters for this icon: if it had no stroke entries, the comparison
    // above would pass even with the new width ignored.
    EXPECT_NE(renderWidget(icon), icon_test::renderColored(ColoredIcons::checked(), 20, background));
}

TEST(ColoredIcon, ControlsShowingOneIconShareItsRecord) {
    ColoredIcon first(45, 1.5, ColoredIcons::logo_grey());
    ColoredIcon second(70, 1.5, ColoredIcons::logo_grey());
    EXPECT_EQ(&first.icon(), &second.icon());
    // The path inside the record is shared as well, although the two controls draw it at sizes 45
    // and 70.
    EXPECT_EQ(&first.icon().paths()[0].path(), &second.icon().paths()[0].path());
}

TEST(VectorIcon, KeepsOnePaintFromItsOptions) {
    VectorIcon icon(20, 1.5, idleWhite, VectorIcons::unchecked(), PaintingStyle::stroke);
    EXPECT_EQ(icon.paint().color, idleWhite);
    EXPECT_EQ(icon.paint().style, PaintingStyle::stroke);
    EXPECT_EQ(icon.paint().strokeWidth, 1.5);
    EXPECT_EQ(renderWidget(icon),
              icon_test::renderVector(VectorIcons::unchecked(), 20, background, icon.paint()));
}

TEST(VectorIcon, ChangesOfThePaintRepaintTheSameRecord) {
    VectorIcon icon(18, 1.5, idleWhite, VectorIcons::close(), PaintingStyle::fill);
    // Taken before any change, so the check at the end can tell that the setters left the record
    // alone.
    const VectorIcons* record = &icon.icon();

    icon.setColor(hoverWhite);
    EXPECT_EQ(renderWidget(icon), icon_test::renderVector(VectorIcons::close(), 18, background,
                                                          {hoverWhite, PaintingStyle::fill, 1.5}));

    // The changes add up: the colour set above must still hold when the style and the stroke width
    // change, as the expected paint below shows.
    icon.setPaintingStyle(PaintingStyle::stroke);
    icon.setStrokeWidth(3.0);
    EXPECT_EQ(renderWidget(icon), icon_test::renderVector(VectorIcons::close(), 18, background,
                                                          {hoverWhite, PaintingStyle::stroke, 3.0}));
    EXPECT_EQ(&icon.icon(), record);
    EXPECT_EQ(icon.size(), QSize(18, 18));
}

TEST(VectorIcon, ANewSizeLaysItOutAgainAndANewIconRepaintsIt) {
    VectorIcon icon(18, 1.5, idleWhite, VectorIcons::pre_game(), PaintingStyle::fill);
    icon.setIconSize(22);
    // With no layout around it the icon resizes itself at once, so no events need to run first.
    EXPECT_EQ(icon.size(), QSize(22, 22));
    icon.setIcon(VectorIcons::next_game());
    EXPECT_EQ(icon.size(), QSize(22, 22));
    EXPECT_EQ(renderWidget(icon),
              icon_test::renderVector(VectorIcons::next_game(), 22, background, icon.paint()));
}

} // namespace
