/*
 * Builds the sign-in input boxes around a TextField. The base class places the field, paints the
 * frame and handles clicks; the derived classes create the icon and decide the border colour and
 * when the icon shows. Focus and text changes of the field end in refresh, which updates the icon
 * and schedules a repaint that asks for the border colour again.
 */
#include "app/widgets/input_box.h"

#include "app/styles/colored_icons.h"
#include "app/styles/colors.h"
#include "app/styles/fonts.h"
#include "app/widgets/colored_icon.h"
#include "app/widgets/framed_box.h"
#include "app/widgets/mouse_event_listener.h"

#include <QMouseEvent>
#include <QPainter>

namespace {
constexpr qreal kRadius = 30;
constexpr int kLeftInset = 16;
constexpr int kRightInset = 30;
constexpr int kIconLeft = 320;
constexpr int kIconSize = 15;

TextField::Options fieldOptions(const QString& hintText, bool readOnly, int textSize, QRgb textColor) {
    TextField::Options options;
    options.hintText = hintText;
    options.hintFont = rubikFont(16);
    options.hintColor = colors::kTextHint;
    options.textFont = rubikFont(textSize);
    options.textColor = textColor;
    options.readOnly = readOnly;
    return options;
}

} // namespace

// The constructor does not call refresh: the icon and the overrides belong to the derived classes,
// so each of their constructors calls it once its icon exists.
SignInBox::SignInBox(QSize size, TextField::Options options, QWidget* parent)
    : QWidget(parent), field_(new TextField(std::move(options), this)) {
    setFixedSize(size);
    setCursor(Qt::IBeamCursor);
    const int fieldHeight = field_->heightForLines(1);
    // The field is one line high and centred vertically. The right inset is wider than the left to
    // leave room for the icon.
    field_->setGeometry(kLeftInset, (size.height() - fieldHeight) / 2,
                        size.width() - kLeftInset - kRightInset, fieldHeight);
    connect(field_, &TextField::focusChanged, this, [this] { refresh(); });
    connect(field_, &TextField::textChanged, this, [this](const QString& text) {
        // Set before refresh, because showsIcon reads it, and before the signal, so listeners find
        // the box already up to date.
        hasText_ = !text.isEmpty();
        refresh();
        emit textChanged(text);
    });
}

// isHidden reports the widget's own hidden state, so the icon is returned even while the window
// around the box is not on screen yet.
QWidget* SignInBox::icon() const { return iconButton_ && !iconButton_->isHidden() ? iconButton_ : nullptr; }

void SignInBox::refresh() {
    if (iconButton_) {
        iconButton_->setVisible(showsIcon());
        refreshIcon();
    }
    QWidget::update();
}

void SignInBox::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    framed_box::paint(painter, rect(), kRadius, colors::kControlFill, calculateBorderColor());
}

void SignInBox::mousePressEvent(QMouseEvent* event) {
    field_->requestFocus();
    event->accept();
}

InputBox::InputBox(QSize size, const QString& hintText, bool readOnly, bool error, QWidget* parent)
    : SignInBox(size, fieldOptions(hintText, readOnly, 16, colors::kTextPrimary), parent), error_(error) {
    setObjectName(QStringLiteral("InputBox"));
    // Created without a parent; adding it to the listener's layout hands it over to the listener.
    iconPicture_ = new ColoredIcon(kIconSize, 1.5, ColoredIcons::clear());
    iconButton_ = new MouseEventListener(
        iconPicture_,
        [this] {
            field()->clear();
            // A click on the icon is taken by the listener and does not reach the box's own press
            // handler, so the focus is requested here.
            field()->requestFocus();
        },
        this);
    iconButton_->setObjectName(QStringLiteral("clear"));
    iconButton_->setCursor(Qt::PointingHandCursor);
    // The left edge is fixed and does not follow the box width. In a box 350 wide the field ends
    // at 350 - 30 = 320, just where the icon begins.
    iconButton_->setGeometry(kIconLeft, field()->y() + 2, kIconSize, kIconSize);
    refresh();
}

void InputBox::setError(bool error) {
    error_ = error;
    refresh();
}

QRgb InputBox::calculateBorderColor() const {
    // An error wins over focus: the border stays in the error colour while the user types, until
    // setError(false).
    if (error_) {
        return colors::kError;
    }
    return field()->hasEditorFocus() ? colors::kBrandYellow : colors::kInvisible;
}

bool InputBox::showsIcon() const { return hasText() && field()->hasEditorFocus(); }

PasswordInputBox::PasswordInputBox(QSize size, const QString& hintText, bool readOnly, QWidget* parent)
    : SignInBox(
          size,
          [&] {
              // The options must be complete before the base constructor creates the field, hence
              // a lambda called on the spot.
              TextField::Options options = fieldOptions(hintText, readOnly, 15, colors::kTextBright);
              options.obscure = true;
              options.secret = true;
              return options;
          }(),
          parent) {
    setObjectName(QStringLiteral("PasswordInputBox"));
    iconPicture_ = new ColoredIcon(kIconSize, 1.5, ColoredIcons::hide());
    iconButton_ = new MouseEventListener(
        iconPicture_,
        [this] {
            field()->setObscure(!field()->isObscured());
            // The icon is chosen from the field's obscured state, so the refresh comes after the
            // switch.
            refresh();
        },
        this);
    iconButton_->setObjectName(QStringLiteral("eye"));
    iconButton_->setCursor(Qt::PointingHandCursor);
    iconButton_->setGeometry(kIconLeft, field()->y() + 2, kIconSize, kIconSize);
    refresh();
}

QRgb PasswordInputBox::calculateBorderColor() const {
    return field()->hasEditorFocus() ? colors::kBrandYellow : colors::kInvisible;
}

// Unlike the clear icon, the eye stays when the field loses focus.
bool PasswordInputBox::showsIcon() const { return hasText(); }

void PasswordInputBox::refreshIcon() {
    // The picture follows the present state: hide while bullets are shown, show while the text is
    // plain.
    iconPicture_->setIcon(isObscured() ? ColoredIcons::hide() : ColoredIcons::show());
}
