/*
 * Exercises the My Spaces page and its empty-spaces dialog with 2000 seeded spaces, where a small
 * set of card widgets is reused as the list scrolls. Each test seeds the in-memory model, opens
 * the page, scrolls with synthetic wheel events and then looks up what lies at a computed point of
 * the viewport. The expected content comes from the seed's naming and the list's order, so a card
 * left showing its previous space fails by name. Widgets recorded before a long scroll are
 * compared with those found after it to prove the reuse.
 */
#include "app/styles/picture_assets.h"
#include "app/view/explore/explore_grid.h"
#include "app/view/my_spaces/batch_manage_draft.h"
#include "app/view/my_spaces/space_cards.h"
#include "tests/app/view/main_view/widget_probe.h"
#include "tests/app/view/my_spaces/my_spaces_fixture.h"
#include "tests/support/wait_until.h"

#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QSet>
#include <QTest>
#include <QWheelEvent>
#include <gtest/gtest.h>

namespace {

using namespace my_spaces_test;

constexpr int kManySpaces = 2000;
// A few screens of cards at most, however long the list.
constexpr int kCardBound = 80;

// Wheel notches down, as the list's viewport receives them.
void wheel(QScrollArea& area, int notches) {
    // One event is sent per notch, with an angle delta of 120, Qt's value for a standard wheel
    // step. sendEvent delivers synchronously, so each notch has been handled before the next is
    // sent.
    for (int notch = 0; notch < notches; ++notch) {
        const QPointF at(50, 50);
        QWheelEvent event(at, area.viewport()->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(area.viewport(), &event);
    }
}

// childAt returns the deepest widget under the point, often a label inside a card, so the search
// climbs the parents until the type matches. With Card = QWidget the first widget already matches,
// and the caller has to climb on by object name. A point over no child gives nullptr.
template <class Card>
Card* cardAt(QScrollArea& area, QPoint inViewport) {
    for (QWidget* widget = area.viewport()->childAt(inViewport); widget != nullptr;
         widget = widget->parentWidget()) {
        if (auto* card = qobject_cast<Card*>(widget)) {
            return card;
        }
    }
    return nullptr;
}

// Zero-width spaces (U+200B) in the label are taken out, so that the text compares equal to the
// plain seeded name.
QString nameOn(QWidget& card) { return card.findChild<QLabel*>("ProjectName")->text().remove(QChar(0x200B)); }

class ManySpacesTest : public MySpacesTest {
protected:
    // The middle of a grid slot in the viewport's coordinates: slot 0 is the "New Space" tile.
    QPoint slotMiddle(ProjectListView& grid, int slot) const {
        // The layout is computed for exactly kManySpaces, so the helper fits only a grid holding
        // that many. With four cards a row, slot 5 would be column 1 of row 1.
        const explore_grid::Layout layout = explore_grid::layout(grid.window()->size(), kManySpaces);
        const double x = layout.sideGap + (slot % layout.perRow) * (layout.cardWidth + explore_grid::kGap) +
                         layout.cardWidth / 2;
        const double y = explore_grid::kGap +
                         (slot / layout.perRow) * (layout.cardHeight + explore_grid::kGap) +
                         layout.imageHeight / 2;
        // The scroll offset is read at the call, so a point must be computed again after each
        // wheel().
        return QPoint(qRound(x), qRound(y) - grid.verticalScrollBar()->value());
    }
};

TEST_F(ManySpacesTest, TheGridKeepsAFewCardsAndShowsEachSpaceAtItsPlace) {
    useSpacesModel(seed(kManySpaces, 0));
    auto window = showPage();
    auto* grid = view->findChild<ProjectListView*>();
    ASSERT_NE(grid, nullptr);
    ASSERT_EQ(view->games().size(), kManySpaces);
    const explore_grid::Layout layout = explore_grid::layout(window->size(), kManySpaces);
    // The content is as tall as the whole list: the scroll range is that of every card.
    EXPECT_EQ(grid->widget()->height(),
              qRound(layout.rows * (layout.cardHeight + explore_grid::kGap) + explore_grid::kGap));
    const QList<ProjectCard*> first = grid->widget()->findChildren<ProjectCard*>();
    EXPECT_LE(first.size(), kCardBound);
    // The lower bound keeps the test honest: a grid that made too few cards to fill the screen
    // would also pass the upper one.
    EXPECT_GE(first.size(), 3 * layout.perRow);

    // Newest first: slot k shows the space listed k - 1, here "Full 1999" and on.
    for (int slot : {1, 2, 5}) {
        auto* card = cardAt<ProjectCard>(*grid, slotMiddle(*grid, slot));
        ASSERT_NE(card, nullptr) << slot;
        EXPECT_EQ(nameOn(*card), QString("Full %1").arg(kManySpaces - slot)) << slot;
    }

    // A short scroll comes before the widgets are recorded, so that the set also holds the ones
    // made to cover rows above the viewport. The reuse check at the end of the test depends on it.
    wheel(*grid, 3);
    const QList<ProjectCard*> reach = grid->widget()->findChildren<ProjectCard*>();
    const QSet<ProjectCard*> made(reach.begin(), reach.end());
    for (int notches : {7, 120, 33}) {
        wheel(*grid, notches);
        ASSERT_GT(grid->verticalScrollBar()->value(), 0);
        EXPECT_LE(grid->widget()->findChildren<ProjectCard*>().size(), kCardBound);
        // The slots of the row at the viewport's top and the one under it.
        const int topRow =
            static_cast<int>(grid->verticalScrollBar()->value() / (layout.cardHeight + explore_grid::kGap)) +
            1;
        // The + 1 in topRow passes over a row that the viewport's top edge may cut, so the middles
        // of the slots tested are not above that edge.
        for (int slot = topRow * layout.perRow; slot < (topRow + 2) * layout.perRow; ++slot) {
            auto* card = cardAt<ProjectCard>(*grid, slotMiddle(*grid, slot));
            ASSERT_NE(card, nullptr) << slot;
            EXPECT_EQ(nameOn(*card), QString("Full %1").arg(kManySpaces - slot)) << slot;
            // Slot 0 belongs to the tile, so slot 5 must hold games().at(4), named "Full 1995".
            // The id is compared too, since a card could show the right name and still hold
            // another space.
            EXPECT_EQ(card->game()->id(), view->games().at(slot - 1)->id()) << slot;
        }
    }

    // A card that showed another space before the scroll opens the space it shows now.
    const int slot =
        (static_cast<int>(grid->verticalScrollBar()->value() / (layout.cardHeight + explore_grid::kGap)) +
         1) *
            layout.perRow +
        2;
    auto* card = cardAt<ProjectCard>(*grid, slotMiddle(*grid, slot));
    ASSERT_NE(card, nullptr);
    // Only a widget that existed before the long scrolls makes the click below a test of reuse; a
    // new card would prove nothing.
    EXPECT_TRUE(made.contains(card));
    QTest::mouseClick(card, Qt::LeftButton, {}, QPoint(20, 20));
    EXPECT_EQ(store->page.get(), PageEnum::space);
    ASSERT_NE(store->selectedGame.get(), nullptr);
    EXPECT_EQ(store->selectedGame.get()->id(), "full-" + std::to_string(kManySpaces - slot));
}

// QImage copies that share their data have the same cacheKey, while a second decode of the same
// file gets a new one. Equal keys therefore show that 2000 spaces cost one decoded picture.
TEST_F(ManySpacesTest, EveryCardSharesTheOnePackagedCover) {
    useSpacesModel(seed(kManySpaces, 0));
    auto window = showPage();
    auto* grid = view->findChild<ProjectListView*>();
    ASSERT_NE(grid, nullptr);
    wheel(*grid, 40);
    const QImage packaged = picture_assets::load("./assets/images/default_image.png");
    // Null images all have the key 0, so without this check a missing file would make the
    // comparisons below pass.
    ASSERT_FALSE(packaged.isNull());
    const QList<ProjectCard*> cards = grid->widget()->findChildren<ProjectCard*>();
    ASSERT_FALSE(cards.isEmpty());
    // The same decoded data, not a copy decoded per card.
    for (ProjectCard* card : cards) {
        EXPECT_EQ(card->cover().cacheKey(), packaged.cacheKey());
    }
    // The path without "./" must lead to the same decoded image as the spelling used above.
    EXPECT_EQ(picture_assets::load("assets/images/default_image.png").cacheKey(), packaged.cacheKey());
}

TEST_F(ManySpacesTest, TheEmptySpacesDialogKeepsAFewTilesAndTicksTheSpaceOfTheTileTapped) {
    useSpacesModel(seed(1, kManySpaces));
    auto window = showPage();
    QTest::mouseClick(view->findChild<QWidget*>("ManageEmptySpaces"), Qt::LeftButton);
    auto* dialog = window->findChild<BatchManageDraftView*>();
    ASSERT_NE(dialog, nullptr);
    auto* area = dialog->findChild<QScrollArea*>("InnerProjectListView");
    ASSERT_NE(area, nullptr);
    ASSERT_TRUE(test_wait::until([area] { return area->isVisible(); }));
    ASSERT_TRUE(widget_probe::deliverPosted());
    // Three tiles of 260 by 160 a row, 20 apart, 36 from the left.
    const int rows = (kManySpaces + 2) / 3;
    EXPECT_EQ(area->widget()->height(), 20 + rows * 180);
    const auto tileMiddle = [&](int index) {
        // The steps are tile plus gap, 260 + 20 and 160 + 20. Index 4 is column 1 of row 1, so its
        // point is (446, 260) before the scroll offset is taken off.
        return QPoint(36 + (index % 3) * 280 + 130,
                      20 + (index / 3) * 180 + 60 - area->verticalScrollBar()->value());
    };
    // Scrolled from the top, the reach covers rows above the viewport too: every tile needed is made.
    wheel(*area, 3);
    const QList<QWidget*> first = dialog->findChildren<QWidget*>("InnerProjectCard");
    EXPECT_LE(first.size(), kCardBound);
    const QSet<QWidget*> made(first.begin(), first.end());

    wheel(*area, 50);
    // At an offset of 1000, for example, this gives 1000 / 180 + 1 = 6, and row 6 starts at 20 + 6
    // * 180 = 1100, below the viewport's top edge.
    const int topRow = area->verticalScrollBar()->value() / 180 + 1;
    EXPECT_LE(dialog->findChildren<QWidget*>("InnerProjectCard").size(), kCardBound);
    for (int index = topRow * 3; index < topRow * 3 + 6; ++index) {
        QWidget* tile = cardAt<QWidget>(*area, tileMiddle(index));
        while (tile != nullptr && tile->objectName() != "InnerProjectCard") {
            tile = tile->parentWidget();
        }
        ASSERT_NE(tile, nullptr) << index;
        // The dialog has no leading tile, so the index is used as it stands, unlike the slots of
        // the grid.
        EXPECT_EQ(nameOn(*tile), QString::fromStdString(dialog->spaces().at(index)->name())) << index;
    }
    const int tapped = topRow * 3 + 1;
    QWidget* tile = area->viewport()->childAt(tileMiddle(tapped));
    while (tile != nullptr && tile->objectName() != "InnerProjectCard") {
        tile = tile->parentWidget();
    }
    ASSERT_NE(tile, nullptr);
    EXPECT_TRUE(made.contains(tile));
    QTest::mouseClick(tile, Qt::LeftButton);
    EXPECT_EQ(dialog->selectedIds(),
              QStringList({QString::fromStdString(dialog->spaces().at(tapped)->id())}));
    EXPECT_TRUE(tile->findChild<ProjectSelected*>()->selected());
    // A tile handed to another space shows that space's tick, not the one tapped before.
    for (QWidget* other : dialog->findChildren<QWidget*>("InnerProjectCard")) {
        // isVisible() is true for a tile that is shown but scrolled outside the viewport, so those
        // are checked as well; hidden ones are left out.
        if (other->isVisible() && other != tile) {
            EXPECT_FALSE(other->findChild<ProjectSelected*>()->selected()) << nameOn(*other).toStdString();
        }
    }
    // This moves the ticked space out of the tiles' reach. The widget that was tapped must then
    // have dropped its tick or been hidden.
    wheel(*area, 30);
    for (QWidget* other : dialog->findChildren<QWidget*>("InnerProjectCard")) {
        if (other->isVisible()) {
            EXPECT_FALSE(other->findChild<ProjectSelected*>()->selected()) << nameOn(*other).toStdString();
        }
    }
}

} // namespace
