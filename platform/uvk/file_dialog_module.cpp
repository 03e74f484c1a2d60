#include "platform/uvk/file_dialog_entry.h"
#include "platform/uvk/portal_file_chooser.h"
#include "platform/uvk/widget_file_dialog.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QThread>
#include <QWidget>
#include <cstdlib>
#include <cstring>
#include <optional>

namespace {

// "jpg,png" becomes "*.jpg", "*.png"; anything but letters and digits is left out.
QStringList namePatterns(const QString& extensions) {
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9]+$"));
    QStringList patterns;
    for (const QString& part : extensions.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const QString extension = part.trimmed();
        if (plain.match(extension).hasMatch()) {
            patterns << QStringLiteral("*.") + extension;
        }
    }
    return patterns;
}

// The folder of the last file chosen in this process; empty before the first.
QString& lastPickFolder() {
    static QString folder;
    return folder;
}

// Where a dialog starts: where the last pick was, else the user's Pictures, else home.
QString startFolder() {
    const QString& last = lastPickFolder();
    if (!last.isEmpty() && QDir(last).exists()) {
        return last;
    }
    const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    return !pictures.isEmpty() && QDir(pictures).exists() ? pictures : QDir::homePath();
}

// A window the user can see: the web views draw into windows that are never on the screen.
bool onScreen(const QWidget* window) {
    return window != nullptr && window->isVisible() && !window->testAttribute(Qt::WA_DontShowOnScreen);
}

// The window the user asked from: the active one, else the one with the keys, else the
// application's main window on the screen. On Wayland the compositor need not hand the activation
// back after a chooser; a dialog given an unseen window for parent would be placed anywhere.
QWidget* askingWindow() {
    for (QWidget* window : {QApplication::activeWindow(),
                            QApplication::focusWidget() ? QApplication::focusWidget()->window() : nullptr}) {
        if (onScreen(window)) {
            return window;
        }
    }
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (onScreen(widget) && widget->windowType() == Qt::Window) {
            return widget;
        }
    }
    return nullptr;
}

// The widget that had the keys before the chooser gets them back once it is gone: on X11 and
// Wayland nothing hands the activation back to the launcher's window by itself (no window
// manager, or a chooser of another process), and its focus widget would wait for it.
void giveFocusBack(QWidget* focused) {
    if (focused == nullptr || !focused->isVisible() || !focused->isEnabled()) {
        return;
    }
    focused->window()->activateWindow();
    focused->setFocus(Qt::OtherFocusReason);
}

} // namespace

char* uvk_file_dialog_open(const char* title, const char* extensions) {
    const auto* application = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (application == nullptr || QThread::currentThread() != application->thread()) {
        return nullptr;
    }
    const QString caption = QString::fromUtf8(title);
    const QStringList patterns = namePatterns(QString::fromUtf8(extensions));
    const QString folder = startFolder();
    // The window and the focused widget may go while the chooser is up.
    const QPointer<QWidget> window = askingWindow();
    const QPointer<QWidget> focused = QApplication::focusWidget();
    const std::optional<QString> fromPortal = uvk_dialog::openWithPortal(window, caption, patterns, folder);
    const QString chosen =
        fromPortal ? *fromPortal : uvk_dialog::openWithWidgets(window, caption, patterns, folder);
    giveFocusBack(focused);
    if (chosen.isEmpty()) {
        return nullptr;
    }
    lastPickFolder() = QFileInfo(chosen).absolutePath();
    return strdup(chosen.toUtf8().constData());
}
