#include "platform/uvk/chooser_note.h"

#include "platform/uvk/dialog_title_bar.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QVBoxLayout>

namespace uvk_dialog {

ChooserNote::ChooserNote(QWidget* window, const QString& title, Frame frame) : QDialog(window) {
    setObjectName(QStringLiteral("UvkPortalWait"));
    setWindowTitle(title);
    setWindowModality(Qt::ApplicationModal);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(
        new QLabel(QStringLiteral("Choose the file in the desktop\u2019s file chooser."), this));
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Cancel, this);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    if (frame == Frame::own) {
        giveTitleBar(*this);
    } else {
        giveTitleBarOnWayland(*this);
    }
}

} // namespace uvk_dialog
