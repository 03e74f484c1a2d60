// The sign-in screen's boxes, the check box, the click wrapper and the text field they share.
#include "app/styles/fonts.h"
#include "app/widgets/check_box.h"
#include "app/widgets/input_box.h"
#include "app/widgets/mouse_event_listener.h"
#include "app/widgets/text_field.h"
#include "tests/app/widgets/widget_test_support.h"
#include "tests/support/test_env.h"

#include <QAction>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <functional>
#include <gtest/gtest.h>
#include <vector>

namespace {

using widget_test::pixelAt;
using widget_test::showActive;
using widget_test::typeInto;

constexpr QRgb kBackground = 0xFF191B1D;
constexpr QRgb kYellow = 0xFFFFC200;
constexpr QRgb kRed = 0xFFFF5660;

// A window with the two sign-in boxes and a focus sink.
struct SignInBoxes {
    // The boxes and the line edit are children of this window and are deleted with it, so the raw
    // pointers below are valid as long as the struct is.
    QWidget window;
    InputBox* email = new InputBox(QSize(350, 50), "Email Address", false, false, &window);
    PasswordInputBox* password = new PasswordInputBox(QSize(350, 50), "Password", false, &window);
    QLineEdit* elsewhere = new QLineEdit(&window);

    // Shows the window before moving the focus, since a widget gets the focus only in an active
    // window. Each test then starts with the focus outside both boxes.
    SignInBoxes() {
        auto* column = new QVBoxLayout(&window);
        column->addWidget(email);
        column->addWidget(password);
        column->addWidget(elsewhere);
        showActive(window);
        elsewhere->setFocus();
        QCoreApplication::processEvents();
    }
    // Reads the middle pixel of the top row, which lies on the border and away from the corners.
    QRgb topBorder(QWidget* box) { return pixelAt(*box, QPoint(box->width() / 2, 0), kBackground); }
};

TEST(TextField, ShowsTheHintOnlyWhileEmpty) {
    QWidget window;
    TextField::Options options;
    options.hintText = "Email Address";
    auto* field = new TextField(options, &window);
    field->resize(300, 24);
    showActive(window);
    EXPECT_TRUE(field->isHintShown());
    typeInto(field->editor(), "a");
    EXPECT_FALSE(field->isHintShown());
    QTest::keyClick(field->editor(), Qt::Key_Backspace);
    EXPECT_TRUE(field->isHintShown());
}

// A right-button press in the field, delivered through its window as the user's press is.
void rightPress(TextField& field) {
    // The press goes to the window and not straight to the editor, because the window's mouse
    // handling is where Qt also produces the context menu event. The point is therefore mapped
    // from the editor to the window.
    QWidget* window = field.window();
    QTest::mousePress(window->windowHandle(), Qt::RightButton, {},
                      field.editor()->mapTo(window, QPoint(5, 5)));
}

// Ends the press begun by rightPress, so that Qt does not believe the button is still down in the
// steps and tests that follow.
void rightRelease(QWidget& window) {
    QTest::mouseRelease(window.windowHandle(), Qt::RightButton, {}, QPoint(1, 1));
}

// Uses object names instead of the visible texts, so the checks do not depend on the wording. The
// order is kept, and a separator would show up as an empty name.
QStringList actionNames(const QMenu& menu) {
    QStringList names;
    for (QAction* action : menu.actions()) {
        names << action->objectName();
    }
    return names;
}

// Counting stops at the limit and is exact below it, for paragraphs longer than one layout step.
TEST(TextField, LinesAreCountedUpToTheLimit) {
    TextField::Options options;
    // The counts below go far beyond these 20 lines: linesAtWidth obeys the limit passed to it,
    // not this option.
    options.maxLine = 20;
    options.textFont = rubikFont(16);
    TextField field(options);
    const struct {
        const char* what;
        QString text;
    } cases[] = {
        {"empty", ""},
        {"three paragraphs", "one\ntwo\nthree"},
        {"empty paragraphs", "\n\n\n"},
        {"a long paragraph", QString("many words ").repeated(3000)},
        {"long paragraphs and short ones",
         QString("x").repeated(9000) + "\nshort\n" + QString("y ").repeated(5000)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        field.setText(c.text);
        // Counted without a limit, this is the reference for the limited counts. A total of 3 must
        // give 1, 2, 3, 3 and 3 for the five limits, and even an empty text counts as one line.
        const int all = field.linesAtWidth(456);
        for (const int limit : {1, 2, 3, 20, 500}) {
            EXPECT_EQ(field.linesAtWidth(456, limit), std::clamp(all, 1, limit)) << limit;
        }
    }
    field.setText(QString("many words ").repeated(3000));
    // Makes sure that the long paragraph really passes the largest limit, so that limit is tested
    // as a cut too.
    EXPECT_GT(field.linesAtWidth(456), 500);
}

TEST(TextField, RightClickMenuOffersCutPasteAndSelectAllButNeverCopy) {
    const struct {
        bool secret;
        // The secret field must not offer cut either, as that would put its text on the clipboard.
        QStringList actions;
    } cases[] = {{false, {"cut", "paste", "selectAll"}}, {true, {"paste", "selectAll"}}};
    for (const auto& c : cases) {
        QWidget window;
        TextField::Options options;
        options.secret = c.secret;
        auto* field = new TextField(options, &window);
        field->setGeometry(10, 10, 300, 24);
        showActive(window);
        typeInto(field->editor(), "some text");
        rightPress(*field);
        ASSERT_NE(field->menu(), nullptr) << c.secret;
        EXPECT_TRUE(field->menu()->isVisible());
        EXPECT_EQ(actionNames(*field->menu()), c.actions);

        // Select all comes last in both expected lists, so taking the last action works for either
        // kind of field.
        QAction* selectAll = field->menu()->actions().back();
        QTest::mouseClick(field->menu(), Qt::LeftButton, {},
                          field->menu()->actionGeometry(selectAll).center());
        EXPECT_EQ(qobject_cast<QLineEdit*>(field->editor())->selectedText(), "some text");
        // The menu is not gone as soon as the click returns, so this runs events until the field
        // drops it.
        EXPECT_TRUE(test_wait::until([field] { return field->menu() == nullptr; }))
            << "the closed menu is let go";
        rightRelease(window);
    }
}

// A finished sign-in or a kick-out deletes the screen while its field's menu may be open.
TEST(TextField, TheScreenMayGoWhileAFieldsMenuIsOpen) {
    QWidget window;
    auto* screen = new QWidget(&window);
    screen->setGeometry(0, 0, 400, 100);
    auto* field = new TextField({}, screen);
    field->setGeometry(10, 10, 300, 24);
    showActive(window);
    typeInto(field->editor(), "developer@localhost");
    // Turns null when the screen is deleted, whoever deletes it, so it can be checked safely
    // afterwards.
    QPointer<QWidget> screenAlive(screen);
    // Queued before the press, so it still fires if the menu opens in an event loop of its own and
    // the press does not return until that ends. The application is the context object, so the
    // timer does not depend on the screen it deletes.
    QTimer::singleShot(0, qApp, [screenAlive] {
        delete screenAlive.data();
        // Whatever menu is still open closes afterwards, as a click elsewhere would close it.
        QTimer::singleShot(0, qApp, [] {
            if (QWidget* popup = QApplication::activePopupWidget()) {
                popup->close();
            }
        });
    });
    rightPress(*field);
    EXPECT_TRUE(test_wait::until([&] { return screenAlive.isNull(); }));
    EXPECT_TRUE(test_wait::until([] { return QApplication::activePopupWidget() == nullptr; }))
        << "the menu went with its field";
    rightRelease(window);
}

TEST(InputBox, BorderIsRedWhileInErrorEvenWithFocusYellowWithFocusElseInvisible) {
    SignInBoxes boxes;
    // An invisible border may differ from the background by up to 12, while the yellow and red
    // below must match exactly.
    EXPECT_TRUE(widget_test::near(boxes.topBorder(boxes.email), kBackground, 12)) << "no visible border";
    boxes.email->field()->requestFocus();
    QCoreApplication::processEvents();
    // Checks the colour the box works out and then the pixel it paints, so a missing repaint is
    // told apart from a wrong choice.
    EXPECT_EQ(boxes.email->calculateBorderColor(), kYellow);
    EXPECT_EQ(boxes.topBorder(boxes.email), kYellow);
    // Set while the field has the focus, so red has to win over yellow. It must then outlast the
    // loss of the focus below.
    boxes.email->setError(true);
    EXPECT_EQ(boxes.topBorder(boxes.email), kRed);
    boxes.elsewhere->setFocus();
    QCoreApplication::processEvents();
    EXPECT_EQ(boxes.topBorder(boxes.email), kRed);
}

TEST(InputBox, ClearIconOnlyWithTextAndFocusAndClearingKeepsTheFocus) {
    SignInBoxes boxes;
    boxes.email->field()->requestFocus();
    EXPECT_EQ(boxes.email->icon(), nullptr);
    typeInto(boxes.email->field()->editor(), "someone@example.com");
    ASSERT_NE(boxes.email->icon(), nullptr);
    // The icon spans 320 to 335 in a box 350 wide, which leaves 15 pixels to the right edge.
    EXPECT_EQ(boxes.email->icon()->geometry(), QRect(320, boxes.email->field()->y() + 2, 15, 15));
    EXPECT_EQ(boxes.email->icon()->cursor().shape(), Qt::PointingHandCursor);

    boxes.elsewhere->setFocus();
    QCoreApplication::processEvents();
    EXPECT_EQ(boxes.email->icon(), nullptr) << "text without focus";

    // The icon exists only while the field has the focus, so the focus must return before there is
    // anything to click.
    boxes.email->field()->requestFocus();
    QCoreApplication::processEvents();
    QTest::mouseClick(boxes.email->icon(), Qt::LeftButton);
    EXPECT_EQ(boxes.email->text(), "");
    // The click on the icon must not take the focus with it, so the user can type on at once. The
    // icon goes because the text is now empty.
    EXPECT_TRUE(boxes.email->field()->hasEditorFocus());
    EXPECT_EQ(boxes.email->icon(), nullptr);
}

TEST(InputBox, AClickAnywhereInTheBoxFocusesItsField) {
    SignInBoxes boxes;
    boxes.elsewhere->setFocus();
    // The point is near the top right corner of the box, 10 pixels from its right edge.
    QTest::mouseClick(boxes.password, Qt::LeftButton, {}, QPoint(340, 5));
    EXPECT_TRUE(boxes.password->field()->hasEditorFocus());
}

TEST(PasswordInputBox, NeverRedEyeWithTextTogglesBulletsWithoutChangingTheText) {
    SignInBoxes boxes;
    EXPECT_EQ(boxes.password->icon(), nullptr);
    boxes.password->field()->requestFocus();
    typeInto(boxes.password->field()->editor(), "secret");
    boxes.elsewhere->setFocus();
    QCoreApplication::processEvents();
    ASSERT_NE(boxes.password->icon(), nullptr) << "the eye shows with text, focused or not";
    EXPECT_TRUE(widget_test::near(boxes.topBorder(boxes.password), kBackground, 12)) << "no visible border";

    // The echo mode alone decides between bullets and clear text, so the stored text must stay the
    // same through both clicks.
    auto* editor = qobject_cast<QLineEdit*>(boxes.password->field()->editor());
    EXPECT_EQ(editor->echoMode(), QLineEdit::Password);
    QTest::mouseClick(boxes.password->icon(), Qt::LeftButton);
    EXPECT_EQ(editor->echoMode(), QLineEdit::Normal);
    EXPECT_EQ(boxes.password->text(), "secret");
    QTest::mouseClick(boxes.password->icon(), Qt::LeftButton);
    EXPECT_EQ(editor->echoMode(), QLineEdit::Password);
}

TEST(PasswordInputBox, ShownInClearItStillCannotBeCopiedOrCut) {
    SignInBoxes boxes;
    boxes.password->field()->requestFocus();
    typeInto(boxes.password->field()->editor(), "secret");
    // Reveals the text first: QLineEdit refuses to copy or cut by itself while it shows bullets,
    // so only a revealed password tests the field's own protection.
    QTest::mouseClick(boxes.password->icon(), Qt::LeftButton);
    // A known value, so that any write to the clipboard can be noticed.
    QApplication::clipboard()->setText("before");
    QWidget* editor = boxes.password->field()->editor();
    editor->setFocus();
    // Selects everything first, as copy and cut would have nothing to take without a selection.
    QTest::keyClick(editor, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(editor, Qt::Key_C, Qt::ControlModifier);
    QTest::keyClick(editor, Qt::Key_X, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), "before");
    EXPECT_EQ(boxes.password->text(), "secret");
    // Dragging selected text into another window would be one more way to take it out.
    EXPECT_FALSE(qobject_cast<QLineEdit*>(editor)->dragEnabled());
}

// What a user can do to take text out of a box; on X11 selecting with the mouse or the keyboard
// also offers the selection to every other program (the primary selection).
struct TakeOut {
    const char* name;
    // Runs on the editor of a focused password box that holds "secret" and shows it in clear.
    std::function<void(QWidget* editor)> act;
};

const std::vector<TakeOut>& takeOuts() {
    static const std::vector<TakeOut> actions{
        {"mouse drag",
         [](QWidget* editor) {
             const int y = editor->height() / 2;
             // Drags along the middle of the line from one end of the editor to the other, which
             // selects the whole short text.
             QTest::mousePress(editor, Qt::LeftButton, {}, QPoint(1, y));
             QTest::mouseMove(editor, QPoint(editor->width() - 2, y));
             QTest::mouseRelease(editor, Qt::LeftButton, {}, QPoint(editor->width() - 2, y));
         }},
        {"double click",
         [](QWidget* editor) {
             // A double click selects the word under it, and "secret" is a single word.
             QTest::mouseDClick(editor, Qt::LeftButton, {}, QPoint(10, 8));
         }},
        {"select all",
         [](QWidget* editor) {
             QTest::keyClick(editor, Qt::Key_A, Qt::ControlModifier);
         }},
        {"menu's select all",
         [](QWidget* editor) {
             auto* field = qobject_cast<TextField*>(editor->parentWidget());
             rightPress(*field);
             QMenu* menu = field->menu();
             // A failed ASSERT leaves only this lambda, so the caller goes on with its clipboard
             // checks and the test is still marked as failed.
             ASSERT_NE(menu, nullptr);
             QTest::mouseClick(menu, Qt::LeftButton, {},
                               menu->actionGeometry(menu->actions().back()).center());
             rightRelease(*field->window());
         }},
        {"shift home",
         [](QWidget* editor) {
             // Typing leaves the cursor at the end, so this selects back over the whole text.
             QTest::keyClick(editor, Qt::Key_Home, Qt::ShiftModifier);
         }},
        {"copy",
         [](QWidget* editor) {
             QTest::keyClick(editor, Qt::Key_A, Qt::ControlModifier);
             QTest::keyClick(editor, Qt::Key_C, Qt::ControlModifier);
             // Ctrl+Insert is the second key for copy, as Shift+Delete is for cut in the next
             // entry.
             QTest::keyClick(editor, Qt::Key_Insert, Qt::ControlModifier);
         }},
        {"cut",
         [](QWidget* editor) {
             QTest::keyClick(editor, Qt::Key_A, Qt::ControlModifier);
             QTest::keyClick(editor, Qt::Key_X, Qt::ControlModifier);
             QTest::keyClick(editor, Qt::Key_Delete, Qt::ShiftModifier);
         }},
        {"delete to the end of the line",
         [](QWidget* editor) {
             // Moves to the start first, so that the whole text is deleted. Where Ctrl+K is bound
             // to this, QLineEdit also copies what it deletes.
             QTest::keyClick(editor, Qt::Key_Home);
             QTest::keyClick(editor, Qt::Key_K, Qt::ControlModifier);
         }},
    };
    return actions;
}

// Tries each action on a new pair of boxes, so that no selection, deletion or echo mode carries
// over to the next. It works on any platform and checks the primary selection only where there is
// one.
void expectNoPasswordTakenOut() {
    QClipboard* clipboard = QApplication::clipboard();
    for (const TakeOut& takeOut : takeOuts()) {
        SignInBoxes boxes;
        clipboard->setText("before", QClipboard::Clipboard);
        if (clipboard->supportsSelection()) {
            clipboard->setText("before", QClipboard::Selection);
        }
        boxes.password->field()->requestFocus();
        typeInto(boxes.password->field()->editor(), "secret");
        QTest::mouseClick(boxes.password->icon(), Qt::LeftButton);
        // If the text were still hidden, QLineEdit itself would block the copying and the checks
        // below would prove nothing.
        ASSERT_FALSE(boxes.password->isObscured());
        // The click on the eye may have moved the focus, and the key actions need it in the
        // editor.
        boxes.password->field()->requestFocus();
        takeOut.act(boxes.password->field()->editor());
        QCoreApplication::processEvents();
        EXPECT_EQ(clipboard->text(QClipboard::Clipboard), "before") << takeOut.name;
        if (clipboard->supportsSelection()) {
            EXPECT_EQ(clipboard->text(QClipboard::Selection), "before") << takeOut.name;
        }
    }
}

TEST(PasswordInputBox, ShownInClearItsTextReachesNoClipboardWhateverTheUserDoes) {
    expectNoPasswordTakenOut();
}

// The offscreen platform has no primary selection; a private X server has one.
TEST(PasswordInputBox, ShownInClearItsTextReachesNoPrimarySelection) {
    test_env::inOwnX11Process([] {
        // Without a primary selection the shared check would skip that half and pass, so this
        // stops the test instead.
        ASSERT_TRUE(QApplication::clipboard()->supportsSelection())
            << QGuiApplication::platformName().toStdString();
        expectNoPasswordTakenOut();
    });
}

TEST(CheckBox, AnyButtonTogglesThenCallsBackAndItDoesNotFollowItsOwner) {
    int changes = 0;
    CheckBox box(QSize(20, 20), false, "Remember me", [&changes] { ++changes; });
    box.resize(150, 20);
    box.show();
    EXPECT_FALSE(box.isChecked());
    EXPECT_FALSE(box.findChild<QWidget*>("checked")->isVisible());
    // A press alone toggles the box, with no release needed, and the right button counts too.
    QTest::mousePress(&box, Qt::RightButton, {}, QPoint(5, 5));
    EXPECT_TRUE(box.isChecked());
    EXPECT_TRUE(box.findChild<QWidget*>("checked")->isVisible());
    // With the check box 20 pixels wide, x = 60 lies beyond it, so a press beside the square must
    // toggle as well.
    QTest::mousePress(&box, Qt::LeftButton, {}, QPoint(60, 5));
    EXPECT_FALSE(box.isChecked());
    EXPECT_EQ(changes, 2);
    EXPECT_EQ(box.findChild<QLabel*>("label")->text(), "Remember me");
    EXPECT_EQ(box.cursor().shape(), Qt::PointingHandCursor);
}

TEST(MouseEventListener, PrimaryClickCallsBackSecondaryClickDoesNothing) {
    int taps = 0;
    MouseEventListener listener(new QLabel("Forgot password?"), [&taps] { ++taps; });
    listener.resize(120, 20);
    listener.show();
    // The right click comes first and must leave the count at 0, so the single call counted at the
    // end can only come from the left click.
    QTest::mouseClick(&listener, Qt::RightButton);
    EXPECT_EQ(taps, 0);
    QTest::mouseClick(&listener, Qt::LeftButton);
    EXPECT_EQ(taps, 1);
}

} // namespace
