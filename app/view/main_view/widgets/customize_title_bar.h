#pragma once

#include "platform/engine/window_frame_widgets.h"

#include <QPointer>
#include <QWidget>

class PolkaView;

// The frames every screen draws itself in: the window has no system frame.
namespace customize_title_bar {

// Minimise and maximise-or-restore.
const engine::WindowButtonColors& buttonColors();
// Close: the same, but the pressed icon keeps the frame's default colour.
const engine::WindowButtonColors& closeButtonColors();

} // namespace customize_title_bar

// The three caption buttons in a row: minimise, maximise-or-restore, close.
class WindowButtons : public QWidget {
    Q_OBJECT

public:
    explicit WindowButtons(QWidget* parent = nullptr);
};

// The frame of a main page: the 180-wide navigation column beside the body, a drag strip on
// top of both, the caption buttons at the top right and the dotted decoration behind the body.
class TwoPartTitleBar : public QWidget {
    Q_OBJECT

public:
    TwoPartTitleBar(QWidget* nav, QWidget* body, QWidget* parent = nullptr);

    QWidget* nav() const { return nav_; }
    QWidget* body() const { return body_; }
    PolkaView* polka() const { return polka_; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QWidget* nav_;
    QWidget* body_;
    QWidget* rightColumn_;
    QWidget* rightContent_;
    PolkaView* polka_;
};

// The frame of the screens without navigation: a title strip of the given colour with the drag
// area and the caption buttons, the body below.
class SingleBodyTitleBar : public QWidget {
    Q_OBJECT

public:
    SingleBodyTitleBar(QWidget* body, QRgb color, QWidget* parent = nullptr);

    QWidget* body() const { return body_; }

private:
    QWidget* body_;
};
