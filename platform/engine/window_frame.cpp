#include "platform/engine/window_frame.h"

#include "platform/engine/wayland_activation.h"
#include "platform/engine/window_edges.h"
#include "platform/engine/x11_window.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <utility>

namespace engine {

namespace {

WindowFrameOptions& processOptions() {
    static WindowFrameOptions options;
    return options;
}

struct StartTokens {
    QString activationToken;
    QString startupId;
};

StartTokens& tokensOfTheStart() {
    static StartTokens tokens;
    return tokens;
}

// A window that fills the screen by the user's choice; resizing or moving it would end that.
bool fillsScreen(const QWidget& window) {
    return (window.windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen)) != 0;
}

} // namespace

namespace window_ops {

void minimize(QWidget& window) { window.showMinimized(); }

void bringToFront(QWidget& window, const QString& activationToken, const QString& startupId) {
    x11_window::markStartupId(window, startupId);
    window.setWindowState((window.windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    window.show();
    x11_window::deiconify(window);
    window.raise();
    window.activateWindow();
    // On Wayland only the compositor brings a window forward, for the start's token; it gets the
    // token directly, as Qt would take it only from the process's environment.
    wayland_activation::activate(window, activationToken);
    // On X11 the start's launch feedback ends once the window is in front.
    x11_window::endLaunchFeedback(window, startupId);
}

void maximizeOrRestore(QWidget& window) {
    if (window.isMaximized()) {
        window.showNormal();
    } else {
        window.showMaximized();
    }
}

void close(QWidget& window) { window.close(); }

bool clientPlacesWindows() { return !QGuiApplication::platformName().startsWith(QLatin1String("wayland")); }

void centre(QWidget& window) {
    QScreen* screen = window.screen() != nullptr ? window.screen() : QGuiApplication::primaryScreen();
    if (screen == nullptr) {
        return;
    }
    QRect target(QPoint(), window.frameGeometry().size());
    target.moveCenter(screen->availableGeometry().center());
    window.move(target.topLeft());
}

} // namespace window_ops

void WindowFrame::configure(const WindowFrameOptions& options) { processOptions() = options; }

WindowFrameOptions WindowFrame::options() { return processOptions(); }

void WindowFrame::setStartTokens(const QString& activationToken, const QString& startupId) {
    tokensOfTheStart() = {activationToken, startupId};
}

void WindowFrame::prepareWindow(QWidget& window) {
    if (processOptions().customFrame) {
        window.setWindowFlag(Qt::FramelessWindowHint, true);
        WindowEdges::attach(window);
    }
    if (!processOptions().hiddenAtStartup) {
        window.show();
    }
}

WindowFrame::WindowFrame(QWidget& engineView, QObject* parent) : QObject(parent), engineView_(&engineView) {}

QWidget* WindowFrame::window() const { return engineView_ ? engineView_->window() : nullptr; }

void WindowFrame::minimize() {
    if (QWidget* target = window()) {
        window_ops::minimize(*target);
    }
}

void WindowFrame::maximizeOrRestore() {
    if (QWidget* target = window()) {
        window_ops::maximizeOrRestore(*target);
    }
}

bool WindowFrame::isMaximized() const {
    const QWidget* target = window();
    return target != nullptr && target->isMaximized();
}

void WindowFrame::close() {
    if (QWidget* target = window()) {
        window_ops::close(*target);
    }
}

void WindowFrame::setMinimumSize(QSize size) {
    if (QWidget* target = window()) {
        target->setMinimumSize(size);
    }
}

void WindowFrame::setSize(QSize size) {
    QWidget* target = window();
    if (target == nullptr) {
        return;
    }
    if (fillsScreen(*target)) {
        restoredSize_ = size;
        target->installEventFilter(this);
        return;
    }
    restoredSize_ = QSize();
    target->removeEventFilter(this);
    target->resize(size);
}

void WindowFrame::centre() {
    QWidget* target = window();
    if (target == nullptr || fillsScreen(*target)) {
        return;
    }
    if (!window_ops::clientPlacesWindows()) {
        // The compositor places a window where it maps it, at the size it then has; a shown
        // window that changed size is unmapped here, so that the show that follows maps it anew
        // and the compositor puts it, whole, on the output.
        if (target->isVisible() && target->size() != mappedSize_) {
            target->hide();
        }
        return;
    }
    window_ops::centre(*target);
}

void WindowFrame::show() {
    if (QWidget* target = window()) {
        // The start's tokens are for the window's first showing: the id is set before the window
        // is mapped, so that the window manager reads it then.
        const auto [activationToken, startupId] = std::exchange(tokensOfTheStart(), StartTokens());
        x11_window::markStartupId(*target, startupId);
        target->show();
        target->raise();
        target->activateWindow();
        wayland_activation::activate(*target, activationToken);
        mappedSize_ = target->size();
        x11_window::endLaunchFeedback(*target, startupId);
    }
}

void WindowFrame::present(QSize size) {
    setMinimumSize(size);
    setSize(size);
    centre();
    show();
}

bool WindowFrame::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::WindowStateChange) {
        return QObject::eventFilter(watched, event);
    }
    QWidget* target = window();
    if (watched == target && restoredSize_.isValid() && !fillsScreen(*target) && !target->isMinimized()) {
        target->removeEventFilter(this);
        target->resize(std::exchange(restoredSize_, QSize()));
        // Where the compositor places windows it keeps a restored one where it was.
        if (window_ops::clientPlacesWindows()) {
            window_ops::centre(*target);
        }
    }
    return QObject::eventFilter(watched, event);
}

void WindowFrame::doWhenWindowReady(std::function<void()> callback) {
    if (!callback) {
        return;
    }
    if (ready_) {
        QMetaObject::invokeMethod(this, std::move(callback), Qt::QueuedConnection);
        return;
    }
    whenReady_.push_back(std::move(callback));
}

void WindowFrame::markFirstFrameDrawn() {
    if (ready_) {
        return;
    }
    ready_ = true;
    const auto callbacks = std::move(whenReady_);
    whenReady_.clear();
    for (const auto& callback : callbacks) {
        callback();
    }
}

} // namespace engine
