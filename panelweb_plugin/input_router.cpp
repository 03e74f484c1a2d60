/*
 * Filters the launcher's Qt events and decides for each whether a page, the engine or both get it.
 * Pointer and key events are taken at the top-level window, input-method events at the focused
 * widget. For the pointer, pointerTarget() picks the page, and engineTakes() decides separately
 * whether Qt may deliver the event to the launcher's widgets too. Two press states are kept for
 * this: pressed_ with pressOwner_ for the pages, and enginePress_ with owedRelease_ for the
 * engine. Returning true from the filter withholds the event from Qt.
 */
#include "panelweb_plugin/input_router.h"

#include "panelweb_plugin/view_holder.h"

#include <QCoreApplication>
#include <QInputMethodEvent>
#include <QInputMethodQueryEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWheelEvent>
#include <QWindow>

namespace panelweb {

// Both callbacks are called without a check, so neither may be empty.
InputRouter::InputRouter(Views views, std::function<void()> inputSent, QObject* parent)
    : QObject(parent), views_(std::move(views)), inputSent_(std::move(inputSent)) {}

bool InputRouter::eventFilter(QObject* watched, QEvent* event) {
    // While an owed release is being sent, the filter lets it through untouched; otherwise it
    // would be routed to a page and counted as a new release.
    if (!engineView_ || deliveringOwed_) {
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
    case QEvent::MouseButtonRelease: return routeMouse(event, static_cast<QMouseEvent&>(event).position());
    case QEvent::Wheel: return routeMouse(event, static_cast<QWheelEvent&>(event).position());
    case QEvent::Leave: return routeMouse(event, {});
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
        // A focused view takes the key entirely, even while it has no browser yet. Without one the
        // key goes on to the launcher.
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
    // Only the engine's view and widgets inside it are served, so text fields elsewhere in the
    // application keep their own input method.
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
    // The answer is read in the coordinates of the widget asked, which is usually the
    // application's control of the view, not the engine's view itself.
    const QPointF offset = widget == engineView_ ? QPointF() : widget->mapFrom(engineView_, QPointF());
    auto& query = static_cast<QInputMethodQueryEvent&>(event);
    // One event can ask several queries at once, each a single bit, and each needs its own answer.
    // The shifted 1 is unsigned because bit 31 does not fit a signed int.
    for (int bit = 0; bit < 32; ++bit) {
        const auto one = static_cast<Qt::InputMethodQuery>(1U << bit);
        if (!query.queries().testFlag(one)) {
            continue;
        }
        // A focused view always reports input as enabled, without asking the page. Rectangles are
        // then shifted: for a widget at (30, 40) in the engine's view the offset is (-30, -40), so
        // (50, 60) becomes (20, 20).
        QVariant answer = one == Qt::ImEnabled ? QVariant(true) : view->client().inputMethodQuery(one);
        if (answer.typeId() == QMetaType::QRectF) {
            answer = answer.toRectF().translated(offset);
        } else if (answer.typeId() == QMetaType::QRect) {
            answer = answer.toRect().translated(offset.toPoint());
        }
        query.setValue(one, answer);
    }
    query.accept();
    return true;
}

bool InputRouter::routeMouse(QEvent& event, QPointF windowPoint) {
    const QPointF point = engineView_->mapFromGlobal(engineView_->window()->mapToGlobal(windowPoint));
    const std::vector<ViewHolder*> views = views_();
    bool popupShown = false;
    // Read before the event is delivered, because the page may open or close its list in response.
    for (ViewHolder* view : views) {
        popupShown = popupShown || view->client().hasPopup();
    }
    if (event.type() == QEvent::Leave) {
        // The pointer left the whole window, so each view with events enabled is told, not just
        // the hovered one.
        for (ViewHolder* view : views) {
            if (view->eventsEnabled()) {
                view->client().handleMouse(event, point);
            }
        }
        hovered_ = nullptr;
    } else if (ChromiumEmbeddedClient* target = pointerTarget(event, point, views)) {
        target->handleMouse(event, point);
    } else if (popupShown && event.type() == QEvent::MouseButtonPress) {
        // A press elsewhere in the launcher ends a page's pop-up, and then is the launcher's.
        for (ViewHolder* view : views) {
            view->client().closePopup();
        }
        popupShown = false;
    }
    // A wheel event changes neither the hovered view nor the press, so the cursor cannot differ.
    if (event.type() != QEvent::Wheel) {
        showCursor();
    }
    inputSent_();
    // An open list holds the pointer like any pop-up: the launcher's widgets get nothing but
    // the press that closed it, and the list nothing but what reached it through its page.
    const bool toEngine = engineTakes(event, popupShown);
    if (toEngine && owedRelease_ && event.isSinglePointEvent()) {
        deliverOwedRelease(static_cast<const QSinglePointEvent&>(event), windowPoint);
    }
    return !toEngine;
}

// Keeps presses and releases paired for the launcher's widgets. The first button's press sets
// enginePress_, and the moves, further presses and release that follow are withheld if it was,
// even when the list has closed meanwhile.
bool InputRouter::engineTakes(const QEvent& event, bool popupShown) {
    switch (event.type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick: {
        const auto& press = static_cast<const QMouseEvent&>(event);
        // Equal only when no other button is held: pressing right while left is down gives buttons
        // left and right, so the first decision stands.
        if (press.buttons() == press.button()) {
            enginePress_ = popupShown ? EnginePress::withheld : EnginePress::got;
        }
        return !popupShown && enginePress_ != EnginePress::withheld;
    }
    case QEvent::MouseButtonRelease: {
        const bool takes = !popupShown && enginePress_ != EnginePress::withheld;
        if (static_cast<const QMouseEvent&>(event).buttons() == Qt::NoButton) {
            // The engine got the press, but that press opened a list, so its release is held back.
            // The button is remembered, and routeMouse() delivers the release before the next
            // pointer event the engine may have.
            if (popupShown && enginePress_ == EnginePress::got) {
                owedRelease_ = static_cast<const QMouseEvent&>(event).button();
            }
            enginePress_ = EnginePress::none;
        }
        return takes;
    }
    case QEvent::MouseMove:
        // No button is held: whatever press there was is over.
        if (static_cast<const QMouseEvent&>(event).buttons() == Qt::NoButton) {
            enginePress_ = EnginePress::none;
        }
        return !popupShown && enginePress_ != EnginePress::withheld;
    case QEvent::Wheel: return !popupShown;
    default: return true;
    }
}

void InputRouter::deliverOwedRelease(const QSinglePointEvent& event, QPointF windowPoint) {
    // Given ahead of the event at hand and where it happens, so that Qt lets the pressed widget
    // go and tells the widget under the pointer that it is there.
    QMouseEvent release(QEvent::MouseButtonRelease, windowPoint, windowPoint, event.globalPosition(),
                        *std::exchange(owedRelease_, std::nullopt), Qt::NoButton, event.modifiers());
    release.setTimestamp(event.timestamp());
    deliveringOwed_ = true;
    QCoreApplication::sendEvent(engineView_->window()->windowHandle(), &release);
    deliveringOwed_ = false;
}

// Picks the page for a pointer event and updates the press and hover state on the way, so it must
// run once per event. A press binds the pointer to the view under it until the last button is up:
// a drag that leaves the view still reaches its page, and one begun outside reaches none.
ChromiumEmbeddedClient* InputRouter::pointerTarget(QEvent& event, QPointF point,
                                                   const std::vector<ViewHolder*>& views) {
    switch (event.type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick: {
        // A press with no other button held starts afresh, even when a release went astray.
        const auto& press = static_cast<QMouseEvent&>(event);
        if (!pressed_ || press.buttons() == press.button()) {
            pressed_ = true;
            pressOwner_ = viewAt(point, views);
            hovered_ = pressOwner_;
        }
        return live(pressOwner_, views);
    }
    case QEvent::MouseButtonRelease: {
        // The owner is read before the state is cleared. A release with no known press goes to the
        // view under the pointer.
        ChromiumEmbeddedClient* owner = pressed_ ? live(pressOwner_, views) : viewAt(point, views);
        if (static_cast<QMouseEvent&>(event).buttons() == Qt::NoButton) {
            pressed_ = false;
            pressOwner_ = nullptr;
        }
        return owner;
    }
    case QEvent::MouseMove: {
        // A move with no button held ends a press whose release went astray.
        if (static_cast<QMouseEvent&>(event).buttons() == Qt::NoButton) {
            pressed_ = false;
            pressOwner_ = nullptr;
        }
        if (pressed_) {
            return live(pressOwner_, views);
        }
        ChromiumEmbeddedClient* under = viewAt(point, views);
        // The view left behind gets its own leave event, or its page would go on showing hover
        // effects.
        if (ChromiumEmbeddedClient* left = live(hovered_, views); left != nullptr && left != under) {
            QEvent leave(QEvent::Leave);
            left->handleMouse(leave, point);
        }
        hovered_ = under;
        return under;
    }
    case QEvent::Wheel: return viewAt(point, views);
    default: return nullptr;
    }
}

// Where views overlap, the first in the list wins. A view without a browser is passed over, so one
// below it can take the event.
ChromiumEmbeddedClient* InputRouter::viewAt(QPointF point, const std::vector<ViewHolder*>& views) const {
    for (ViewHolder* view : views) {
        if (view->eventsEnabled() && view->client().hasBrowser() && view->client().contains(point)) {
            return &view->client();
        }
    }
    return nullptr;
}

// Looks the client up among the current views before use, since it may have been removed or had
// its events disabled after it was remembered. A destroyed client is null in the QPointer and
// matches no view.
ChromiumEmbeddedClient* InputRouter::live(const QPointer<ChromiumEmbeddedClient>& client,
                                          const std::vector<ViewHolder*>& views) const {
    for (ViewHolder* view : views) {
        if (&view->client() == client.get()) {
            return view->eventsEnabled() ? client.get() : nullptr;
        }
    }
    return nullptr;
}

void InputRouter::showCursor() {
    if (!engineView_) {
        return;
    }
    const std::vector<ViewHolder*> views = views_();
    // During a press its owner sets the cursor, even when the pointer has been dragged off the
    // view.
    if (ChromiumEmbeddedClient* client = live(pressed_ ? pressOwner_ : hovered_, views)) {
        engineView_->setCursor(client->cursor());
    } else {
        engineView_->unsetCursor();
    }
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
