/*
 * Implements the number stepper of the space form. The field's text is the only store of the
 * current number: the buttons read it, write back one less or one more, and each text change
 * re-evaluates which buttons may act and emits changed(). Typed numbers may be out of range for a
 * while and are corrected when the field loses the focus. Readers of text() can therefore meet an
 * empty or out-of-range value in between.
 */
#include "app/view/space_info/max_players.h"

#include "app/styles/colors.h"
#include "app/styles/fonts.h"
#include "app/widgets/text_field.h"
#include "app/widgets/vector_icon.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <cmath>

namespace space_info {

namespace {

constexpr QSize kBox(280, 36);
// Width left between the two button areas, which makes each of them (280 - 214) / 2 = 33 wide.
constexpr int kMiddle = 214;
constexpr int kFieldWidth = 22;
constexpr int kIcon = 24;

// Refuses an edit as a whole: with 1 in the field, pasting 2a leaves 1. An empty result passes, so
// the field can be cleared.
QString digitsOnly(const QString& before, const QString& after) {
    for (const QChar c : after) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) {
            return before;
        }
    }
    return after;
}

} // namespace

StepperButton::StepperButton(std::function<void()> onTap, const VectorIcons& icon, double iconSize,
                             bool enabled, QWidget* parent)
    : QWidget(parent), onTap_(std::move(onTap)),
      icon_(new VectorIcon(iconSize, 1.5, colors::kTextHint, icon, VectorIcon::PaintingStyle::fill, this)),
      enabled_(enabled) {
    setFixedSize(static_cast<int>(iconSize), static_cast<int>(iconSize));
    // Without this the icon, which covers the whole button, would receive the mouse events in its
    // place.
    icon_->setAttribute(Qt::WA_TransparentForMouseEvents);
    refresh();
}

void StepperButton::setStepEnabled(bool enabled) {
    enabled_ = enabled;
    refresh();
}

// Cursor and colour both derive from the two flags, so this has to run after either of them
// changes.
void StepperButton::refresh() {
    setCursor(enabled_ ? Qt::PointingHandCursor : Qt::ForbiddenCursor);
    icon_->setColor(iconColor());
}

QRgb StepperButton::iconColor() const {
    if (!enabled_) {
        return colors::kTextHint;
    }
    return hovered_ ? colors::kWhite : colors::kTextMuted;
}

void StepperButton::enterEvent(QEnterEvent*) {
    hovered_ = true;
    refresh();
}

void StepperButton::leaveEvent(QEvent*) {
    hovered_ = false;
    refresh();
}

// Qt delivers the release to the widget that was pressed even if the pointer has left it, so the
// position check lets a user cancel by dragging away. The widget stays enabled for Qt, which is
// why the flag is tested here.
void StepperButton::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && enabled_ &&
        onTap_) {
        onTap_();
    }
}

MaxPlayers::MaxPlayers(int initialValue, QWidget* parent) : QWidget(parent), initialValue_(initialValue) {
    setObjectName(QStringLiteral("MaxPlayers"));
    setFixedSize(kBox);
    setCursor(Qt::IBeamCursor);
    TextField::Options options;
    options.textFont = rubikFont(16);
    options.textColor = colors::kTextPrimary;
    options.inputFormatters = {digitsOnly, text_limit::lengthLimit(2)};
    field_ = new TextField(options, this);
    field_->setObjectName(QStringLiteral("MaxPlayersField"));
    const int lineHeight = field_->heightForLines(1);
    field_->setGeometry((kBox.width() - kFieldWidth) / 2, (kBox.height() - lineHeight) / 2, kFieldWidth,
                        lineHeight);

    // With side = 33 and top = 6, minus lands at x = 4 + 2 = 6 and plus at 280 - 33 + 4 - 2 = 249.
    const int side = (kBox.width() - kMiddle) / 2;
    const int top = (kBox.height() - kIcon) / 2;
    // Neither callback checks the range; the limits hold because refresh() turns minus off at 2
    // and below, and plus off at 30 and above.
    minus_ = new StepperButton([this] { setText(QString::number(getCurrentNumber() - 1)); },
                               VectorIcons::decrease_player(), kIcon, false, this);
    minus_->setObjectName(QStringLiteral("decrease"));
    minus_->move((side - kIcon) / 2 + 2, top);
    plus_ = new StepperButton([this] { setText(QString::number(getCurrentNumber() + 1)); },
                              VectorIcons::increase_player(), kIcon, false, this);
    plus_->setObjectName(QStringLiteral("increase"));
    plus_->move(kBox.width() - side + (side - kIcon) / 2 - 2, top);

    connect(field_, &TextField::textChanged, this, [this] {
        refresh();
        emit changed();
    });
    connect(field_, &TextField::focusChanged, this, [this](bool focused) {
        update();
        if (!focused) {
            settleOnLeave();
        }
    });
    // Must come last, as it uses the field and both buttons. No text has been set here, so the
    // initial value decides their first state.
    refresh();
}

QString MaxPlayers::text() const { return field_->text(); }

void MaxPlayers::setText(const QString& text) { field_->setText(text); }

int MaxPlayers::getCurrentNumber() const {
    const QString text = field_->text();
    return text.isEmpty() ? initialValue_ : text.toInt();
}

void MaxPlayers::refresh() {
    const int current = getCurrentNumber();
    minus_->setStepEnabled(current > kMin);
    plus_->setStepEnabled(current < kMax);
}

// Correcting only on leaving lets a user type 12, whose first digit alone is below the minimum. A
// remaining 1 becomes 2, and 45 becomes 30.
void MaxPlayers::settleOnLeave() {
    const QString text = field_->text();
    if (text.isEmpty()) {
        setText(QString::number(initialValue_));
    } else if (text.toInt() < kMin) {
        setText(QString::number(kMin));
    } else if (text.toInt() > kMax) {
        setText(QString::number(kMax));
    }
}

void MaxPlayers::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath box;
    // The half-pixel inset keeps the one-pixel border inside the widget and sharp on its straight
    // sides.
    box.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 30, 30);
    painter.fillPath(box, QColor::fromRgba(colors::kInputFill));
    if (field_->hasEditorFocus()) {
        painter.setPen(QPen(QColor::fromRgba(colors::kBrandYellow), 1));
        painter.drawPath(box);
    }
}

// Presses beside the narrow field count as clicks on it. A stepper button does not accept presses,
// so those arrive here too and focus the field.
void MaxPlayers::mousePressEvent(QMouseEvent*) { field_->requestFocus(); }

namespace max_players {

int initialValue(double maxPlayer) {
    // Both range checks precede the cast, since converting a double outside the range of int is
    // undefined. So 12.9 gives 12, 45 gives 30, and infinity gives 0 rather than the maximum.
    if (!std::isfinite(maxPlayer) || maxPlayer <= 0) {
        return 0;
    }
    return maxPlayer >= MaxPlayers::kMax ? MaxPlayers::kMax : static_cast<int>(maxPlayer);
}

} // namespace max_players

} // namespace space_info
