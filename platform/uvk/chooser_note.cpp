/*
 * Builds a small modal dialog with a one-line message and a Cancel button, and filters the keys
 * that reach it so that only a plain Escape ends it.
 */
#include "platform/uvk/chooser_note.h"

#include "platform/uvk/dialog_title_bar.h"

#include <QDialogButtonBox>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace uvk_dialog {

ChooserNote::ChooserNote(QWidget* window, const QString& title, Frame frame) : QDialog(window) {
    setObjectName(QStringLiteral("UvkPortalWait"));
    // Set before the title bar is added below, which copies the title into its label.
    setWindowTitle(title);
    setWindowModality(Qt::ApplicationModal);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(
        new QLabel(QStringLiteral("Choose the file in the desktop\u2019s file chooser."), this));
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Cancel, this);
    // Neither focused nor the default button: Return and Space never press it.
    QPushButton* cancel = buttons->button(QDialogButtonBox::Cancel);
    cancel->setFocusPolicy(Qt::NoFocus);
    cancel->setAutoDefault(false);
    cancel->setDefault(false);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    if (frame == Frame::own) {
        giveTitleBar(*this);
    } else {
        giveTitleBarOnWayland(*this);
    }
}

// Leaves out the base class, whose handling of Return could press a button; Escape with a modifier
// such as Shift is swallowed too.
void ChooserNote::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        reject();
    }
    event->accept();
}

} // namespace uvk_dialog
