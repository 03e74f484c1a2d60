#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>

class QSinglePointEvent;

namespace panelweb {

class ChromiumEmbeddedClient;
class ViewHolder;

// Offers the engine's view's input to the web views before the engine sees it: a press goes to
// the view under the pointer, which keeps the pointer (moves, further presses, the release)
// until the last button is up; without a press, moves and wheel turns go to the view under the
// pointer, and the view the pointer left hears a leave. Views that take no mouse input are
// passed over. The engine gets every mouse event as well, except while a page shows a pop-up
// (a drop-down list), which holds the pointer: a press outside every view closes it and is
// then the engine's. The engine hears each press whole or not at all: the release of a press
// it got, held back while a pop-up was open, reaches it once the pop-up is gone (else Qt
// would keep the pointer with the pressed widget, and nothing else would light up under it),
// and of a press it never got it gets no release (which would click whatever lies under it).
// Keys and input-method events go to the first focused view instead of the engine, and the
// page's cursor shows while the pointer is over a view.
class InputRouter : public QObject {
    Q_OBJECT
public:
    // The views in ascending id order.
    using Views = std::function<std::vector<ViewHolder*>()>;

    InputRouter(Views views, std::function<void()> inputSent, QObject* parent = nullptr);

    // The engine's view whose input is routed; the latest plug-in's.
    void setEngineView(QWidget* view) { engineView_ = view; }

    // Shows the cursor of the page under the pointer, or gives the engine its own back.
    void showCursor();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool routeWindowEvent(QEvent& event);
    bool routeToFocusedView(QObject* receiver, QEvent& event);
    bool routeMouse(QEvent& event, QPointF windowPoint);
    // Whether the engine gets the event while a pop-up is shown or not; follows the press the
    // event belongs to.
    bool engineTakes(const QEvent& event, bool popupShown);
    void deliverOwedRelease(const QSinglePointEvent& event, QPointF windowPoint);
    ChromiumEmbeddedClient* pointerTarget(QEvent& event, QPointF point,
                                          const std::vector<ViewHolder*>& views);
    ChromiumEmbeddedClient* viewAt(QPointF point, const std::vector<ViewHolder*>& views) const;
    // The view's client while it is registered and takes mouse input; none otherwise.
    ChromiumEmbeddedClient* live(const QPointer<ChromiumEmbeddedClient>& client,
                                 const std::vector<ViewHolder*>& views) const;
    ViewHolder* firstFocusedView() const;

    Views views_;
    std::function<void()> inputSent_;
    QPointer<QWidget> engineView_;
    // Set while a button is down: the view that took the press; none when the engine did.
    bool pressed_ = false;
    QPointer<ChromiumEmbeddedClient> pressOwner_;
    // The view the pointer is over, while no button is down.
    QPointer<ChromiumEmbeddedClient> hovered_;
    // Whether the engine got the press of the button held now: it then gets the rest of it.
    enum class EnginePress { none, got, withheld };
    EnginePress enginePress_ = EnginePress::none;
    // The release of a press the engine got, held back while a pop-up was open.
    std::optional<Qt::MouseButton> owedRelease_;
    bool deliveringOwed_ = false;
};

} // namespace panelweb
