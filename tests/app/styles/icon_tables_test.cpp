// The structure of every icon record against the icon tables, the invariants the painters rely
// on, and the figures that icons share.
#include "tests/app/styles/icon_test_support.h"

#include <QTransform>
#include <gtest/gtest.h>
#include <optional>
#include <set>

namespace {

using namespace icon_test;

// Colours that several rows share, with alpha in the top byte. A row whose colour is not among
// them spells it out.
constexpr QRgb amber = 0xFFFFC200;
constexpr QRgb grey = 0xFF939395;
constexpr QRgb white = 0xFFFFFFFF;
constexpr QRgb black = 0xFF000000;
constexpr QRgb green = 0xFF00E3AB;
constexpr QRgb red = 0xFFF64752;

// Leaves the stroke width and miter limit empty, which is how a fill entry must look.
ColorInfo fillOf(QRgb color, qint64 path) { return {color, path, 1}; }
// The width is the one stored in the record. Painting replaces it with the control's width, so a
// change here does not alter what is drawn.
ColorInfo strokeOf(QRgb color, qint64 path, double width) { return {color, path, 0, width, 4.0}; }

// One expected record. The icon is held as a function, so it is built when a test calls it and not
// while the table is filled. The commands are the path letters in the order of their first use
// over the icon's paths. The set lists the indexes of even-odd paths; a path not in it must use
// the non-zero rule. The entries stand in paint order.
struct ColoredRow {
    const ColoredIcons& (*icon)();
    const char* name;
    QSizeF viewBox;
    int pathCount;
    const char* commands;
    std::set<int> evenOdd;
    std::vector<ColorInfo> entries;
};

// Built on the first call and kept for the whole run, so the returned reference stays valid.
const std::vector<ColoredRow>& coloredTable() {
    // clang-format off
    static const std::vector<ColoredRow> rows{
        {&ColoredIcons::checked, "checked", {30, 32}, 2, "M l c Z", {}, {fillOf(amber, 0), strokeOf(amber, 1, 3.2)}},
        {&ColoredIcons::circle_half, "circle_half", {18, 19}, 1, "M C Z", {}, {fillOf(amber, 0)}},
        {&ColoredIcons::clear, "clear", {32, 32}, 1, "M c Z l", {}, {fillOf(white, 0)}},
        {&ColoredIcons::create, "create", {32, 32}, 6, "M c l Z", {},
         {fillOf(0xFF000311, 0), fillOf(amber, 1), fillOf(white, 2), fillOf(amber, 3), fillOf(white, 4),
          fillOf(amber, 5)}},
        {&ColoredIcons::create_unselected, "create_unselected", {32, 32}, 6, "M c l Z", {},
         {fillOf(0xFF000311, 0), fillOf(grey, 1), fillOf(white, 2), fillOf(grey, 3), fillOf(white, 4),
          fillOf(grey, 5)}},
        {&ColoredIcons::creator_tag, "creator_tag", {30, 32}, 3, "M l c Z", {},
         {fillOf(0x28FFFFFF, 0), strokeOf(0xCCFFFFFF, 1, 1.101), fillOf(0xCCFFFFFF, 2)}},
        {&ColoredIcons::delete_game, "delete_game", {34, 32}, 2, "M c l Z", {},
         {fillOf(0x99FFFFFF, 0), fillOf(0x99FFFFFF, 1)}},
        {&ColoredIcons::delete_screent_shot, "delete_screent_shot", {32, 32}, 2, "M c Z l", {},
         {fillOf(0xFFCACACA, 0), fillOf(0xFF141517, 1)}},
        {&ColoredIcons::delete_warning, "delete_warning", {32, 32}, 2, "M c Z l", {},
         {strokeOf(0xFFFF8A00, 0, 2.6667), fillOf(0xFFFF8A00, 1)}},
        {&ColoredIcons::draft, "draft", {30, 32}, 2, "M l c Z", {}, {fillOf(amber, 0), fillOf(black, 1)}},
        {&ColoredIcons::draft_game, "draft_game", {30, 32}, 1, "M c l Z", {}, {fillOf(amber, 0)}},
        {&ColoredIcons::edit_profile, "edit_profile", {32, 32}, 1, "M c l Z", {}, {fillOf(amber, 0)}},
        {&ColoredIcons::fail, "fail", {32, 32}, 1, "M c l Z", {}, {strokeOf(red, 0, 0.7619), fillOf(red, 0)}},
        {&ColoredIcons::hide, "hide", {72, 32}, 1, "M c l Z", {}, {fillOf(0x99FFFFFF, 0)}},
        {&ColoredIcons::logo_colored, "logo_colored", {32, 32}, 4, "M l c Z", {},
         {fillOf(amber, 0), fillOf(amber, 1), fillOf(amber, 2), fillOf(white, 3)}},
        {&ColoredIcons::logo_grey, "logo_grey", {32, 32}, 4, "M l c Z", {},
         {fillOf(0x7FFFFFFF, 0), fillOf(0x66FFFFFF, 1), fillOf(0x99FFFFFF, 2), fillOf(0xB2FFFFFF, 3)}},
        {&ColoredIcons::logo_menu, "logo_menu", {33, 32}, 4, "M l c Z", {},
         {fillOf(amber, 0), fillOf(amber, 1), fillOf(amber, 2), fillOf(white, 3)}},
        {&ColoredIcons::logout, "logout", {32, 32}, 1, "M c l Z", {}, {fillOf(0xDDFFFFFF, 0)}},
        {&ColoredIcons::new_project, "new_project", {31, 32}, 1, "M c l Z", {}, {fillOf(amber, 0)}},
        {&ColoredIcons::new_screen_shot, "new_screen_shot", {32, 32}, 1, "M c l Z", {}, {fillOf(0x60FFFFFF, 0)}},
        {&ColoredIcons::play_active, "play_active", {32, 33}, 6, "M C L Z", {0, 2, 4, 5},
         {fillOf(white, 0), fillOf(amber, 1), fillOf(black, 2), fillOf(black, 3), fillOf(white, 4),
          fillOf(amber, 5)}},
        {&ColoredIcons::play_default, "play_default", {32, 32}, 6, "M C L Z", {0, 2, 4, 5},
         {fillOf(white, 0), fillOf(grey, 1), fillOf(black, 2), fillOf(black, 3), fillOf(white, 4),
          fillOf(grey, 5)}},
        {&ColoredIcons::publish_game, "publish_game", {41, 32}, 1, "M l c Z", {},
         {strokeOf(green, 0, 1.2041), fillOf(green, 0)}},
        {&ColoredIcons::published, "published", {30, 32}, 2, "M l c Z", {},
         {fillOf(green, 0), strokeOf(0xFF141517, 1, 0.6614), fillOf(black, 1)}},
        {&ColoredIcons::reject_hint, "reject_hint", {32, 32}, 1, "M c Z l", {}, {fillOf(white, 0)}},
        {&ColoredIcons::rejected, "rejected", {30, 32}, 3, "M l c Z", {},
         {fillOf(red, 0), fillOf(black, 1), fillOf(black, 2)}},
        {&ColoredIcons::rejected_game, "rejected_game", {32, 32}, 1, "M c Z l", {}, {fillOf(red, 0)}},
        {&ColoredIcons::remove, "remove", {32, 32}, 2, "M l c Z", {}, {fillOf(0xFFA8A8A8, 0), fillOf(black, 1)}},
        {&ColoredIcons::remove_game, "remove_game", {32, 32}, 1, "M c Z l", {}, {fillOf(0xFFA8A8A8, 0)}},
        {&ColoredIcons::select, "select", {32, 32}, 2, "M c Z l", {}, {fillOf(amber, 0), fillOf(0xFF1D1E25, 1)}},
        {&ColoredIcons::share, "share", {32, 32}, 1, "M c l Z", {}, {fillOf(amber, 0)}},
        {&ColoredIcons::show, "show", {43, 32}, 2, "M c Z", {}, {fillOf(0x99FFFFFF, 0), fillOf(0x99FFFFFF, 1)}},
        {&ColoredIcons::success, "success", {45, 32}, 1, "M c l Z", {}, {fillOf(green, 0)}},
        {&ColoredIcons::tutorial, "tutorial", {32, 32}, 4, "M c Z l", {},
         {strokeOf(grey, 0, 1.0), fillOf(white, 0), strokeOf(black, 1, 2.0), fillOf(white, 1), fillOf(black, 2),
          fillOf(grey, 3)}},
        {&ColoredIcons::tutorial_selected, "tutorial_selected", {32, 32}, 4, "M c Z l", {},
         {strokeOf(amber, 0, 1.0), fillOf(white, 0), strokeOf(black, 1, 2.0), fillOf(white, 1), fillOf(black, 2),
          fillOf(amber, 3)}},
    };
    // clang-format on
    return rows;
}

// The contour list also fixes the number of paths: {1, 3} means two paths, the first with one
// contour and the second with three. There are no colours, because the paint is given when the
// icon is drawn, and no fill rules, because each path uses the non-zero rule.
struct VectorRow {
    const VectorIcons& (*icon)();
    const char* name;
    QSizeF viewBox;
    std::vector<int> contours; // per path
    const char* commands;
};

const std::vector<VectorRow>& vectorTable() {
    // clang-format off
    static const std::vector<VectorRow> rows{
        {&VectorIcons::back, "back", {18, 32}, {1}, "M c l Z"},
        {&VectorIcons::close, "close", {30, 32}, {1, 1}, "M c l Z"},
        {&VectorIcons::copy, "copy", {32, 32}, {1, 2}, "M c l Z"},
        {&VectorIcons::decrease_player, "decrease_player", {32, 32}, {2}, "M c Z l"},
        {&VectorIcons::delete_game, "delete_game", {34, 32}, {1, 3}, "M c l Z"},
        {&VectorIcons::discord, "discord", {43, 32}, {3}, "M c Z l"},
        {&VectorIcons::edit, "edit", {32, 32}, {2}, "M c l Z"},
        {&VectorIcons::ellipse, "ellipse", {32, 32}, {1}, "M c Z"},
        {&VectorIcons::increase_player, "increase_player", {32, 32}, {2}, "M c Z l"},
        {&VectorIcons::manage_space, "manage_space", {32, 32}, {4}, "M l c Z"},
        {&VectorIcons::next_game, "next_game", {32, 32}, {2}, "M c Z l"},
        {&VectorIcons::pre_game, "pre_game", {32, 32}, {2}, "M c Z l"},
        {&VectorIcons::refresh, "refresh", {32, 32}, {1}, "M c l Z"},
        {&VectorIcons::remove, "remove", {32, 32}, {2}, "M c Z l"},
        {&VectorIcons::triangle, "triangle", {5, 10}, {1}, "M L Z"},
        {&VectorIcons::triangle_down, "triangle_down", {80, 32}, {1}, "M l Z"},
        {&VectorIcons::unchecked, "unchecked", {32, 32}, {1}, "M l c Z"},
    };
    // clang-format on
    return rows;
}

// Comparing field by field makes a failure name the field. Width and miter limit are optionals,
// and an empty one equals only another empty one, so a fill with a stray width fails.
void expectEntry(const ColorInfo& actual, const ColorInfo& expected) {
    EXPECT_EQ(actual.color, expected.color);
    EXPECT_EQ(actual.pathIndex, expected.pathIndex);
    EXPECT_EQ(actual.fill, expected.fill);
    EXPECT_EQ(actual.strokeWidth, expected.strokeWidth);
    EXPECT_EQ(actual.strokeMiterLimit, expected.strokeMiterLimit);
}

// The row tests walk the tables, while the path and paint tests walk the lists of allColored and
// allVector. Fixing the size of both keeps an icon from being added to one and forgotten in the
// other; a new icon needs its row, its list entry and a new number here.
TEST(IconTables, TablesHoldThirtyFiveColouredAndSeventeenSinglePaintIcons) {
    EXPECT_EQ(coloredTable().size(), 35U);
    EXPECT_EQ(allColored().size(), 35U);
    EXPECT_EQ(vectorTable().size(), 17U);
    EXPECT_EQ(allVector().size(), 17U);
}

TEST(IconTables, ColouredIconsMatchTheirRows) {
    for (const ColoredRow& row : coloredTable()) {
        SCOPED_TRACE(row.name);
        const ColoredIcons& icon = row.icon();
        EXPECT_EQ(icon.viewBox(), row.viewBox);
        // Must stop the test on a mismatch, since the loop below indexes the icon's paths by the
        // row's count.
        ASSERT_EQ(static_cast<int>(icon.paths().size()), row.pathCount);
        EXPECT_EQ(firstUse(icon.paths()), QString::fromLatin1(row.commands));
        for (int i = 0; i < row.pathCount; ++i) {
            const Qt::FillRule expected = row.evenOdd.contains(i) ? Qt::OddEvenFill : Qt::WindingFill;
            EXPECT_EQ(icon.paths()[static_cast<std::size_t>(i)].fillRule(), expected) << "path " << i;
        }
        ASSERT_EQ(icon.colorInfos().size(), row.entries.size());
        for (std::size_t i = 0; i < row.entries.size(); ++i) {
            // Adds the entry index to the icon name in a failure message.
            SCOPED_TRACE(i);
            expectEntry(icon.colorInfos()[i], row.entries[i]);
        }
        // Rounded rectangles are drawn in addition to the paint entries, so an unexpected one
        // would show although the entries match.
        EXPECT_TRUE(icon.rrects().empty());
    }
}

TEST(IconTables, SinglePaintIconsMatchTheirRows) {
    for (const VectorRow& row : vectorTable()) {
        SCOPED_TRACE(row.name);
        const VectorIcons& icon = row.icon();
        EXPECT_EQ(icon.viewBox(), row.viewBox);
        ASSERT_EQ(icon.paths().size(), row.contours.size());
        for (std::size_t i = 0; i < row.contours.size(); ++i) {
            EXPECT_EQ(contourCount(icon.paths()[i]), row.contours[i]) << "path " << i;
            // Under this rule a hole depends on contour direction: the bar of remove stays open
            // because its contour runs against that of the disc. Reversing one contour would fill
            // it, with the same contour count.
            EXPECT_EQ(icon.paths()[i].fillRule(), Qt::WindingFill) << "path " << i;
        }
        EXPECT_EQ(firstUse(icon.paths()), QString::fromLatin1(row.commands));
        EXPECT_TRUE(icon.rrects().empty());
    }
}

// Every path starts with a move, every contour ends with a close and is followed by a move.
void expectWellFormed(const IconPath& path) {
    const auto commands = path.commands();
    // The first and last commands are read next, which is undefined for an empty list, so the
    // helper has to return here.
    ASSERT_FALSE(commands.empty());
    EXPECT_EQ(commands.front().verb, IconVerb::move);
    EXPECT_EQ(commands.back().verb, IconVerb::close);
    for (std::size_t i = 1; i < commands.size(); ++i) {
        const bool afterClose = commands[i - 1].verb == IconVerb::close;
        // The equality works in both directions: a move may follow nothing but a close, and a
        // close nothing but a move. Together with the two end checks this admits sequences such as
        // move, line, line, close, move, line, close, and rejects a contour left open before the
        // next move.
        EXPECT_EQ(afterClose, commands[i].verb == IconVerb::move) << "command " << i;
    }
}

// The bounds are those of the geometry itself, without curve control points and without stroke
// width, so a stroked outline may still paint past them. The tolerance of 0.001 absorbs rounding
// that builds up over relative commands.
void expectInside(const IconPath& path, QSizeF viewBox) {
    const QRectF bounds = path.path().boundingRect();
    constexpr qreal tolerance = 1e-3;
    EXPECT_GE(bounds.left(), -tolerance);
    EXPECT_GE(bounds.top(), -tolerance);
    EXPECT_LE(bounds.right(), viewBox.width() + tolerance);
    EXPECT_LE(bounds.bottom(), viewBox.height() + tolerance);
}

TEST(IconTables, EveryPathIsWellFormedAndInsideItsViewBox) {
    for (const auto& [name, icon] : allColored()) {
        SCOPED_TRACE(name);
        for (const IconPath& path : icon().paths()) {
            expectWellFormed(path);
            expectInside(path, icon().viewBox());
        }
    }
    for (const auto& [name, icon] : allVector()) {
        SCOPED_TRACE(name);
        for (const IconPath& path : icon().paths()) {
            expectWellFormed(path);
            expectInside(path, icon().viewBox());
        }
    }
}

// An entry must refer to an existing path, and it has a stroke width and a miter limit exactly
// when it is a stroke, that is, when fill is 0.
TEST(IconTables, PaintEntriesKeepThePaintersInvariants) {
    for (const auto& [name, icon] : allColored()) {
        SCOPED_TRACE(name);
        // A set, because one path may have several entries: fail strokes path 0 and then fills it,
        // which counts once.
        std::set<qint64> painted;
        for (const ColorInfo& entry : icon().colorInfos()) {
            ASSERT_GE(entry.pathIndex, 0);
            // The path count is cast to the signed type of the index, so that both sides compare
            // as signed numbers.
            ASSERT_LT(entry.pathIndex, static_cast<qint64>(icon().paths().size()));
            painted.insert(entry.pathIndex);
            EXPECT_EQ(entry.strokeWidth.has_value(), entry.fill == 0);
            EXPECT_EQ(entry.strokeMiterLimit.has_value(), entry.fill == 0);
        }
        // With the indexes known to be in range, equal sizes mean that no path is left without an
        // entry.
        EXPECT_EQ(painted.size(), icon().paths().size()) << "every path is painted";
        // The fit divides the drawn size by these sides, so neither may be zero.
        EXPECT_GT(icon().viewBox().width(), 0);
        EXPECT_GT(icon().viewBox().height(), 0);
    }
}

// Compares addresses, not contents: a second call must return the same object, which lets callers
// keep references to an icon and its paths.
TEST(IconTables, AMemberIsBuiltOnceAndSharedWithItsPaths) {
    const ColoredIcons& first = ColoredIcons::logo_grey();
    const ColoredIcons& second = ColoredIcons::logo_grey();
    EXPECT_EQ(&first, &second);
    EXPECT_EQ(&first.paths()[0], &second.paths()[0]);
    EXPECT_EQ(&VectorIcons::close(), &VectorIcons::close());
    // The two types are unrelated, so their addresses can be compared only as untyped pointers.
    EXPECT_NE(static_cast<const void*>(&ColoredIcons::remove()),
              static_cast<const void*>(&VectorIcons::remove()));
}

// Leaves the points out, because a moved or scaled copy of a figure keeps its verbs but not its
// coordinates.
std::vector<IconVerb> verbs(const IconPath& path) {
    std::vector<IconVerb> out;
    for (const IconCommand& command : path.commands()) {
        out.push_back(command.verb);
    }
    return out;
}

// Two paths that draw one figure: the same commands, and the second's bounds are the first's
// scaled by `scale` about the first's centre and moved by `offset`.
struct SharedFigure {
    const char* what;
    const IconPath& (*first)();
    const IconPath& (*second)();
    qreal scale;
    QPointF offset;
};

// Returns a reference into the icon's own paths. The lambdas below spell out their reference
// return type for the same reason: a deduced one would be a copy and would not fit the function
// pointers of SharedFigure.
const IconPath& coloredPath(const ColoredIcons& icon, std::size_t index) { return icon.paths()[index]; }

// Guards drawings that occur in several icons against being edited in one place alone. The check
// box outline, for example, has its centre at x = 2.6665 + 26.667 / 2 = 16 in unchecked, and the
// offset of -1.217 puts it at 14.783 in the narrower box of checked.
TEST(IconTables, SharedFiguresAreTheSameFigure) {
    // clang-format off
    const std::vector<SharedFigure> figures{
        {"waste bin lid", []() -> const IconPath& { return VectorIcons::delete_game().paths()[0]; },
         []() -> const IconPath& { return coloredPath(ColoredIcons::delete_game(), 0); }, 1.0, {}},
        {"waste bin", []() -> const IconPath& { return VectorIcons::delete_game().paths()[1]; },
         []() -> const IconPath& { return coloredPath(ColoredIcons::delete_game(), 1); }, 1.0, {}},
        {"check box outline", []() -> const IconPath& { return VectorIcons::unchecked().paths()[0]; },
         []() -> const IconPath& { return coloredPath(ColoredIcons::checked(), 1); }, 1.0, {-1.217, 0}},
        {"badge square of draft and published", []() -> const IconPath& { return coloredPath(ColoredIcons::draft(), 0); },
         []() -> const IconPath& { return coloredPath(ColoredIcons::published(), 0); }, 1.0, {}},
        {"badge square of draft and rejected", []() -> const IconPath& { return coloredPath(ColoredIcons::draft(), 0); },
         []() -> const IconPath& { return coloredPath(ColoredIcons::rejected(), 0); }, 1.0, {}},
        {"controller body", []() -> const IconPath& { return coloredPath(ColoredIcons::play_default(), 0); },
         []() -> const IconPath& { return coloredPath(ColoredIcons::play_active(), 0); }, 1.0, {0, 0.18}},
        {"controller outline", []() -> const IconPath& { return coloredPath(ColoredIcons::play_default(), 3); },
         []() -> const IconPath& { return coloredPath(ColoredIcons::play_active(), 3); }, 1.0, {0, 0.18}},
        {"controller rim", []() -> const IconPath& { return coloredPath(ColoredIcons::play_default(), 1); },
         []() -> const IconPath& { return coloredPath(ColoredIcons::play_active(), 1); }, 1.0, {0, 0.18}},
        {"minus disc", []() -> const IconPath& { return coloredPath(ColoredIcons::remove_game(), 0); },
         []() -> const IconPath& { return coloredPath(ColoredIcons::rejected_game(), 0); }, 0.95, {0.05, 0.03}},
        {"pencil", []() -> const IconPath& { return coloredPath(ColoredIcons::draft_game(), 0); },
         []() -> const IconPath& { return coloredPath(ColoredIcons::draft(), 1); }, 0.61,
         QPointF(29.867 / 2, 16) - coloredPath(ColoredIcons::draft_game(), 0).path().boundingRect().center()},
    };
    // clang-format on
    for (const SharedFigure& figure : figures) {
        SCOPED_TRACE(figure.what);
        const IconPath& first = figure.first();
        const IconPath& second = figure.second();
        // Bounds alone could agree for two different drawings, so the order of the verbs has to
        // match as well.
        EXPECT_EQ(verbs(first), verbs(second));
        const QRectF a = first.path().boundingRect();
        const QRectF b = second.path().boundingRect();
        // The pencil's offset is a target point minus the first figure's own centre, so this sum
        // is (14.9335, 16) wherever that pencil lies. This is the centre of the badge square,
        // whose sides measure 29.867.
        const QPointF centre = a.center() + figure.offset;
        EXPECT_NEAR(b.center().x(), centre.x(), 0.01);
        EXPECT_NEAR(b.center().y(), centre.y(), 0.01);
        EXPECT_NEAR(b.width(), a.width() * figure.scale, 0.01);
        EXPECT_NEAR(b.height(), a.height() * figure.scale, 0.01);
    }
}

// Here the paths must be equal point by point, not just in verbs and bounds. Colours live in the
// paint entries, so a recoloured icon needs no change to its paths.
TEST(IconTables, PairsThatDifferOnlyInColourShareTheirPaths) {
    const std::vector<std::pair<const ColoredIcons*, const ColoredIcons*>> pairs{
        {&ColoredIcons::logo_grey(), &ColoredIcons::logo_colored()},
        {&ColoredIcons::create_unselected(), &ColoredIcons::create()},
        {&ColoredIcons::tutorial(), &ColoredIcons::tutorial_selected()},
    };
    for (const auto& [first, second] : pairs) {
        ASSERT_EQ(first->paths().size(), second->paths().size());
        for (std::size_t i = 0; i < first->paths().size(); ++i) {
            EXPECT_EQ(first->paths()[i].path(), second->paths()[i].path()) << "path " << i;
        }
    }
}

// The expected rectangle is given as left, top, width and height in view-box units, and each case
// has its own tolerance.
struct Extent {
    const char* what;
    QRectF (*bounds)();
    QRectF expected;
    qreal tolerance;
};

// Uniting with a null rectangle returns the other one, so the first path sets the start value; an
// icon without paths would give a null rectangle.
QRectF unitedBounds(const ColoredIcons& icon) {
    QRectF united;
    for (const IconPath& path : icon.paths()) {
        united = united.united(path.path().boundingRect());
    }
    return united;
}

// Pins absolute positions, which the comparisons between icons cannot do: two copies moved
// together would still agree. The plus of new_project is written as centre minus half extent,
// (15.5, 16) and 15.08, so it spans 0.42 to 30.58 of its 31 units. The outline of creator_tag
// starts 0.551 from the left, about half its stored stroke width of 1.101.
TEST(IconTables, FiguresSitWhereTheTablesPlaceThem) {
    // clang-format off
    const std::vector<Extent> extents{
        {"badge square", [] { return coloredPath(ColoredIcons::draft(), 0).path().boundingRect(); },
         {0, 1.0665, 29.867, 29.867}, 0.001},
        {"logo mark", [] { return unitedBounds(ColoredIcons::logo_grey()); }, {5.4, 7.1, 21.6, 20.9}, 0.05},
        {"ring of circle_half", [] { return unitedBounds(ColoredIcons::circle_half()); }, {0, 0.5, 18, 18}, 0.001},
        {"plus of new_project", [] { return unitedBounds(ColoredIcons::new_project()); },
         {15.5 - 15.08, 16 - 15.08, 30.16, 30.16}, 0.01},
        {"plus of new_screen_shot", [] { return unitedBounds(ColoredIcons::new_screen_shot()); },
         {0.07, 0.07, 31.86, 31.86}, 0.01},
        {"eye of show", [] { return unitedBounds(ColoredIcons::show()); }, {0, 0, 43, 32}, 0.001},
        {"check box of unchecked", [] { return VectorIcons::unchecked().paths()[0].path().boundingRect(); },
         {2.6665, 2.6665, 26.667, 26.667}, 0.001},
        {"creator_tag outline", [] { return coloredPath(ColoredIcons::creator_tag(), 1).path().boundingRect(); },
         {0.551, 1.551, 28.898, 28.898}, 0.001},
    };
    // clang-format on
    for (const Extent& extent : extents) {
        SCOPED_TRACE(extent.what);
        const QRectF bounds = extent.bounds();
        EXPECT_NEAR(bounds.left(), extent.expected.left(), extent.tolerance);
        EXPECT_NEAR(bounds.top(), extent.expected.top(), extent.tolerance);
        EXPECT_NEAR(bounds.width(), extent.expected.width(), extent.tolerance);
        EXPECT_NEAR(bounds.height(), extent.expected.height(), extent.tolerance);
    }
}

// The expected height is 16.5 - 0.32 = 16.18. That is above the middle of the 33-unit box, yet
// 0.18 lower than the idle controller at 16, the same offset that the shared controller figures
// use.
TEST(IconTables, TheActiveControllerSitsLowerInItsTallerBox) {
    const QPointF idle = unitedBounds(ColoredIcons::play_default()).center();
    const QPointF active = unitedBounds(ColoredIcons::play_active()).center();
    EXPECT_NEAR(idle.x(), 16.0, 0.01);
    EXPECT_NEAR(idle.y(), 16.0, 0.01);
    EXPECT_NEAR(active.x(), 16.0, 0.01);
    EXPECT_NEAR(active.y(), 33.0 / 2 - 0.32, 0.01);
}

} // namespace
