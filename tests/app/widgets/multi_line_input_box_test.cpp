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

constexpr QRgb kBackground = 0xFF191B1D;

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

QRgb topBorder(QWidget* box) { return pixelAt(*box, QPoint(box->width() / 2, 0), kBackground); }

TEST(SingleLineInputBox, ErrorBorderStaysRedWhileFocused) {
    auto* box = new SingleLineInputBox("", {text_limit::lengthLimit(30)}, 30, 400, true);
    Window window(box);
    box->field()->requestFocus();
    QCoreApplication::processEvents();
    EXPECT_EQ(topBorder(box), 0xFFFF5660u);
    EXPECT_EQ(box->height(), 48);
}

TEST(MultiLineInputBox, BorderIsInvisibleUnfocusedAndYellowFocused) {
    auto* box = new MultiLineInputBox("", 160, 1000, 20, 488, "Tell us what happened...");
    Window window(box);
    EXPECT_TRUE(widget_test::near(topBorder(box), kBackground, 12)) << "no visible border";
    box->field()->requestFocus();
    QCoreApplication::processEvents();
    EXPECT_EQ(topBorder(box), 0xFFFFC200u);
    EXPECT_TRUE(box->field()->isHintShown());
    EXPECT_EQ(box->findChild<QLabel*>("hint")->text(), "Tell us what happened...");
}

TEST(CountedInputBox, TextGivenBeforeStartShowsNoClearIconUntilItFirstChanges) {
    auto* box = new SingleLineInputBox("Developer", {text_limit::lengthLimit(30)}, 30, 400);
    Window window(box);
    box->field()->requestFocus();
    QCoreApplication::processEvents();
    EXPECT_EQ(box->clearIcon(), nullptr);
    typeInto(box->field()->editor(), "s");
    EXPECT_NE(box->clearIcon(), nullptr);
}

TEST(CountedInputBox, LimitOfThirtyRefusesTheThirtyFirstAndTheCounterKeepsShowingThirty) {
    auto* box = new SingleLineInputBox("", {text_limit::lengthLimit(30)}, 30, 400);
    Window window(box);
    box->field()->requestFocus();
    typeInto(box->field()->editor(), QString(31, u'n'));
    EXPECT_EQ(box->text(), QString(30, u'n'));
    EXPECT_EQ(box->counter()->text(), "30");
}

TEST(CountedInputBox, PastingAtTheLimitKeepsWholeEmoji) {
    auto* box = new SingleLineInputBox("", {text_limit::lengthLimit(5)}, 5, 400);
    Window window(box);
    box->field()->requestFocus();
    typeInto(box->field()->editor(), "ab");
    QApplication::clipboard()->setText(QStringLiteral("\U0001F600\U0001F600"));
    QTest::keyClick(box->field()->editor(), Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(box->text(), QStringLiteral("ab\U0001F600"));
}

TEST(CountedInputBox, WithoutALimitingFormatterOverrunShowsNegativeInRed) {
    auto* box = new MultiLineInputBox("", 160, 1000, 20, 488, "Tell us what happened...");
    Window window(box);
    box->field()->setText(QString(1001, u'x'));
    EXPECT_EQ(box->counter()->text(), "-1");
    EXPECT_EQ(box->counter()->palette().color(QPalette::WindowText).rgba(), 0xFFF64752u);
    EXPECT_LE(box->counter()->geometry().right() + 1, box->width() - 12);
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
    EXPECT_EQ(box->clearIcon(), nullptr);
    EXPECT_TRUE(box->field()->hasEditorFocus());
}

} // namespace
