#include "app/widgets/multi_line_input_box.h"

#include "app/styles/colored_icons.h"
#include "app/styles/fonts.h"
#include "app/widgets/colored_icon.h"
#include "app/widgets/framed_box.h"
#include "app/widgets/mouse_event_listener.h"

#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <cmath>

namespace {

constexpr QRgb kFill = 0x0AFFFFFF;
constexpr QRgb kErrorBorder = 0xFFFF5660;
constexpr QRgb kFocusBorder = 0xFFFFC200;
constexpr QRgb kNoBorder = 0x00FFFFFF;
constexpr int kSideInset = 16;
constexpr qreal kCounterRight = 12.5;
constexpr int kCounterGap = 10;
constexpr int kIconSize = 15;
constexpr int kIconGap = 8;

TextField::Options fieldOptions(const QString& hintText, TextFormatters formatters, int maxLines) {
    TextField::Options options;
    options.hintText = hintText;
    options.hintFont = styles::rubik(16);
    options.hintColor = 0x61FFFFFF;
    options.textFont = styles::rubik(16);
    options.textColor = 0xDEFFFFFF;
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
    const QSize size = layout.size;
    if (layout.counterAtBottom) {
        textArea_ = QRect(0, layout.topInset, size.width(), size.height() - 2 * layout.topInset);
    } else {
        const int lineHeight = field_->heightForLines(1);
        textArea_ = QRect(0, (size.height() - lineHeight) / 2, size.width(), lineHeight);
    }
    field_->setGeometry(textArea_.adjusted(kSideInset, 0, -kSideInset, 0));
    field_->setText(initialText);

    counter_ = new QLabel(this);
    counter_->setObjectName(QStringLiteral("counter"));
    counter_->setFont(styles::rubik(16));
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
        refresh();
    });
    refresh();
}

void CountedInputBox::setBoxWidth(int width) {
    layout_.size.setWidth(width);
    setFixedSize(layout_.size);
    textArea_.setWidth(width);
    field_->setGeometry(textArea_.adjusted(kSideInset, 0, -kSideInset, 0));
    refresh();
}

QWidget* CountedInputBox::clearIcon() const { return clear_->isHidden() ? nullptr : clear_; }

void CountedInputBox::refresh() {
    const text_limit::Counter counter = text_limit::counterFor(field_->text(), maxLength_);
    counter_->setText(counter.text);
    QPalette palette = counter_->palette();
    palette.setColor(QPalette::WindowText, QColor::fromRgba(counter.color));
    counter_->setPalette(palette);
    counter_->adjustSize();
    const int right = static_cast<int>(std::lround(width() - kCounterRight));
    const int counterTop =
        layout_.counterAtBottom ? textArea_.bottom() + 1 - kCounterGap - counter_->height() : textArea_.top();
    counter_->move(right - counter_->width(), counterTop);
    clear_->setGeometry(counter_->x() - kIconGap - kIconSize, textArea_.top() + 2, kIconSize, kIconSize);
    clear_->setVisible(hasText_ && field_->hasEditorFocus());
    update();
}

void CountedInputBox::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    framed_box::paint(painter, rect(), layout_.radius, kFill, calculateBorderColor());
}

void CountedInputBox::mousePressEvent(QMouseEvent* event) {
    field_->requestFocus();
    event->accept();
}

SingleLineInputBox::SingleLineInputBox(const QString& initialText, TextFormatters inputFormatters,
                                       int maxLength, int width, bool checkError, QWidget* parent)
    : CountedInputBox({QSize(width, 48), 30, 0, false}, fieldOptions({}, std::move(inputFormatters), 1),
                      initialText, maxLength, parent),
      checkError_(checkError) {
    setObjectName(QStringLiteral("SingleLineInputBox"));
}

void SingleLineInputBox::setCheckError(bool checkError) {
    checkError_ = checkError;
    update();
}

QRgb SingleLineInputBox::calculateBorderColor() const {
    if (checkError_) {
        return kErrorBorder;
    }
    return field()->hasEditorFocus() ? kFocusBorder : kNoBorder;
}

MultiLineInputBox::MultiLineInputBox(const QString& initialText, int height, int maxLength, int maxLines,
                                     int width, const QString& hintText, TextFormatters inputFormatters,
                                     QWidget* parent)
    : CountedInputBox({QSize(width, height), 20, 10, true},
                      fieldOptions(hintText, std::move(inputFormatters), maxLines), initialText, maxLength,
                      parent) {
    setObjectName(QStringLiteral("MultiLineInputBox"));
}

QRgb MultiLineInputBox::calculateBorderColor() const {
    return field()->hasEditorFocus() ? kFocusBorder : kNoBorder;
}
