/*
 * Checks the list functions, the featured band, the grid with its cards, the player stepper and
 * the name limit without a store or server. The list tests build a Game or a few entries, run one
 * function and compare the URLs that come out. The widget tests click and hover real widgets
 * through widget_probe, then read back text, visibility or single pixels. Grid and test share the
 * entries by pointer, so a click on a card shows in the test's own list.
 */
#include "app/view/space_info/max_players.h"
#include "app/view/space_info/screen_shot_entity.h"
#include "app/view/space_info/screen_shots_view.h"
#include "app/view/space_info/space_info_form.h"
#include "app/widgets/text_field.h"
#include "tests/app/view/main_view/widget_probe.h"
#include "tests/support/test_env.h"
#include "tests/support/wait_until.h"

#include <QTest>
#include <gtest/gtest.h>
#include <limits>

using namespace space_info;

namespace {

// The letter in each URL names its source list and the number its place. The counts are
// independent, so a test can make lists of unequal length.
Game gameWith(int defaults, int desktops, int mobiles) {
    Game game;
    for (int i = 0; i < defaults; ++i) {
        game.add_defaultfeatured()->set_url("d" + std::to_string(i));
    }
    for (int i = 0; i < desktops; ++i) {
        game.add_featured()->set_url("k" + std::to_string(i));
    }
    for (int i = 0; i < mobiles; ++i) {
        game.add_mobilefeatured()->set_url("m" + std::to_string(i));
    }
    return game;
}

// Derives all three URLs from one, so a test can see the lists stay in step when entries move.
// Each call makes a new object, which matters where entries are told apart by pointer.
ScreenShotPtr entry(const QString& url, bool featured = false) {
    auto made = std::make_shared<ScreenShotEntity>();
    made->isFeatured = featured;
    made->defaultUrl = url;
    made->desktopUrl = url + "-desktop";
    made->mobileUrl = url + "-mobile";
    return made;
}

TEST(ScreenShotList, LoadsOneEntryPerDefaultScreenshotUsingOnlyListsOfTheSameLength) {
    // Three desktop URLs match the three defaults and are used. Two mobile URLs do not, so that
    // whole list is passed over: even entry 0 gets "d0", not "m0".
    const ScreenShotList list = screen_shots::load(gameWith(3, 3, 2));
    ASSERT_EQ(list.size(), 3);
    for (int i = 0; i < 3; ++i) {
        const QString n = QString::number(i);
        EXPECT_EQ(list[i]->isFeatured, i == 0);
        EXPECT_EQ(list[i]->defaultUrl, "d" + n);
        EXPECT_EQ(list[i]->desktopUrl, "k" + n);
        EXPECT_EQ(list[i]->mobileUrl, "d" + n) << "the mobile list is shorter";
        EXPECT_FALSE(list[i]->uploading);
        EXPECT_TRUE(list[i]->localPath.isEmpty());
        EXPECT_EQ(list[i]->progress, nullptr);
    }
    EXPECT_TRUE(screen_shots::load(gameWith(0, 2, 2)).isEmpty());
}

TEST(ScreenShotList, TheFeaturedScreenshotLeadsEverySavedListAndTheOthersKeepTheirOrder) {
    ScreenShotList list{entry("a", true), entry("b"), entry("c"), entry("d")};
    // Moves the mark from a to c but leaves the list itself as a, b, c, d. Only the lists made by
    // urls put c first.
    screen_shots::setFeatured(list, list[2]);
    EXPECT_EQ(std::count_if(list.begin(), list.end(), [](const auto& e) { return e->isFeatured; }), 1);
    const ScreenShotUrls urls = screen_shots::urls(list);
    EXPECT_EQ(urls.defaultUrls, (QStringList{"c", "a", "b", "d"}));
    EXPECT_EQ(urls.desktopUrls, (QStringList{"c-desktop", "a-desktop", "b-desktop", "d-desktop"}));
    EXPECT_EQ(urls.mobileUrls, (QStringList{"c-mobile", "a-mobile", "b-mobile", "d-mobile"}));

    list[2]->isFeatured = false;
    EXPECT_EQ(screen_shots::urls(list).defaultUrls, (QStringList{"a", "b", "c", "d"}));
}

TEST(ScreenShotList, RemovesExactlyTheGivenEntryAndPassesTheFeaturedMarkOn) {
    // Two entries that look alike (an upload not finished has no URL yet): only the one asked for goes.
    ScreenShotList list{entry("", true), entry(""), entry("x")};
    const ScreenShotPtr second = list[1];
    EXPECT_TRUE(screen_shots::remove(list, list[0]));
    ASSERT_EQ(list.size(), 2);
    EXPECT_EQ(list[0], second);
    EXPECT_TRUE(second->isFeatured);
    // Has the same URL as the last entry but is another object, so nothing is removed.
    EXPECT_FALSE(screen_shots::remove(list, entry("x")));
    EXPECT_EQ(list.size(), 2);
    EXPECT_TRUE(screen_shots::remove(list, list[1]));
    EXPECT_TRUE(screen_shots::remove(list, list[0]));
    EXPECT_TRUE(list.isEmpty());
}

TEST(ScreenShotList, SavedUrlsBecomeJpegMedia) {
    Game game = gameWith(2, 0, 0);
    // The two media already there are replaced, not added to.
    screen_shots::fillMedia(*game.mutable_defaultfeatured(), {"u1"});
    ASSERT_EQ(game.defaultfeatured_size(), 1);
    EXPECT_EQ(game.defaultfeatured(0).mime(), "image/jpeg");
    EXPECT_EQ(game.defaultfeatured(0).url(), "u1");
}

TEST(FeatureClipperTest, CutsABandAcrossTheTopRightCorner) {
    const QPainterPath clip = FeatureClipper::getClip(QSizeF(140, 63));
    ASSERT_GE(clip.elementCount(), 4);
    const QPointF expected[] = {{59, 0}, {95, 0}, {140, 25}, {140, 45}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(QPointF(clip.elementAt(i)), expected[i]) << i;
    }
    // At x = 120 the band runs from about y = 13.9, on the edge (95,0)-(140,25), to y = 33.9, on
    // the edge (59,0)-(140,45), so y = 20 is inside. The other point lies left of x = 59, where
    // the band begins.
    EXPECT_TRUE(clip.contains(QPointF(120, 20)));
    EXPECT_FALSE(clip.contains(QPointF(20, 40)));
}

TEST(ScreenShotGrid, RowsGrowWithTheList) {
    // The add tile takes the first of five cells in a row, so n entries need n + 1 cells at 73
    // pixels a row. Four entries fill one row, the fifth opens a second (146), and the tenth makes
    // eleven cells and a third row (219).
    const struct {
        qsizetype count;
        int height;
    } cases[] = {{0, 73}, {4, 73}, {5, 146}, {9, 146}, {10, 219}, {12, 219}};
    for (const auto& c : cases) {
        EXPECT_EQ(ScreenShotsView::heightFor(c.count), c.height) << c.count;
    }
    EXPECT_EQ(ScreenShotsView::cellOf(0), QPoint(8 + 152, 0));
    EXPECT_EQ(ScreenShotsView::cellOf(3), QPoint(8 + 4 * 152, 0));
    EXPECT_EQ(ScreenShotsView::cellOf(4), QPoint(8, 73));
    EXPECT_EQ(ScreenShotsView::cellOf(9), QPoint(8, 146));
}

TEST(ScreenShotGrid, TheAddTileRefusesToPickWhenTenAreListed) {
    const struct {
        int listed;
        bool opensDialog;
    } cases[] = {{9, true}, {10, false}};
    for (const auto& c : cases) {
        ScreenShotList list;
        for (int i = 0; i < c.listed; ++i) {
            list.append(entry(QString::number(i)));
        }
        // An unfinished upload counts towards the limit of ten; otherwise the second case would
        // see nine and open the dialog.
        list.last()->uploading = true;
        int picks = 0;
        NewScreenShotCard tile(
            list, [](QString) -> QCoro::Task<> { co_return; },
            [&picks] {
                ++picks;
                return QString();
            });
        widget_probe::click(tile);
        EXPECT_EQ(picks, c.opensDialog ? 1 : 0) << c.listed;
    }
}

TEST(ScreenShotGrid, AnUploadingCardUncoversItsPictureAsTheProgressRises) {
    auto uploading = entry("");
    uploading->uploading = true;
    uploading->progress = std::make_shared<ProgressStream>();
    // Plain white makes the veil measurable: a sampled pixel close to white is uncovered.
    QImage white(280, 126, QImage::Format_ARGB32);
    white.fill(Qt::white);
    ScreenShotCard card(uploading, white, {}, {});
    EXPECT_EQ(card.findChild<QWidget*>("DeleteScreenShot"), nullptr);
    EXPECT_EQ(card.progressText(), "0.0%");
    // Veiled from the top at first; at 50 % the upper half is uncovered.
    EXPECT_FALSE(widget_probe::near(widget_probe::pixel(card, {70, 10}), 0xFFFFFFFF, 10));
    uploading->progress->add(0.5);
    EXPECT_EQ(card.progressText(), "50.0%");
    EXPECT_TRUE(widget_probe::near(widget_probe::pixel(card, {70, 10}), 0xFFFFFFFF, 10));
    EXPECT_FALSE(widget_probe::near(widget_probe::pixel(card, {70, 55}), 0xFFFFFFFF, 10));
    uploading->progress->add(0.12345);
    EXPECT_EQ(card.progressText(), "12.3%");
    uploading->progress->add(1.0);
    EXPECT_EQ(card.progressText(), "100.0%");
}

// A picked picture is decoded once, on a worker: the grid shows its card at once and the
// picture when it is ready; later rebuilds show it straight away.
TEST(ScreenShotGrid, APickedPictureIsDecodedOnceAwayFromTheScreen) {
    const QString path = test_env::home() + "/picked-green.png";
    QImage green(1440, 648, QImage::Format_RGB32);
    green.fill(QColor(30, 200, 60));
    ASSERT_TRUE(green.save(path));
    auto picked = entry("https://media.example/picked.png", true);
    picked->localPath = path;
    ScreenShotList list{picked};
    const auto isGreen = [](QRgb pixel) {
        return qGreen(pixel) > 150 && qRed(pixel) < 100;
    };
    ScreenShotsView grid(list, {}, {}, {});
    ASSERT_EQ(grid.cards().size(), 1);
    // Read before any event loop runs, so a picture from the worker cannot have arrived yet. The
    // wait below lets it in.
    EXPECT_FALSE(isGreen(widget_probe::pixel(*grid.cards()[0], {30, 40}))) << "not decoded on this thread";
    ASSERT_TRUE(test_wait::until([&] { return isGreen(widget_probe::pixel(*grid.cards()[0], {30, 40})); }));
    grid.rebuild();
    ASSERT_EQ(grid.cards().size(), 1);
    EXPECT_TRUE(isGreen(widget_probe::pixel(*grid.cards()[0], {30, 40})));
}

TEST(ScreenShotGrid, HoverOffersFeaturingOnlyForOthersAndDeleteForAll) {
    ScreenShotList list{entry("a", true), entry("b")};
    QList<ScreenShotPtr> deleted;
    // The delete callback only records the entry. The grid removes nothing itself, so list[0] is
    // still the deleted entry at the end.
    ScreenShotsView grid(
        list, [&deleted](const ScreenShotPtr& e) { deleted << e; },
        [](QString) -> QCoro::Task<> { co_return; }, {});
    // Children of a hidden window report themselves as not visible, so the isVisible checks need
    // this.
    grid.show();
    auto cards = grid.cards();
    ASSERT_EQ(cards.size(), 2);
    EXPECT_EQ(cards[0]->pos(), QPoint(160, 0));
    widget_probe::enter(*cards[0]);
    EXPECT_FALSE(cards[0]->findChild<QWidget*>("SetAsFeatured")->isVisible());
    EXPECT_TRUE(cards[0]->findChild<QWidget*>("DeleteScreenShot")->isVisible());
    widget_probe::enter(*cards[1]);
    ASSERT_TRUE(cards[1]->findChild<QWidget*>("SetAsFeatured")->isVisible());
    widget_probe::click(*cards[1]->findChild<QWidget*>("SetAsFeatured"));
    EXPECT_FALSE(list[0]->isFeatured);
    EXPECT_TRUE(list[1]->isFeatured);
    EXPECT_EQ(screen_shots::urls(list).defaultUrls, (QStringList{"b", "a"}));

    cards = grid.cards();
    widget_probe::enter(*cards[0]);
    widget_probe::click(*cards[0]->findChild<QWidget*>("DeleteScreenShot"));
    ASSERT_EQ(deleted.size(), 1);
    EXPECT_EQ(deleted[0], list[0]);
}

TEST(MaxPlayersStepper, InitialValuesAreWholeNumbersWithinTheField) {
    // Fractions are cut, not rounded, and the result is held to 0-30. Range and NaN must be dealt
    // with before the conversion to int, which is undefined in C++ for values like 1e300. Infinity
    // gives 0, not the upper end.
    const struct {
        double stored;
        int initial;
    } cases[] = {{0, 0},
                 {8.9, 8},
                 {30, 30},
                 {31, 30},
                 {1e300, 30},
                 {-4, 0},
                 {std::numeric_limits<double>::quiet_NaN(), 0},
                 {std::numeric_limits<double>::infinity(), 0}};
    for (const auto& c : cases) {
        EXPECT_EQ(max_players::initialValue(c.stored), c.initial) << c.stored;
    }
}

TEST(MaxPlayersStepper, StepsWithinTwoToThirtyAndSettlesWhenLeft) {
    QWidget window;
    auto* stepper = new MaxPlayers(0, &window);
    stepper->setText("0");
    window.show();
    EXPECT_FALSE(stepper->minus()->isStepEnabled());
    // From 0 the steps pass through 1 to 2, where minus is still off because 2 is the lowest value
    // a step may reach.
    widget_probe::click(*stepper->plus());
    widget_probe::click(*stepper->plus());
    EXPECT_EQ(stepper->text(), "2");
    EXPECT_FALSE(stepper->minus()->isStepEnabled());

    stepper->setText("45");
    EXPECT_FALSE(stepper->plus()->isStepEnabled());
    EXPECT_TRUE(stepper->minus()->isStepEnabled());
    // One step down from 45 gives 44; the drop to 30 comes only when the field loses focus.
    widget_probe::click(*stepper->minus());
    EXPECT_EQ(stepper->text(), "44");

    const struct {
        const char* typed;
        const char* settled;
    } leaving[] = {{"45", "30"}, {"1", "2"}, {"0", "2"}, {"", "0"}, {"17", "17"}};
    for (const auto& c : leaving) {
        stepper->setText(c.typed);
        // Sent straight to the editor, so settling happens at once whether or not the window
        // really has focus.
        QFocusEvent out(QEvent::FocusOut, Qt::TabFocusReason);
        QCoreApplication::sendEvent(stepper->field()->editor(), &out);
        EXPECT_EQ(stepper->text(), c.settled) << c.typed;
    }
    // The field takes two digits and nothing else.
    stepper->setText("");
    stepper->field()->requestFocus();
    // The letters are dropped, 1 and 2 fill the two places and 3 no longer fits.
    QTest::keyClicks(stepper->field()->editor(), "a1b23");
    EXPECT_EQ(stepper->text(), "12");
}

TEST(NameLimit, CutsAtTheEndOfAUserPerceivedCharacter) {
    const QString family =
        QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467"); // one character, 8 units
    const QString accented = QStringLiteral("e\u0301");
    // The limit counts UTF-16 units. Sixty letters and the family make 68, and a cut at 64 would
    // split the family, so it goes as a whole and 60 remain. With the two-unit accented letter, 63
    // + 2 is over and falls back to 63, while 62 + 2 fits exactly.
    const struct {
        QString text;
        int limit;
        QString kept;
    } cases[] = {
        {QString(70, 'a'), 64, QString(64, 'a')},
        {QString(60, 'a') + family, 64, QString(60, 'a')},
        {QString(63, 'a') + accented, 64, QString(63, 'a')},
        {QString(62, 'a') + accented, 64, QString(62, 'a') + accented},
        {"short", 64, "short"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(space_info::cutAtGrapheme(c.text, c.limit), c.kept) << c.text.toStdString();
    }
    // The formatter gets the text before and after an edit and returns the text to keep.
    const TextFormatter limit = space_info::graphemeLimit(64);
    EXPECT_EQ(limit(QString(64, 'a'), QString(65, 'a')), QString(64, 'a')) << "a 65th character is refused";
    EXPECT_EQ(limit(QString(60, 'a'), QString(60, 'a') + family), QString(60, 'a'));
}

} // namespace
