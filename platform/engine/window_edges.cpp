#include "platform/engine/window_edges.h"

#include <QCursor>
#include <QEvent>
#include <QMouseEvent>
#include <QWidget>
#include <QWindow>
#include <algorithm>

namespace engine {

namespace {

Qt::CursorShape cursorFor(Qt::Edges edges) {
    const bool horizontal = edges & (Qt::LeftEdge | Qt::RightEdge);
    const bool vertical = edges & (Qt::TopEdge | Qt::BottomEdge);
    if (horizontal && vertical) {
        const bool falling =
            edges == (Qt::LeftEdge | Qt::TopEdge) || edges == (Qt::RightEdge | Qt::BottomEdge);
        return falling ? Qt::SizeFDiagCursor : Qt::SizeBDiagCursor;
    }
    return horizontal ? Qt::SizeHorCursor : Qt::SizeVerCursor;
}

// Moves one side of the span by delta, keeping the other side where it was.
void moveSide(int& start, int& length, int delta, bool leading, int minimum, int maximum) {
    const int wanted = std::clamp(leading ? length - delta : length + delta, minimum, maximum);
    if (leading) {
        start += length - wanted;
    }
    length = wanted;
}

} // namespace

void WindowEdges::attach(QWidget& window) { new WindowEdges(window); }

WindowEdges::WindowEdges(QWidget& window) : QObject(&window), window_(&window) {
    window.installEventFilter(this);
    watchHandle();
}

// The native window exists only once the widget is shown (or asked for its id).
void WindowEdges::watchHandle() {
    QWindow* handle = window_ ? window_->windowHandle() : nullptr;
    if (handle == nullptr || handle == handle_) {
        return;
    }
    handle->installEventFilter(this);
    handle_ = handle;
}

Qt::Edges WindowEdges::edgesAt(QPoint local) const {
    const QWidget& window = *window_;
    const bool fixed = window.minimumSize() == window.maximumSize();
    if (fixed || window.isMaximized() || window.isFullScreen()) {
        return {};
    }
    Qt::Edges edges;
    if (local.x() < kGrip) {
        edges |= Qt::LeftEdge;
    } else if (local.x() >= window.width() - kGrip) {
        edges |= Qt::RightEdge;
    }
    if (local.y() < kGrip) {
        edges |= Qt::TopEdge;
    } else if (local.y() >= window.height() - kGrip) {
        edges |= Qt::BottomEdge;
    }
    return edges;
}

void WindowEdges::showCursorFor(Qt::Edges edges, QPoint local) {
    if (edges) {
        handle_->setCursor(cursorFor(edges));
        edgeCursor_ = true;
    } else if (edgeCursor_) {
        // Back to the cursor of whatever lies under the mouse.
        QWidget* under = window_->childAt(local);
        handle_->setCursor((under != nullptr ? under : window_.data())->cursor());
        edgeCursor_ = false;
    }
}

bool WindowEdges::press(QMouseEvent& event) {
    const Qt::Edges edges = edgesAt(event.position().toPoint());
    if (event.button() != Qt::LeftButton || !edges) {
        return false;
    }
    if (!handle_->startSystemResize(edges)) {
        following_ = edges;
        pressGlobal_ = event.globalPosition().toPoint();
        geometryAtPress_ = window_->geometry();
    }
    return true;
}

void WindowEdges::follow(QPoint global) {
    const QPoint delta = global - pressGlobal_;
    const QSize minimum = window_->minimumSize();
    const QSize maximum = window_->maximumSize();
    int x = geometryAtPress_.x();
    int y = geometryAtPress_.y();
    int width = geometryAtPress_.width();
    int height = geometryAtPress_.height();
    if (following_ & (Qt::LeftEdge | Qt::RightEdge)) {
        moveSide(x, width, delta.x(), following_ & Qt::LeftEdge, minimum.width(), maximum.width());
    }
    if (following_ & (Qt::TopEdge | Qt::BottomEdge)) {
        moveSide(y, height, delta.y(), following_ & Qt::TopEdge, minimum.height(), maximum.height());
    }
    window_->setGeometry(x, y, width, height);
}

bool WindowEdges::eventFilter(QObject* watched, QEvent* event) {
    if (watched == window_) {
        if (event->type() == QEvent::Show || event->type() == QEvent::WinIdChange) {
            watchHandle();
        }
        return false;
    }
    if (watched != handle_ || !window_) {
        return false;
    }
    switch (event->type()) {
    case QEvent::MouseButtonPress: return press(*static_cast<QMouseEvent*>(event));
    case QEvent::MouseMove: {
        auto& move = *static_cast<QMouseEvent*>(event);
        if (following_) {
            follow(move.globalPosition().toPoint());
            return true;
        }
        if (move.buttons() != Qt::NoButton) {
            return false;
        }
        const Qt::Edges edges = edgesAt(move.position().toPoint());
        showCursorFor(edges, move.position().toPoint());
        return bool(edges);
    }
    case QEvent::MouseButtonRelease:
        if (following_ && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
            following_ = {};
            return true;
        }
        return false;
    case QEvent::Leave:
        if (!following_) {
            showCursorFor({}, window_->mapFromGlobal(QCursor::pos()));
        }
        return false;
    default: return false;
    }
}

} // namespace engine
