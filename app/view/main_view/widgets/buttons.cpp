#include "app/view/main_view/widgets/buttons.h"

#include "app/styles/colors.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

FaceButton::FaceButton(const Colors& colors, double width, double height, double radius, bool enabled,
                       const QString& text, std::function<void()> onTap, const TextStyle& style,
                       QWidget* parent)
    : QWidget(parent), colors_(colors), radius_(radius), enabled_(enabled), text_(text),
      onTap_(std::move(onTap)), style_(style) {
    setFixedSize(qRound(width), qRound(height));
    setAttribute(Qt::WA_Hover);
    updateCursor();
}

void FaceButton::setButtonEnabled(bool enabled) {
    enabled_ = enabled;
    updateCursor();
    update();
}

QRgb FaceButton::currentColor() const {
    if (!enabled_) {
        return colors_.disabled;
    }
    return hovered_ ? colors_.hovered : colors_.normal;
}

void FaceButton::updateCursor() { setCursor(enabled_ ? Qt::PointingHandCursor : Qt::ForbiddenCursor); }

void FaceButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (!enabled_) {
        painter.setOpacity(colors_.disabledOpacity);
    }
    QPainterPath face;
    const qreal radius = qMin<qreal>(radius_, qMin(width(), height()) / 2.0);
    face.addRoundedRect(QRectF(rect()), radius, radius);
    painter.fillPath(face, QColor::fromRgba(currentColor()));
    painter.setFont(style_.font());
    painter.setPen(QColor::fromRgba(style_.color));
    painter.drawText(rect(), Qt::AlignCenter, text_);
}

void FaceButton::enterEvent(QEnterEvent* event) {
    QWidget::enterEvent(event);
    hovered_ = true;
    update();
}

void FaceButton::leaveEvent(QEvent* event) {
    QWidget::leaveEvent(event);
    hovered_ = false;
    update();
}

void FaceButton::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && enabled_ &&
        onTap_) {
        // The callback may close the dialog that holds this button.
        const auto onTap = onTap_;
        onTap();
    }
}

ConfirmButton::ConfirmButton(double width, double height, double radius, bool enabled, const QString& text,
                             std::function<void()> onTap, const TextStyle& style, QWidget* parent)
    : FaceButton({colors::kBrandYellowDisabled, colors::kBrandYellow, colors::kBrandYellowHovered, 1.0},
                 width, height, radius, enabled, text, std::move(onTap), style, parent) {
    setObjectName(QStringLiteral("ConfirmButton"));
}

CancelButton::CancelButton(double width, double height, double radius, bool enabled, const QString& text,
                           std::function<void()> onTap, const TextStyle& style, QWidget* parent)
    : FaceButton({colors::kControlFill, colors::kControlFill, colors::kRule, 0.4}, width, height, radius,
                 enabled, text, std::move(onTap), style, parent) {
    setObjectName(QStringLiteral("CancelButton"));
}
