#pragma once

#include <QWidget>
#include <functional>

// Makes any view clickable: a primary-button click on it (press and release inside) runs the
// callback; a secondary-button click is taken and does nothing.
class MouseEventListener : public QWidget {
    Q_OBJECT

public:
    MouseEventListener(QWidget* child, std::function<void()> onTap, QWidget* parent = nullptr);

    QWidget* child() const { return child_; }

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QWidget* child_;
    std::function<void()> onTap_;
    bool pressed_ = false;
};
