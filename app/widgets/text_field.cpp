/*
 * Puts one interface over two Qt editors, a QLineEdit when maxLine is 1 and a QPlainTextEdit
 * otherwise, with a hint label beneath. What the user types reaches onEdited by the editor's
 * textChanged signal, passes the formatters together with accepted_, the last text taken over, and
 * goes out as the field's textChanged only if the result differs from it. setText takes another
 * path: it writes accepted_ and the editor itself while the editor's signals are blocked. An event
 * filter on the editor reports focus, swallows the copy and cut keys of a secret and opens the
 * field's menu.
 */
#include "app/widgets/text_field.h"

#include "app/styles/colors.h"
#include "app/widgets/elided_text.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>

namespace {

// Base and Window are transparent because the hint lies beneath the editor: an opaque background
// would cover it.
QPalette editorPalette(const QPalette& base, QRgb textColor) {
    QPalette palette = base;
    palette.setColor(QPalette::Base, Qt::transparent);
    palette.setColor(QPalette::Window, Qt::transparent);
    palette.setColor(QPalette::Text, QColor::fromRgba(textColor));
    palette.setColor(QPalette::Highlight, QColor::fromRgba(colors::kSelection));
    palette.setColor(QPalette::HighlightedText, QColor(colors::kWhite));
    return palette;
}

bool isCopyOrCut(const QKeyEvent& key) {
    return key.matches(QKeySequence::Copy) || key.matches(QKeySequence::Cut);
}

// The line of a secret. A line edit copies a selection (to the clipboard, and on X11 to the
// primary selection as keys or the mouse select) only while its text shows in clear, so while the
// secret is shown it handles keys and mouse releases as the password box it is: shown or not, it
// behaves alike (a word is the whole text, as for bullets) and gives nothing out.
class SecretLine : public QLineEdit {
public:
    using QLineEdit::QLineEdit;

protected:
    void keyPressEvent(QKeyEvent* event) override {
        asPassword([&] { QLineEdit::keyPressEvent(event); });
    }

    void mouseReleaseEvent(QMouseEvent* event) override {
        asPassword([&] { QLineEdit::mouseReleaseEvent(event); });
    }

private:
    // Switches a shown secret to Password just while the handler runs, then back to Normal. In any
    // other mode the handler runs directly, since restoring Normal afterwards would reveal a
    // hidden secret.
    template <typename Handler>
    void asPassword(Handler handler) {
        if (echoMode() != QLineEdit::Normal) {
            handler();
            return;
        }
        setEchoMode(QLineEdit::Password);
        handler();
        setEchoMode(QLineEdit::Normal);
    }
};

} // namespace

TextField::TextField(Options options, QWidget* parent) : QWidget(parent), options_(std::move(options)) {
    setObjectName(QStringLiteral("TextField"));
    hint_ = new QLabel(options_.hintText, this);
    hint_->setObjectName(QStringLiteral("hint"));
    hint_->setFont(options_.hintFont);
    hint_->setAttribute(Qt::WA_TransparentForMouseEvents);
    QPalette hintPalette = hint_->palette();
    hintPalette.setColor(QPalette::WindowText, QColor::fromRgba(options_.hintColor));
    hint_->setPalette(hintPalette);
    hint_->setAlignment(options_.maxLine == 1 ? Qt::AlignLeft | Qt::AlignVCenter
                                              : Qt::AlignLeft | Qt::AlignTop);

    if (options_.maxLine == 1) {
        auto* line = options_.secret ? new SecretLine(this) : new QLineEdit(this);
        line->setFrame(false);
        line->setTextMargins(0, 0, 0, 0);
        line->setDragEnabled(false);
        connect(line, &QLineEdit::textChanged, this, &TextField::onEdited);
        editor_ = line;
    } else {
        auto* block = new QPlainTextEdit(this);
        block->setFrameShape(QFrame::NoFrame);
        block->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        block->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        block->viewport()->setAutoFillBackground(false);
        // Without the document's own margin the text starts in the top left corner, where the hint
        // starts too, and heightForLines needs no allowance for it.
        block->document()->setDocumentMargin(0);
        // Tab moves the focus on, as it does in a line edit, instead of typing a tab into the
        // text.
        block->setTabChangesFocus(true);
        connect(block, &QPlainTextEdit::textChanged, this, &TextField::onEdited);
        editor_ = block;
    }
    editor_->setObjectName(QStringLiteral("editor"));
    editor_->setFont(options_.textFont);
    editor_->setPalette(editorPalette(editor_->palette(), options_.textColor));
    editor_->setAutoFillBackground(false);
    editor_->setAttribute(Qt::WA_TranslucentBackground);
    editor_->installEventFilter(this);
    // Focus given to the field itself lands on the editor, so owners need not reach for the inner
    // widget.
    setFocusProxy(editor_);
    // Both setters look at the type of editor_, so they can run only once it is made.
    setObscure(options_.obscure);
    setReadOnly(options_.readOnly);
    hint_->lower();
}

// The constructor makes one of two editor types, so when the cast to a line edit fails the editor
// is a QPlainTextEdit and the static cast holds. The other methods rely on the same rule.
QString TextField::text() const {
    if (auto* line = qobject_cast<QLineEdit*>(editor_)) {
        return line->text();
    }
    return static_cast<QPlainTextEdit*>(editor_)->toPlainText();
}

// Setting the text already shown does nothing: no signal goes out and the caret stays where it is.
void TextField::setText(const QString& text) {
    if (text == this->text()) {
        return;
    }
    // The formatters get accepted_ as the text before the next edit, so it has to follow the
    // owner's text as well.
    accepted_ = text;
    {
        // While blocked, the editor can't call onEdited, which would run the formatters. The hint
        // and the field's own signal are therefore handled by hand below.
        const QSignalBlocker blocker(editor_);
        if (auto* line = qobject_cast<QLineEdit*>(editor_)) {
            line->setText(text);
        } else {
            static_cast<QPlainTextEdit*>(editor_)->setPlainText(text);
        }
    }
    hint_->setVisible(text.isEmpty());
    emit textChanged(text);
}

// For a block only the flag is recorded, as QPlainTextEdit has no echo mode.
void TextField::setObscure(bool obscure) {
    options_.obscure = obscure;
    if (auto* line = qobject_cast<QLineEdit*>(editor_)) {
        line->setEchoMode(obscure ? QLineEdit::Password : QLineEdit::Normal);
    }
}

void TextField::setReadOnly(bool readOnly) {
    options_.readOnly = readOnly;
    if (auto* line = qobject_cast<QLineEdit*>(editor_)) {
        line->setReadOnly(readOnly);
    } else {
        static_cast<QPlainTextEdit*>(editor_)->setReadOnly(readOnly);
    }
}

// Asks for the label's own hidden state, not isVisible, which would also be false whenever a
// parent is hidden.
bool TextField::isHintShown() const { return !hint_->isHidden(); }

bool TextField::hasEditorFocus() const { return editor_->hasFocus(); }

void TextField::requestFocus() { editor_->setFocus(Qt::OtherFocusReason); }

// The hint needs room for one line even if its font is the larger. With line spacings of 20 for
// the text and 24 for the hint, a block of two lines gets max(40, 24) = 40, and a single line edit
// max(20, 24) + 2 = 26.
int TextField::heightForLines(int lines) const {
    const int textLine = QFontMetrics(options_.textFont).lineSpacing();
    const int hintLine = QFontMetrics(options_.hintFont).lineSpacing();
    return std::max(textLine * lines, hintLine) + (options_.maxLine == 1 ? 2 : 0);
}

namespace {

// The lines of one paragraph at the width, counted no further than `limit`. A long paragraph is
// laid out from a prefix, doubled until it fills the lines or is the whole: a prefix never takes
// more lines than the whole paragraph.
int paragraphLines(const QString& paragraph, const QFont& font, const QTextOption& option, int width,
                   int limit) {
    // A paragraph of 10000 units is laid out from 4096 first; if that fills the limit the rest is
    // never touched, else 8192 are tried and then the whole. Both exits are needed: a short
    // paragraph may never reach the limit.
    for (qsizetype length = 4096;; length *= 2) {
        const QString part = elided_text::prefixOf(paragraph, length);
        QTextLayout layout(part, font);
        layout.setTextOption(option);
        layout.beginLayout();
        int lines = 0;
        // The first line is valid even for an empty paragraph, so a blank line counts as one.
        for (QTextLine line = layout.createLine(); line.isValid() && lines < limit;
             line = layout.createLine()) {
            line.setLineWidth(width);
            ++lines;
        }
        layout.endLayout();
        if (lines >= limit || part.size() == paragraph.size()) {
            return lines;
        }
    }
}

} // namespace

// Adds up the wrapped lines paragraph by paragraph, handing each one only the lines still left of
// the limit, and stops as soon as the limit is reached. A single line edit never wraps and answers
// 1.
int TextField::linesAtWidth(int width, int limit) const {
    auto* block = qobject_cast<QPlainTextEdit*>(editor_);
    if (block == nullptr) {
        return 1;
    }
    QTextOption option;
    option.setWrapMode(block->wordWrapMode());
    const QString all = text();
    int lines = 0;
    for (qsizetype start = 0; lines < limit;) {
        qsizetype end = all.indexOf(QLatin1Char('\n'), start);
        if (end < 0) {
            end = all.size();
        }
        lines += paragraphLines(all.mid(start, end - start), options_.textFont, option, width, limit - lines);
        // Only the last paragraph ends at the size. A newline in last place has a smaller index,
        // so the loop goes round again for the empty paragraph after it: "a\n" gives 2 lines.
        if (end == all.size()) {
            break;
        }
        start = end + 1;
    }
    // Only a limit of zero or less leaves the count at 0 here.
    return std::max(lines, 1);
}

// One of line and block is null, and the actions pick the other when triggered. Whether they are
// enabled is settled at this call, so the list is meant for one showing of the menu. A pasted text
// arrives in onEdited like a typed one and passes the formatters.
QList<QAction*> TextField::menuActions(QObject* owner) {
    auto* line = qobject_cast<QLineEdit*>(editor_);
    auto* block = qobject_cast<QPlainTextEdit*>(editor_);
    const bool hasSelection = line ? line->hasSelectedText() : block->textCursor().hasSelection();
    QList<QAction*> actions;
    if (!options_.secret) {
        auto* cut = new QAction(tr("Cut"), owner);
        cut->setObjectName(QStringLiteral("cut"));
        cut->setEnabled(hasSelection && !options_.readOnly);
        connect(cut, &QAction::triggered, editor_, [line, block] { line ? line->cut() : block->cut(); });
        actions.append(cut);
    }
    auto* paste = new QAction(tr("Paste"), owner);
    paste->setObjectName(QStringLiteral("paste"));
    paste->setEnabled(!options_.readOnly);
    connect(paste, &QAction::triggered, editor_, [line, block] { line ? line->paste() : block->paste(); });
    actions.append(paste);
    auto* selectAll = new QAction(tr("Select All"), owner);
    selectAll->setObjectName(QStringLiteral("selectAll"));
    connect(selectAll, &QAction::triggered, editor_,
            [line, block] { line ? line->selectAll() : block->selectAll(); });
    actions.append(selectAll);
    return actions;
}

bool TextField::eventFilter(QObject* watched, QEvent* event) {
    if (watched != editor_) {
        return QWidget::eventFilter(watched, event);
    }
    switch (event->type()) {
    case QEvent::FocusIn: emit focusChanged(true); break;
    case QEvent::FocusOut: emit focusChanged(false); break;
    case QEvent::ShortcutOverride:
    case QEvent::KeyPress:
        // ShortcutOverride is taken too: accepting it keeps a shortcut elsewhere in the window
        // from claiming the keys, and Qt then sends the KeyPress, which is swallowed in turn.
        if (options_.secret && isCopyOrCut(*static_cast<QKeyEvent*>(event))) {
            event->accept();
            return true;
        }
        break;
    case QEvent::ContextMenu: {
        // No nested event loop: the screen holding the field may go away while the menu is open
        // (a finished sign-in, a kick-out). The menu and its actions are the field's and go with it.
        delete menu_;
        menu_ = new QMenu(this);
        menu_->setObjectName(QStringLiteral("menu"));
        menu_->addActions(menuActions(menu_));
        // The menu is still at work when it announces that it hides, so its deletion waits for the
        // event loop. menu_ is a QPointer and turns null by itself.
        connect(menu_, &QMenu::aboutToHide, menu_, &QObject::deleteLater);
        menu_->popup(static_cast<QContextMenuEvent*>(event)->globalPos());
        // Passed on, the event would make the editor open its own standard menu as well.
        return true;
    }
    default: break;
    }
    return QWidget::eventFilter(watched, event);
}

void TextField::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeChildren();
}

void TextField::placeChildren() {
    editor_->setGeometry(rect());
    // On a single line the hint fills the field and is centred by its alignment; over a block it
    // takes just its own height, at the top where the first line of text goes.
    hint_->setGeometry(options_.maxLine == 1 ? rect() : QRect(0, 0, width(), hint_->sizeHint().height()));
}

// An edit the formatters change is put back in the editor at once; the caret stays where the
// edit left it, moved back by what was taken away.
void TextField::onEdited() {
    // Example with a limit of 4 and "abcd" accepted: typing x after the b gives "abxcd" with the
    // caret at 3. The formatter answers "abcd", one unit shorter, so the caret goes to 3 - 1 = 2,
    // behind the b again.
    const QString edited = text();
    const QString kept = text_limit::apply(options_.inputFormatters, accepted_, edited);
    if (kept != edited) {
        // Putting the text back would otherwise emit textChanged and enter onEdited a second time.
        const QSignalBlocker blocker(editor_);
        if (auto* line = qobject_cast<QLineEdit*>(editor_)) {
            const int caret = line->cursorPosition() - static_cast<int>(edited.size() - kept.size());
            line->setText(kept);
            // A formatter may take away more than lies before the caret, or answer a longer text,
            // so the position is held within the kept text.
            line->setCursorPosition(std::clamp(caret, 0, static_cast<int>(kept.size())));
        } else {
            auto* block = static_cast<QPlainTextEdit*>(editor_);
            const int caret = block->textCursor().position() - static_cast<int>(edited.size() - kept.size());
            block->setPlainText(kept);
            QTextCursor cursor = block->textCursor();
            cursor.setPosition(std::clamp(caret, 0, static_cast<int>(kept.size())));
            block->setTextCursor(cursor);
        }
    }
    hint_->setVisible(kept.isEmpty());
    // A refused edit ends here: the text is what listeners already know, so they hear nothing.
    if (kept == accepted_) {
        return;
    }
    accepted_ = kept;
    emit textChanged(kept);
}
