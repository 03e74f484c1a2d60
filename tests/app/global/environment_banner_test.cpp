/*
 * Checks the banner text for each environment name, that production returns the view itself, and
 * that the ribbon covers a strip near the corner without taking mouse events.
 */
#include "app/view/environment_banner.h"

#include <QImage>
#include <gtest/gtest.h>

TEST(EnvironmentBanner, TextPerEnvironment) {
    // The match is exact: Staging with a capital letter gets no text, just like production and an
    // empty name.
    const struct {
        const char* environment;
        const char* text;
    } cases[] = {{"staging", "STG"}, {"integration", "INTG"}, {"production", ""}, {"Staging", ""}, {"", ""}};
    for (const auto& c : cases) {
        EXPECT_EQ(bannerTextFor(c.environment), c.text) << c.environment;
    }
}

TEST(EnvironmentBanner, ProductionViewIsNotWrapped) {
    QWidget view;
    EXPECT_EQ(wrapWithEnvironmentBanner(&view, "production"), &view);
}

TEST(EnvironmentBanner, RibbonCrossesTheTopLeftCornerAndLetsClicksThrough) {
    auto* view = new QWidget;
    view->setStyleSheet("background: black");
    std::unique_ptr<QWidget> wrapped(wrapWithEnvironmentBanner(view, "integration"));
    wrapped->resize(200, 200);
    const QImage image = wrapped->grab().toImage();
    // This point lies on the ribbon; much red with little green tells it from the black view
    // around it.
    const QColor onRibbon = image.pixelColor(10, 38);
    EXPECT_GT(onRibbon.red(), 80);
    EXPECT_LT(onRibbon.green(), 40);
    EXPECT_EQ(image.pixelColor(100, 100), QColor(Qt::black));
    EXPECT_EQ(image.pixelColor(2, 2), QColor(Qt::black)) << "the corner itself stays uncovered";
    QWidget* ribbon = wrapped->findChild<QWidget*>("banner");
    ASSERT_NE(ribbon, nullptr);
    EXPECT_TRUE(ribbon->testAttribute(Qt::WA_TransparentForMouseEvents));
    // The view fills the whole wrapper, so the ribbon lies over it and takes no room from it.
    EXPECT_EQ(view->geometry(), wrapped->rect());
}
