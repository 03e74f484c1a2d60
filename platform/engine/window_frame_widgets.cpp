#include "platform/engine/window_frame_widgets.h"

#include "platform/engine/window_frame.h"

#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>
#include <QWindow>

namespace engine {

namespace {

constexpr qreal kIconSide = 10.0;

QVBoxLayout* fillingLayout(QWidget& owner, int margin) {
    auto* layout = new QVBoxLayout(&owner);
    layout->setContentsMargins(margin, margin, margin, margin);
    layout->setSpacing(0);
    return layout;
}

} // namespace

WindowTitleBarBox::WindowTitleBarBox(QWidget* child, QWidget* parent) : QWidget(parent) {
    setFixedHeight(kCaptionHeight);
    QVBoxLayout* layout = fillingLayout(*this, 0);
    if (child != nullptr) {
        layout->addWidget(child);
    }
}

MoveWindowArea::MoveWindowArea(QWidget* parent) : QWidget(parent) {}

void MoveWindowArea::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    // The window system moves the window where it can; elsewhere the window follows the mouse.
    QWindow* handle = window()->windowHandle();
    dragging_ = handle == nullptr || !handle->startSystemMove();
    pressGlobal_ = event->globalPosition().toPoint();
    windowAtPress_ = window()->pos();
}

void MoveWindowArea::mouseMoveEvent(QMouseEvent* event) {
    if (dragging_ && (event->buttons() & Qt::LeftButton)) {
        window()->move(windowAtPress_ + event->globalPosition().toPoint() - pressGlobal_);
    }
}

void MoveWindowArea::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        dragging_ = false;
    }
}

void MoveWindowArea::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        dragging_ = false;
        window_ops::maximizeOrRestore(*window());
    }
}

WindowButton::WindowButton(Action action, const WindowButtonColors& colors, QWidget* parent)
    : QAbstractButton(parent), action_(action), colors_(colors) {
    setFixedSize(kCaptionButtonWidth, kCaptionHeight);
    setFocusPolicy(Qt::NoFocus);
    connect(this, &QAbstractButton::clicked, this, &WindowButton::act);
}

void WindowButton::setColors(const WindowButtonColors& colors) {
    colors_ = colors;
    update();
}

void WindowButton::act() {
    switch (action_) {
    case Action::minimize: window_ops::minimize(*window()); break;
    case Action::maximizeOrRestore: window_ops::maximizeOrRestore(*window()); break;
    case Action::close: window_ops::close(*window()); break;
    }
}

void WindowButton::enterEvent(QEnterEvent* event) {
    hovered_ = true;
    update();
    QAbstractButton::enterEvent(event);
}

void WindowButton::leaveEvent(QEvent* event) {
    hovered_ = false;
    update();
    QAbstractButton::leaveEvent(event);
}

void WindowButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const bool pressed = isDown();
    painter.fillRect(rect(), pressed ? colors_.mouseDown : hovered_ ? colors_.mouseOver : colors_.normal);
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(pressed ? colors_.iconMouseDown : hovered_ ? colors_.iconMouseOver : colors_.iconNormal);
    pen.setWidthF(1.0);
    painter.setPen(pen);
    QRectF box(0, 0, kIconSide, kIconSide);
    box.moveCenter(QRectF(rect()).center());
    drawIcon(painter, box);
}

void WindowButton::drawIcon(QPainter& painter, const QRectF& box) const {
    switch (action_) {
    case Action::minimize:
        painter.drawLine(QLineF(box.left(), box.center().y(), box.right(), box.center().y()));
        break;
    case Action::maximizeOrRestore:
        if (window()->isMaximized()) {
            const qreal offset = 2.0;
            painter.drawRect(box.adjusted(0, offset, -offset, 0));
            painter.drawPolyline(QPolygonF({QPointF(box.left() + offset, box.top() + offset),
                                            QPointF(box.left() + offset, box.top()), box.topRight(),
                                            QPointF(box.right(), box.bottom() - offset),
                                            QPointF(box.right() - offset, box.bottom() - offset)}));
        } else {
            painter.drawRect(box);
        }
        break;
    case Action::close:
        painter.drawLine(box.topLeft(), box.bottomRight());
        painter.drawLine(box.topRight(), box.bottomLeft());
        break;
    }
}

WindowBorder::WindowBorder(const QColor& color, int width, QWidget* child, QWidget* parent)
    : QWidget(parent), color_(color), width_(width) {
    QVBoxLayout* layout = fillingLayout(*this, width);
    if (child != nullptr) {
        layout->addWidget(child);
    }
}

void WindowBorder::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QRect inner = rect().adjusted(width_, width_, -width_, -width_);
    QRegion band(rect());
    band -= QRegion(inner);
    painter.setClipRegion(band);
    painter.fillRect(rect(), color_);
}

} // namespace engine
