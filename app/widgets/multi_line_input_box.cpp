/*
 * Implements text boxes with a length counter and a clear icon, for one line or several.
 * placeTextArea works out where the text goes from the box size and the number of lines; refresh
 * then places the counter and the icon relative to that area. Text and width changes run both in
 * that order, while a focus change needs only refresh. The derived classes supply the layout, the
 * field options and the border colour.
 */
#include "app/widgets/multi_line_input_box.h"

#include "app/styles/colored_icons.h"
#include "app/styles/colors.h"
#include "app/styles/fonts.h"
#include "app/widgets/colored_icon.h"
#include "app/widgets/framed_box.h"
#include "app/widgets/mouse_event_listener.h"

#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <cmath>

namespace {
constexpr int kSideInset = 16;
constexpr qreal kCounterRight = 12.5;
constexpr int kCounterGap = 10;
constexpr int kIconSize = 15;
constexpr int kIconGap = 8;

TextField::Options fieldOptions(const QString& hintText, TextFormatters formatters, int maxLines) {
    TextField::Options options;
    options.hintText = hintText;
    options.hintFont = rubikFont(16);
    options.hintColor = colors::kTextHint;
    options.textFont = rubikFont(16);
    options.textColor = colors::kTextPrimary;
    options.inputFormatters = std::move(formatters);
    options.maxLine = maxLines;
    return options;
}

} // namespace

CountedInputBox::CountedInputBox(const Layout& layout, TextField::Options options, const QString& initialText,
                                 int maxLength, QWidget* parent)
    : QWidget(parent), layout_(layout), maxLength_(maxLength),
      field_(new TextField(std::move(options), this)) {
    setFixedSize(layout.size);
    setCursor(Qt::IBeamCursor);
    // The text goes in before the area is placed, because the number of lines it takes decides the
    // height. The signals are connected further down, when the counter and the icon that refresh
    // uses exist.
    field_->setText(initialText);
    placeTextArea();

    counter_ = new QLabel(this);
    counter_->setObjectName(QStringLiteral("counter"));
    counter_->setFont(rubikFont(16));
    counter_->setAttribute(Qt::WA_TransparentForMouseEvents);

    clear_ = new MouseEventListener(
        new ColoredIcon(kIconSize, 1.5, ColoredIcons::clear()),
        [this] {
            field_->clear();
            field_->requestFocus();
        },
        this);
    clear_->setObjectName(QStringLiteral("clear"));
    clear_->setCursor(Qt::PointingHandCursor);

    connect(field_, &TextField::focusChanged, this, [this] { refresh(); });
    connect(field_, &TextField::textChanged, this, [this](const QString& text) {
        hasText_ = !text.isEmpty();
        // Must come before refresh, which reads textArea_: a new line of text can move the area.
        placeTextArea();
        refresh();
    });
    // Unlike a call to calculateBorderColor, this works from the base constructor: update only
    // schedules a paint, and the colour is asked for when that paint comes.
    refresh();
}

void CountedInputBox::setBoxWidth(int width) {
    // The new width is stored in layout_ too, since placeTextArea measures from there. A narrower
    // box can wrap the text into more lines.
    layout_.size.setWidth(width);
    setFixedSize(layout_.size);
    placeTextArea();
    refresh();
}

// The text area is the field's own height, centred in the box: one line, or the top inset and as
// many whole lines as the text takes, up to its maximum and to what the box holds.
void CountedInputBox::placeTextArea() {
    const QSize size = layout_.size;
    int height = field_->heightForLines(1);
    if (layout_.maxLines > 1) {
        const int fieldWidth = size.width() - 2 * kSideInset;
        const int lineHeight = field_->heightForLines(1);
        const int fitting = std::max((size.height() - layout_.topInset) / lineHeight, 1);
        // The smaller of the two limits holds: a maximum of 6 lines in a box with room for 4 gives
        // at most 4.
        const int lines = field_->linesAtWidth(fieldWidth, std::min(layout_.maxLines, fitting));
        height = layout_.topInset + field_->heightForLines(lines);
    }
    // The area spans the full width and is centred vertically. With an inset of 10 and two lines
    // of 20 the height is 50, so in a box 100 high it starts at 25.
    const QRect area(0, (size.height() - height) / 2, size.width(), height);
    // Most keystrokes leave the number of lines as it was, and the field is then not laid out
    // again.
    if (area == textArea_) {
        return;
    }
    textArea_ = area;
    // The insets are taken off here, so the field starts below the top inset: at 35 in an area
    // starting at 25 with an inset of 10.
    field_->setGeometry(textArea_.adjusted(kSideInset, layout_.topInset, -kSideInset, 0));
}

QWidget* CountedInputBox::clearIcon() const { return clear_->isHidden() ? nullptr : clear_; }

void CountedInputBox::refresh() {
    const text_limit::Counter counter = text_limit::counterFor(field_->text(), maxLength_);
    counter_->setText(counter.text);
    QPalette palette = counter_->palette();
    palette.setColor(QPalette::WindowText, QColor::fromRgba(counter.color));
    counter_->setPalette(palette);
    // The counter is aligned by its right edge, so it needs its new width before it is moved.
    counter_->adjustSize();
    // Halves round away from zero: a width of 350 gives 337.5 and so 338.
    const int right = static_cast<int>(std::lround(width() - kCounterRight));
    if (layout_.maxLines > 1) {
        // Below the text, at the box's foot; the clear icon keeps to the right inset, beside
        // the first line rather than on it.
        counter_->move(right - counter_->width(), height() - kCounterGap - counter_->height());
        clear_->setGeometry(width() - kSideInset, textArea_.top() + 2, kIconSize, kIconSize);
    } else {
        counter_->move(right - counter_->width(), textArea_.top());
        // Placed from the counter's new position, so the icon shifts left as the counter grows.
        // With the right edge at 338 and a counter 20 wide, the counter starts at 318 and the icon
        // at 318 - 8 - 15 = 295.
        clear_->setGeometry(counter_->x() - kIconGap - kIconSize, textArea_.top() + 2, kIconSize, kIconSize);
    }
    clear_->setVisible(hasText_ && field_->hasEditorFocus());
    update();
}

void CountedInputBox::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    framed_box::paint(painter, rect(), layout_.radius, colors::kInputFill, calculateBorderColor());
}

void CountedInputBox::mousePressEvent(QMouseEvent* event) {
    // Reached by clicks beside the field, such as on the insets or on the counter, which lets the
    // mouse through.
    field_->requestFocus();
    event->accept();
}

// The box is 48 high with a maximum of one line, so the counter shares the line with the text and
// the clear icon stands to its left.
SingleLineInputBox::SingleLineInputBox(const QString& initialText, TextFormatters inputFormatters,
                                       int maxLength, int width, bool checkError, QWidget* parent)
    : CountedInputBox({QSize(width, 48), 30, 0, 1}, fieldOptions({}, std::move(inputFormatters), 1),
                      initialText, maxLength, parent),
      checkError_(checkError) {
    setObjectName(QStringLiteral("SingleLineInputBox"));
}

void SingleLineInputBox::setCheckError(bool checkError) {
    checkError_ = checkError;
    // The flag affects only the border colour, so a repaint is enough and nothing is placed again.
    update();
}

QRgb SingleLineInputBox::calculateBorderColor() const {
    // The error colour takes precedence over the focus colour.
    if (checkError_) {
        return colors::kError;
    }
    return field()->hasEditorFocus() ? colors::kBrandYellow : colors::kInvisible;
}

// maxLines goes both to the layout, which sizes the text area, and to the field's own options. A
// value of 1 would put the counter beside the text as in the single-line box.
MultiLineInputBox::MultiLineInputBox(const QString& initialText, int height, int maxLength, int maxLines,
                                     int width, const QString& hintText, TextFormatters inputFormatters,
                                     QWidget* parent)
    : CountedInputBox({QSize(width, height), 20, 10, maxLines},
                      fieldOptions(hintText, std::move(inputFormatters), maxLines), initialText, maxLength,
                      parent) {
    setObjectName(QStringLiteral("MultiLineInputBox"));
}

QRgb MultiLineInputBox::calculateBorderColor() const {
    return field()->hasEditorFocus() ? colors::kBrandYellow : colors::kInvisible;
}
