/*
 * Builds and paints the early-access dialog: a fixed-size panel with a heading, a line of text, a
 * community button and a closing cross. The callback given to showEarlyAccessAlert() is moved into
 * the alert and on into the button, which runs it on a completed left click. Mouse enter and leave
 * flip one hover flag, and the next repaint picks the button's colour from it. The cross takes a
 * separate path and pops the dialog's route.
 */
#include "app/view/account_view/early_access_alert.h"

#include "app/styles/colors.h"
#include "app/styles/fonts.h"
#include "app/styles/vector_icons.h"
#include "app/view/main_view/widgets/hover_controls.h"
#include "app/view/main_view/widgets/navigator.h"
#include "app/widgets/vector_icon.h"

#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QVBoxLayout>

namespace {

// The label has no parent here; adding it to a layout installed on a widget gives it one. Plain
// text format keeps Qt from reading markup in the content, and fromRgba keeps the colour's alpha,
// which the QColor(QRgb) constructor would drop.
QLabel* text(const QString& content, int size, QRgb color) {
    auto* label = new QLabel(content);
    label->setTextFormat(Qt::PlainText);
    label->setFont(rubikFont(size));
    label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    label->setWordWrap(true);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, QColor::fromRgba(color));
    label->setPalette(palette);
    return label;
}

} // namespace

DiscordButton::DiscordButton(double width, double height, double radius, bool enabled, const QString& text,
                             std::function<void()> onTap, QWidget* parent)
    : QWidget(parent), radius_(radius), text_(text), onTap_(std::move(onTap)) {
    setObjectName(QStringLiteral("DiscordButton"));
    setFixedSize(static_cast<int>(width), static_cast<int>(height));
    setEnabled(enabled);
    setCursor(Qt::PointingHandCursor);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    row->addStretch();
    auto* icon =
        new VectorIcon(18, 1.5, colors::kBlack, VectorIcons::discord(), icon_painting::PaintingStyle::fill);
    // The icon and the label let mouse events through, so hovering and clicking on them counts as
    // hovering and clicking on the pill itself.
    icon->setAttribute(Qt::WA_TransparentForMouseEvents);
    row->addWidget(icon, 0, Qt::AlignVCenter);
    auto* label = new QLabel(text_);
    label->setFont(rubikFont(16, QFont::Bold));
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, QColor(colors::kTextOnAccent));
    label->setPalette(palette);
    row->addWidget(label, 0, Qt::AlignVCenter);
    row->addStretch();
}

void DiscordButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor::fromRgba(currentColor()));
    // A radius above half the height is cut down to it, which gives full half-circle ends: the
    // alert asks for 50 at a height of 40, so 20 is used.
    const qreal radius = std::min(radius_, height() / 2.0);
    painter.drawRoundedRect(rect(), radius, radius);
}

void DiscordButton::enterEvent(QEnterEvent*) {
    hovered_ = true;
    update();
}

void DiscordButton::leaveEvent(QEvent*) {
    hovered_ = false;
    update();
}

void DiscordButton::mouseReleaseEvent(QMouseEvent* event) {
    event->accept();
    if (isEnabled() && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) &&
        onTap_) {
        // The callback runs from a local copy, so its captures stay alive even if it destroys this
        // button and with it onTap_. Nothing may touch a member after the call.
        const std::function<void()> tap = onTap_;
        tap();
    }
}

EarlyAccessAlert::EarlyAccessAlert(std::function<void()> openCommunity, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("EarlyAccessAlert"));
    setFixedSize(460, 215);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 0, 20, 0);
    column->setSpacing(0);
    column->addStretch(1);
    column->addWidget(text(QStringLiteral("Get Early Access"), 18, colors::kWhite));
    column->addSpacing(16);
    column->addWidget(
        text(QStringLiteral("Join our official Discord for early access releases and community."), 14,
             colors::kTextMuted));
    column->addSpacing(24);
    column->addWidget(
        new DiscordButton(177, 40, 50, true, QStringLiteral("Open Discord"), std::move(openCommunity)), 0,
        Qt::AlignHCenter);
    column->addStretch(1);
    auto* close = new CloseIconWidget(
        [self = QPointer<QWidget>(this)] {
            if (self) {
                DialogRoute::pop(self);
            }
        },
        this);
    close->setObjectName(QStringLiteral("close"));
    close->adjustSize();
    // The cross is outside the column layout and placed by hand, 12 pixels from the top and right
    // edges. This needs the alert's fixed width and the adjusted size of the cross, so both are
    // set first.
    close->move(width() - close->width() - 12, 12);
}

void EarlyAccessAlert::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath panel;
    // The half-pixel inset puts the middle of the one-pixel border on pixel centres; on the bare
    // rectangle the outer half of the line would be clipped by the widget's edge.
    panel.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
    painter.fillPath(panel, QColor(colors::kBackground));
    painter.setPen(QPen(QColor(colors::kFrameBorder), 1));
    painter.drawPath(panel);
}

namespace early_access_alert {

DialogRoute* showEarlyAccessAlert(QWidget* context, std::function<void()> openCommunity) {
    return showDialog(context, new EarlyAccessAlert(std::move(openCommunity)));
}

} // namespace early_access_alert
