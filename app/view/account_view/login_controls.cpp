/*
 * Draws and drives the sign-in form's two clickable controls, a pill button and a text link. Both
 * keep a hover flag that enter and leave events flip; the button works out its colour when it
 * paints, while the link writes its colour into the palette. The button acts on the mouse press by
 * itself, whereas the link only changes its looks.
 */
#include "app/view/account_view/login_controls.h"

#include "app/styles/colors.h"
#include "app/styles/fonts.h"

#include <QMouseEvent>
#include <QPainter>

SubmitButton::SubmitButton(QSize size, bool enabled, const QString& text, std::function<void()> onPressed,
                           QWidget* parent)
    : QWidget(parent), enabled_(enabled), text_(text), onPressed_(std::move(onPressed)) {
    setObjectName(QStringLiteral("SubmitButton"));
    setFixedSize(size);
    setFocusPolicy(Qt::ClickFocus);
    setButtonEnabled(enabled);
}

// Keeps its own flag and leaves QWidget's enabled state alone, so a disabled button still receives
// mouse events: it can show the forbidden cursor and keeps tracking the hover, which is right at
// once when it is enabled again.
void SubmitButton::setButtonEnabled(bool enabled) {
    enabled_ = enabled;
    setCursor(enabled ? Qt::PointingHandCursor : Qt::ForbiddenCursor);
    update();
}

QRgb SubmitButton::currentColor() const {
    if (!enabled_) {
        return colors::kBrandYellowDisabled;
    }
    return hovered_ ? colors::kBrandYellowHovered : colors::kBrandYellow;
}

void SubmitButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor::fromRgba(currentColor()));
    const qreal radius = std::min<qreal>(50, height() / 2.0);
    painter.drawRoundedRect(rect(), radius, radius);
    painter.setPen(QColor::fromRgba(colors::kTextOnAccent));
    painter.setFont(rubikFont(20, QFont::Bold));
    painter.drawText(rect(), Qt::AlignCenter, text_);
}

void SubmitButton::mousePressEvent(QMouseEvent* event) {
    // Accepted before the check, so a press on a disabled button does not travel on to the parent.
    event->accept();
    if (!enabled_) {
        return;
    }
    setFocus(Qt::MouseFocusReason);
    if (onPressed_) {
        // A copy is called because the callback may destroy this button, and onPressed_ with it.
        const std::function<void()> pressed = onPressed_;
        pressed();
    }
}

void SubmitButton::enterEvent(QEnterEvent*) {
    hovered_ = true;
    update();
}

void SubmitButton::leaveEvent(QEvent*) {
    hovered_ = false;
    update();
}

HoverWidget::HoverWidget(const QString& text, bool underlined, int fontSize, QWidget* parent)
    : QLabel(text, parent) {
    setObjectName(QStringLiteral("HoverWidget"));
    QFont font = rubikFont(fontSize);
    font.setUnderline(underlined);
    setFont(font);
    setCursor(Qt::PointingHandCursor);
    refresh();
}

void HoverWidget::enterEvent(QEnterEvent*) {
    hovered_ = true;
    refresh();
}

void HoverWidget::leaveEvent(QEvent*) {
    hovered_ = false;
    refresh();
}

// Called from the constructor too, so the link has its dimmed colour before the mouse first
// reaches it.
void HoverWidget::refresh() {
    QPalette palette = this->palette();
    palette.setColor(QPalette::WindowText, QColor::fromRgba(hovered_ ? colors::kWhite : colors::kTextMuted));
    setPalette(palette);
}
