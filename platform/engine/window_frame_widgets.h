#pragma once

#include "platform/engine/engine_export.h"

#include <QAbstractButton>
#include <QColor>
#include <QPoint>
#include <QWidget>

namespace engine {

// Height of the title strip and of the caption buttons, in logical pixels.
inline constexpr int kCaptionHeight = 32;
inline constexpr int kCaptionButtonWidth = 46;

// A strip as high as the caption, holding one child that fills it.
class ZORVAN_ENGINE_EXPORT WindowTitleBarBox : public QWidget {
    Q_OBJECT
public:
    explicit WindowTitleBarBox(QWidget* child = nullptr, QWidget* parent = nullptr);
};

// Pressing and dragging in it moves the window; a double click maximises the window or
// restores it when maximised.
class ZORVAN_ENGINE_EXPORT MoveWindowArea : public QWidget {
    Q_OBJECT
public:
    explicit MoveWindowArea(QWidget* parent = nullptr);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    bool dragging_ = false;
    QPoint pressGlobal_;
    QPoint windowAtPress_;
};

// The six colours of a caption button: background and icon, idle, hovered and pressed.
struct ZORVAN_ENGINE_EXPORT WindowButtonColors {
    QColor normal = Qt::transparent;
    QColor mouseOver = QColor(0xFF404040);
    QColor mouseDown = QColor(0xFF202020);
    QColor iconNormal = QColor(0xFFF0F0F0);
    QColor iconMouseOver = QColor(0xFFFFFFFF);
    QColor iconMouseDown = QColor(0xFFF0F0F0);
};

// A caption button that acts on its own top-level window.
class ZORVAN_ENGINE_EXPORT WindowButton : public QAbstractButton {
    Q_OBJECT
public:
    enum class Action { minimize, maximizeOrRestore, close };

    WindowButton(Action action, const WindowButtonColors& colors = {}, QWidget* parent = nullptr);

    Action action() const { return action_; }
    const WindowButtonColors& colors() const { return colors_; }
    void setColors(const WindowButtonColors& colors);

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void act();
    void drawIcon(QPainter& painter, const QRectF& box) const;

    Action action_;
    WindowButtonColors colors_;
    bool hovered_ = false;
};

// A border of one colour and width around a child that fills the rest.
class ZORVAN_ENGINE_EXPORT WindowBorder : public QWidget {
    Q_OBJECT
public:
    WindowBorder(const QColor& color, int width, QWidget* child = nullptr, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor color_;
    int width_;
};

} // namespace engine
