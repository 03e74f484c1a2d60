#include "platform/uvk/widget_file_dialog.h"

#include "platform/uvk/dialog_title_bar.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QPointer>
#include <QSettings>
#include <QTemporaryDir>

namespace uvk_dialog {

namespace {

// QFileDialog reads the folders last visited from the settings file that every Qt program of the
// user shares ("QtProject" in the user's settings folder) when it is made, and writes the folders
// visited back when it goes. Meanwhile, the process's user settings are in a temporary folder of
// their own, removed afterwards.
class PrivateUserSettings {
public:
    PrivateUserSettings() : shared_(userSettingsFolder()) {
        if (own_.isValid()) {
            QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, own_.path());
        }
    }

    ~PrivateUserSettings() { QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, shared_); }

    PrivateUserSettings(const PrivateUserSettings&) = delete;
    PrivateUserSettings& operator=(const PrivateUserSettings&) = delete;

private:
    static QString userSettingsFolder() {
        const QSettings probe(QSettings::UserScope, QStringLiteral("QtProject"));
        return QFileInfo(probe.fileName()).absolutePath();
    }

    QString shared_;
    QTemporaryDir own_;
};

} // namespace

QString openWithWidgets(QWidget* window, const QString& title, const QStringList& patterns,
                        const QString& folder) {
    // Held by a guard: closing the window deletes the dialog with it.
    QPointer<QFileDialog> dialog;
    {
        const PrivateUserSettings settings;
        dialog = new QFileDialog(window, title);
    }
    dialog->setObjectName(QStringLiteral("UvkOpenFileDialog"));
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setWindowModality(Qt::ApplicationModal);
    // Never the platform theme's dialog: where that is the desktop's portal, it would ask the
    // portal that has just failed to answer again.
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    if (!patterns.isEmpty()) {
        dialog->setNameFilter(patterns.join(QLatin1Char(' ')));
    }
    dialog->setDirectory(folder);
    uvk_dialog::giveTitleBarOnWayland(*dialog);
    const bool accepted = dialog->exec() == QDialog::Accepted;
    if (dialog.isNull()) {
        return {};
    }
    const QStringList chosen = dialog->selectedFiles();
    {
        const PrivateUserSettings settings;
        delete dialog.data();
    }
    return accepted && !chosen.isEmpty() ? chosen.constFirst() : QString();
}

} // namespace uvk_dialog
