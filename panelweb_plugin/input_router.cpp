#include "panelweb_plugin/input_router.h"

#include "panelweb_plugin/view_holder.h"

#include <QInputMethodEvent>
#include <QInputMethodQueryEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWheelEvent>
#include <QWindow>

namespace panelweb {

InputRouter::InputRouter(Views views, std::function<void()> inputSent, QObject* parent)
    : QObject(parent), views_(std::move(views)), inputSent_(std::move(inputSent)) {}

bool InputRouter::eventFilter(QObject* watched, QEvent* event) {
    if (!engineView_) {
        return false;
    }
    // The window hears each pointer and key event once; input-method events go straight to
    // the focused widget, so they are taken there.
    QWidget* top = engineView_->window();
    if (top->windowHandle() != nullptr && watched == top->windowHandle()) {
        return routeWindowEvent(*event);
    }
    return routeToFocusedView(watched, *event);
}

bool InputRouter::routeWindowEvent(QEvent& event) {
    switch (event.type()) {
    case QEvent::MouseMove:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseButtonRelease:
        routeMouse(event, static_cast<QMouseEvent&>(event).position());
        return false;
    case QEvent::Wheel: routeMouse(event, static_cast<QWheelEvent&>(event).position()); return false;
    case QEvent::Leave: routeMouse(event, {}); return false;
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
        if (ViewHolder* view = firstFocusedView()) {
            view->client().handleKey(static_cast<QKeyEvent&>(event));
            inputSent_();
            return true;
        }
        return false;
    default: return false;
    }
}

bool InputRouter::routeToFocusedView(QObject* receiver, QEvent& event) {
    if (event.type() != QEvent::InputMethod && event.type() != QEvent::InputMethodQuery) {
        return false;
    }
    auto* widget = qobject_cast<QWidget*>(receiver);
    if (widget == nullptr || (widget != engineView_ && !engineView_->isAncestorOf(widget))) {
        return false;
    }
    ViewHolder* view = firstFocusedView();
    if (view == nullptr) {
        return false;
    }
    if (event.type() == QEvent::InputMethod) {
        view->client().handleInputMethod(static_cast<QInputMethodEvent&>(event));
        event.accept();
        inputSent_();
        return true;
    }
    auto& query = static_cast<QInputMethodQueryEvent&>(event);
    for (int bit = 0; bit < 32; ++bit) {
        const auto one = static_cast<Qt::InputMethodQuery>(1U << bit);
        if (query.queries().testFlag(one)) {
            query.setValue(one, one == Qt::ImEnabled ? QVariant(true) : view->client().inputMethodQuery(one));
        }
    }
    query.accept();
    return true;
}

void InputRouter::routeMouse(QEvent& event, QPointF windowPoint) {
    const QPointF point = engineView_->mapFromGlobal(engineView_->window()->mapToGlobal(windowPoint));
    for (ViewHolder* view : views_()) {
        if (view->eventsEnabled() && view->client().handleMouse(event, point)) {
            break;
        }
    }
    if (event.type() == QEvent::MouseMove) {
        showCursor();
    }
    inputSent_();
}

void InputRouter::showCursor() {
    for (ViewHolder* view : views_()) {
        if (view->client().isPointInView()) {
            engineView_->setCursor(view->client().cursor());
            return;
        }
    }
    engineView_->unsetCursor();
}

ViewHolder* InputRouter::firstFocusedView() const {
    for (ViewHolder* view : views_()) {
        if (view->focused()) {
            return view;
        }
    }
    return nullptr;
}

} // namespace panelweb
