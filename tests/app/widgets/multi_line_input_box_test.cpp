// The framed boxes with a counter: borders, counter, limits and the clear icon.
#include "app/widgets/multi_line_input_box.h"
#include "tests/app/widgets/widget_test_support.h"

#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace {

using widget_test::pixelAt;
using widget_test::showActive;
using widget_test::typeInto;

// Opaque, in QRgb's alpha, red, green, blue order. pixelAt fills the image with it before the box
// paints, so a pixel still close to this value means nothing visible was drawn there.
constexpr QRgb kBackground = 0xFF191B1D;

// Puts the box above a plain line edit in one active window and hands the focus to the line edit,
// so each test starts with the box unfocused. The window becomes the box's parent and deletes it,
// which is why the tests create boxes with new and never delete them. `window` has to stay
// declared before `elsewhere`, whose initializer takes its address.
struct Window {
    QWidget window;
    QLineEdit* elsewhere = new QLineEdit(&window);
    explicit Window(QWidget* box) {
        box->setParent(&window);
        auto* column = new QVBoxLayout(&window);
        column->addWidget(box);
        column->addWidget(elsewhere);
        showActive(window);
        elsewhere->setFocus();
        QCoreApplication::processEvents();
    }
};

// Samples the middle of the top pixel row, well away from the corners.
QRgb topBorder(QWidget* box) { return pixelAt(*box, QPoint(box->width() / 2, 0), kBackground); }

TEST(SingleLineInputBox, ErrorBorderStaysRedWhileFocused) {
    auto* box = new SingleLineInputBox("", {text_limit::lengthLimit(30)}, 30, 400, true);
    Window window(box);
    box->field()->requestFocus();
    QCoreApplication::processEvents();
    // The box has the focus here, yet the red set by the last constructor argument must win over a
    // focus colour.
    EXPECT_EQ(topBorder(box), 0xFFFF5660u);
    EXPECT_EQ(box->height(), 48);
}

TEST(MultiLineInputBox, BorderIsInvisibleUnfocusedAndYellowFocused) {
    auto* box = new MultiLineInputBox("", 160, 1000, 20, 488, "Tell us what happened...");
    Window window(box);
    // A tolerance of 12 is half the helper's default. The background's red channel is 0x19, or 25,
    // so anything from 13 to 37 passes and a border that can be told from the background does not.
    EXPECT_TRUE(widget_test::near(topBorder(box), kBackground, 12)) << "no visible border";
    box->field()->requestFocus();
    QCoreApplication::processEvents();
    EXPECT_EQ(topBorder(box), 0xFFFFC200u);
    // Focus alone must not remove the hint; the text is still empty.
    EXPECT_TRUE(box->field()->isHintShown());
    EXPECT_EQ(box->findChild<QLabel*>("hint")->text(), "Tell us what happened...");
}

TEST(CountedInputBox, TextGivenBeforeStartShowsNoClearIconUntilItFirstChanges) {
    auto* box = new SingleLineInputBox("Developer", {text_limit::lengthLimit(30)}, 30, 400);
    Window window(box);
    box->field()->requestFocus();
    QCoreApplication::processEvents();
    // The preset text and the focus are both present by now, so only a change of the text can
    // bring the icon. Nine letters leave room under the limit of 30 for the one typed next.
    EXPECT_EQ(box->clearIcon(), nullptr);
    typeInto(box->field()->editor(), "s");
    EXPECT_NE(box->clearIcon(), nullptr);
}

TEST(CountedInputBox, LimitOfThirtyRefusesTheThirtyFirstAndTheCounterKeepsShowingThirty) {
    auto* box = new SingleLineInputBox("", {text_limit::lengthLimit(30)}, 30, 400);
    Window window(box);
    box->field()->requestFocus();
    // The keys arrive one by one, so the first thirty are accepted and the last is refused as a
    // single edit.
    typeInto(box->field()->editor(), QString(31, u'n'));
    EXPECT_EQ(box->text(), QString(30, u'n'));
    // The counter shows the limit rather than the number of characters typed, so it would read
    // "30" for an empty box too; what matters is that the refused key did not turn it into "-1".
    EXPECT_EQ(box->counter()->text(), "30");
}

TEST(CountedInputBox, PastingAtTheLimitKeepsWholeEmoji) {
    auto* box = new SingleLineInputBox("", {text_limit::lengthLimit(5)}, 5, 400);
    Window window(box);
    box->field()->requestFocus();
    typeInto(box->field()->editor(), "ab");
    // Each emoji takes two UTF-16 units. After "ab" the paste would make 2 + 2 + 2 = 6 units
    // against a limit of 5, so the cut falls inside the second emoji and that one has to go
    // entirely, leaving 4 units.
    QApplication::clipboard()->setText(QStringLiteral("\U0001F600\U0001F600"));
    QTest::keyClick(box->field()->editor(), Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(box->text(), QStringLiteral("ab\U0001F600"));
}

TEST(CountedInputBox, WithoutALimitingFormatterOverrunShowsNegativeInRed) {
    auto* box = new MultiLineInputBox("", 160, 1000, 20, 488, "Tell us what happened...");
    Window window(box);
    // No formatter is passed to this box, so all 1001 characters stay and the counter gets 1000 -
    // 1001 = -1.
    box->field()->setText(QString(1001, u'x'));
    EXPECT_EQ(box->counter()->text(), "-1");
    EXPECT_EQ(box->counter()->palette().color(QPalette::WindowText).rgba(), 0xFFF64752u);
    // QRect::right() is the last column inside the rectangle, so adding 1 gives the true edge. The
    // counter must end at least 12 pixels before the box does.
    EXPECT_LE(box->counter()->geometry().right() + 1, box->width() - 12);
}

// The text area is the field's own height centred in the box: the top inset and the lines the
// text takes, whole lines only, up to what the box holds; the counter stays 10 above the foot.
TEST(MultiLineInputBox, TextAreaIsTheFieldsOwnHeightCentredWithTheCounterTenAboveTheFoot) {
    // A case is either typed key by key or pasted in one edit, because both ways must lead to the
    // same layout.
    const struct {
        const char* name;
        QString typed;
        QString pasted;
        int lines; // 0: as many whole lines as the box holds
    } cases[] = {{"empty", "", "", 1},
                 {"one line", "Hello", "", 1},
                 {"three lines", "one\ntwo\nthree", "", 3},
                 {"overrun", "", QString(1010, u'x'), 0},
                 // Long pastes: the box counts lines only until it is full.
                 {"a long paste", "", QString("many words ").repeated(20'000), 0},
                 {"a paste of many lines", "", QString("line\n").repeated(20'000), 0}};
    for (const auto& c : cases) {
        auto* box = new MultiLineInputBox("", 160, 1000, 20, 488, "Tell us what happened...");
        Window window(box);
        box->field()->requestFocus();
        QWidget* editor = box->field()->editor();
        if (!c.typed.isEmpty()) {
            for (const QString& line : c.typed.split('\n')) {
                // The Return goes before each line but the first. Lines are told apart by their
                // text, so the later lines of a case must differ from its first one.
                if (line != c.typed.split('\n').front()) {
                    QTest::keyClick(editor, Qt::Key_Return);
                }
                typeInto(editor, line);
            }
        }
        if (!c.pasted.isEmpty()) {
            QApplication::clipboard()->setText(c.pasted);
            QTest::keyClick(editor, Qt::Key_V, Qt::ControlModifier);
        }
        const int lineHeight = box->field()->heightForLines(1);
        // The 160 is the box height given above and the 10 is the top inset. Integer division
        // drops a partly visible line: with lines of 22 pixels, 150 / 22 gives 6 lines and an area
        // of 10 + 132 = 142.
        const int lines = c.lines > 0 ? c.lines : (160 - 10) / lineHeight;
        const QRect area = box->textArea();
        EXPECT_EQ(area.height(), 10 + lines * lineHeight) << c.name;
        // QRect::bottom() is the last row inside, so height - 1 - bottom is the gap below the
        // area. The two gaps may differ by one pixel when the space left over is odd.
        EXPECT_LE(std::abs(area.top() - (box->height() - 1 - area.bottom())), 1) << c.name << " centred";
        // The field is inset 16 at each side and 10 at the top but ends flush with the area, so
        // the height checked above is the inset plus the lines alone.
        EXPECT_EQ(box->field()->geometry(), area.adjusted(16, 10, -16, 0)) << c.name;
        EXPECT_EQ(box->counter()->geometry().bottom() + 1, box->height() - 10) << c.name;
    }
}

TEST(MultiLineInputBox, ClearIconSitsBesideTheFirstLineNotOnIt) {
    auto* box = new MultiLineInputBox("", 160, 1000, 20, 488, "Tell us what happened...");
    Window window(box);
    box->field()->requestFocus();
    // A long unbroken run fills the first line, so an icon placed within the text's width would
    // cover letters.
    typeInto(box->field()->editor(), QString(200, u'w'));
    ASSERT_NE(box->clearIcon(), nullptr);
    const QRect icon = box->clearIcon()->geometry();
    // The icon follows the text area, which moves up as the lines grow, rather than the top of the
    // box.
    EXPECT_EQ(icon.top(), box->textArea().top() + 2);
    EXPECT_GT(icon.left(), box->field()->geometry().right()) << "right of the text";
    EXPECT_TRUE(box->rect().contains(icon));
}

TEST(CountedInputBox, ClearIconEmptiesHidesItselfAndLeavesTheFocusInTheField) {
    auto* box =
        new MultiLineInputBox("", 120, 200, 10, 500, "Add your bio...", {text_limit::lengthLimit(200)});
    Window window(box);
    box->field()->requestFocus();
    typeInto(box->field()->editor(), "about me");
    ASSERT_NE(box->clearIcon(), nullptr);
    EXPECT_TRUE(box->rect().contains(box->clearIcon()->geometry()));
    QTest::mouseClick(box->clearIcon(), Qt::LeftButton);
    EXPECT_EQ(box->text(), "");
    // The icon is gone once the text is empty, so clearIcon() has to be asked again after each
    // change instead of keeping its pointer.
    EXPECT_EQ(box->clearIcon(), nullptr);
    EXPECT_TRUE(box->field()->hasEditorFocus());
}

} // namespace
