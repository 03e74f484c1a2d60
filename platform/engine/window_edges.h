#pragma once

#include <QObject>
#include <QPointer>
#include <QRect>

class QMouseEvent;
class QWidget;
class QWindow;

namespace engine {

// Lets the user resize a frameless window from its edges and corners, as a system frame would:
// the cursor shows the direction near an edge and a left-button drag there resizes the window,
// through the window system where it offers that and by following the mouse elsewhere.
class WindowEdges : public QObject {
public:
    // Width of the grip along each edge, in logical pixels.
    static constexpr int kGrip = 6;

    // Watches the window for the rest of its life (the object is its child).
    static void attach(QWidget& window);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit WindowEdges(QWidget& window);

    void watchHandle();
    Qt::Edges edgesAt(QPoint local) const;
    void showCursorFor(Qt::Edges edges, QPoint local);
    bool press(QMouseEvent& event);
    void follow(QPoint global);

    QPointer<QWidget> window_;
    QPointer<QWindow> handle_;
    bool edgeCursor_ = false;
    Qt::Edges following_;
    QPoint pressGlobal_;
    QRect geometryAtPress_;
};

} // namespace engine
