#pragma once

class QDialog;

namespace uvk_dialog {

// A title bar of the dialog's own above its content, in place of the platform's frame: its title
// and a close button that cancels; a drag on it moves the dialog.
void giveTitleBar(QDialog& dialog);

// The same where the platform draws no frame around the process's dialogs: on Wayland Qt draws
// the title bars of its windows itself, and only with its GL client buffer integration, which the
// launcher leaves out to spare memory.
void giveTitleBarOnWayland(QDialog& dialog);

} // namespace uvk_dialog
