#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>
#include <functional>

namespace panelweb {

class ViewHolder;

// Offers the engine's view's input to the web views before the engine sees it: mouse and wheel
// events to the views that take mouse input (the first that takes an event ends the search;
// the engine gets every mouse event as well), keys and input-method events to the first
// focused view instead of the engine, and the page's cursor while the pointer is over a view.
class InputRouter : public QObject {
    Q_OBJECT
public:
    // The views in ascending id order.
    using Views = std::function<std::vector<ViewHolder*>()>;

    InputRouter(Views views, std::function<void()> inputSent, QObject* parent = nullptr);

    // The engine's view whose input is routed; the latest plug-in's.
    void setEngineView(QWidget* view) { engineView_ = view; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool routeWindowEvent(QEvent& event);
    bool routeToFocusedView(QObject* receiver, QEvent& event);
    void routeMouse(QEvent& event, QPointF windowPoint);
    void showCursor();
    ViewHolder* firstFocusedView() const;

    Views views_;
    std::function<void()> inputSent_;
    QPointer<QWidget> engineView_;
};

} // namespace panelweb
