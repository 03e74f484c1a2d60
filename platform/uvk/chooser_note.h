#pragma once

#include <QDialog>

namespace uvk_dialog {

// The note shown over the launcher's window while the desktop's chooser is up: it says where the
// choice is made, and its Cancel (or Escape, or its close button) ends the choice. A dialog of the
// window with the chooser's title; it brings its own title bar where the platform draws none.
// Keys meant for the chooser may reach the note (the window manager gives it the focus for a
// moment): none of them but Escape does anything, so Return typed after a path ends no pick.
class ChooserNote : public QDialog {
    Q_OBJECT

public:
    // `platform`: the platform's frame where it draws one, else its own; `own`: its own anywhere.
    enum class Frame { platform, own };

    ChooserNote(QWidget* window, const QString& title, Frame frame);

protected:
    void keyPressEvent(QKeyEvent* event) override;
};

} // namespace uvk_dialog
