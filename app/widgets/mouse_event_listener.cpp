/*
 * Wraps a child widget and turns a left press and release on it into one callback. pressed_
 * carries the state from the press to the release.
 */
#include "app/widgets/mouse_event_listener.h"

#include <QMouseEvent>
#include <QVBoxLayout>

MouseEventListener::MouseEventListener(QWidget* child, std::function<void()> onTap, QWidget* parent)
    : QWidget(parent), child_(child), onTap_(std::move(onTap)) {
    setObjectName(QStringLiteral("MouseEventListener"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(child_);
    // Clicks on the child count as clicks on the listener.
    child_->setAttribute(Qt::WA_TransparentForMouseEvents);
}

void MouseEventListener::mousePressEvent(QMouseEvent* event) {
    // Pressing another button while the left one is held resets this, so that click is dropped.
    pressed_ = event->button() == Qt::LeftButton;
    event->accept();
}

void MouseEventListener::mouseReleaseEvent(QMouseEvent* event) {
    event->accept();
    const bool tapped =
        pressed_ && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
    // Cleared before the callback, after which this object may no longer exist.
    pressed_ = false;
    if (tapped && onTap_) {
        // A copy: the callback may delete this listener.
        const std::function<void()> callback = onTap_;
        callback();
    }
}
