#include "platform/uvk/widget_file_dialog.h"

#include <QEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QSettings>
#include <QStyle>
#include <QTemporaryDir>
#include <QToolButton>
#include <QWindow>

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

// The dialog's own title bar: its title and a close button that cancels; a drag on it moves the
// dialog.
class TitleBar : public QWidget {
public:
    explicit TitleBar(QDialog* dialog) : QWidget(dialog), dialog_(dialog) {
        auto* layout = new QHBoxLayout(this);
        layout->setContentsMargins(12, 4, 4, 4);
        auto* title = new QLabel(dialog->windowTitle(), this);
        QFont bold = title->font();
        bold.setBold(true);
        title->setFont(bold);
        layout->addWidget(title, 1);
        auto* close = new QToolButton(this);
        close->setIcon(style()->standardIcon(QStyle::SP_TitleBarCloseButton, nullptr, this));
        close->setAutoRaise(true);
        close->setAccessibleName(QStringLiteral("Close"));
        close->setToolTip(QStringLiteral("Close"));
        close->setFocusPolicy(Qt::NoFocus);
        connect(close, &QToolButton::clicked, dialog, &QDialog::reject);
        layout->addWidget(close);
        dialog->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == dialog_ && event->type() == QEvent::Resize) {
            setGeometry(0, 0, dialog_->width(), sizeHint().height());
        }
        return QWidget::eventFilter(watched, event);
    }

    void mousePressEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton && dialog_->windowHandle() != nullptr) {
            dialog_->windowHandle()->startSystemMove();
        }
    }

    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), palette().button());
        painter.fillRect(0, height() - 1, width(), 1, palette().mid());
    }

private:
    QDialog* dialog_;
};

// On Wayland Qt draws the title bars of its windows itself, and only with its GL client buffer
// integration, which the launcher leaves out to spare memory: its dialog would come without a
// title bar or a close button. There the dialog goes without the platform's frame and has a bar
// of its own above its content. (A native dialog of the platform theme brings its own frame;
// this one then stays hidden.)
void giveTitleBarOnWayland(QFileDialog& dialog) {
    if (!QGuiApplication::platformName().startsWith(QLatin1String("wayland"))) {
        return;
    }
    dialog.setWindowFlag(Qt::FramelessWindowHint);
    const auto* bar = new TitleBar(&dialog);
    dialog.setContentsMargins(0, bar->sizeHint().height(), 0, 0);
}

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
    if (!patterns.isEmpty()) {
        dialog->setNameFilter(patterns.join(QLatin1Char(' ')));
    }
    dialog->setDirectory(folder);
    giveTitleBarOnWayland(*dialog);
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
