/*
 * Puts up the top-level window and offers its events to messageHandler() before QWidget handles
 * them. create() builds the widget and then lets onCreate() fill it. A close clears window_ at
 * once but leaves widget_ alive until destroy(). A close and destroy() both reach onDestroy(), and
 * create() begins with destroy(), so an override must bear repeated calls, even before a window
 * was made.
 */
#include "runner/win32_window.h"

#include "platform/engine/window_frame.h"

#include <QCoreApplication>
#include <QEvent>

class Win32Window::Frame : public QWidget {
public:
    explicit Frame(Win32Window& owner) : owner_(owner) { setObjectName(kObjectName); }

protected:
    bool event(QEvent* event) override {
        return owner_.messageHandler(*this, *event) || QWidget::event(event);
    }

private:
    Win32Window& owner_;
};

Win32Window::Win32Window() = default;

Win32Window::~Win32Window() { destroy(); }

bool Win32Window::create(const QString& title, QPoint origin, QSize size) {
    destroy();
    widget_ = std::make_unique<Frame>(*this);
    window_ = widget_.get();
    window_->setWindowTitle(title);
    window_->setGeometry(QRect(origin, size));
    engine::WindowFrame::prepareWindow(*window_);
    return onCreate();
}

void Win32Window::destroy() {
    onDestroy();
    window_ = nullptr;
    widget_.reset();
}

void Win32Window::setChildContent(QWidget* child) {
    child_ = child;
    if (window_ == nullptr || child == nullptr) {
        return;
    }
    child->setParent(window_);
    child->setGeometry(clientArea());
    child->show();
    child->setFocus();
}

QRect Win32Window::clientArea() const { return window_ != nullptr ? window_->rect() : QRect(); }

void Win32Window::raiseIfShown(const QString& activationToken, const QString& startupId) {
    if (window_ != nullptr && window_->isVisible()) {
        engine::window_ops::bringToFront(*window_, activationToken, startupId);
    }
}

// Returning false lets QWidget go on with the event, so a close still hides the widget. An
// override has to call this version to keep the close, size and focus handling.
bool Win32Window::messageHandler(QWidget&, QEvent& event) {
    switch (event.type()) {
    case QEvent::Close: handleClose(); break;
    case QEvent::Resize:
        if (child_) {
            child_->setGeometry(clientArea());
        }
        break;
    case QEvent::WindowActivate:
        if (child_) {
            child_->setFocus();
        }
        break;
    default: break;
    }
    return false;
}

void Win32Window::handleClose() {
    if (window_ == nullptr) {
        return;
    }
    // Cleared first, so a second close event queues nothing. The queued call is bound to widget_:
    // a destroy() before it runs drops it.
    window_ = nullptr;
    // A close may be asked for from inside the engine (a reply or a timer of the application),
    // where the engine cannot be shut down; it is shut down from the event loop instead, still
    // before the loop ends.
    QMetaObject::invokeMethod(
        widget_.get(), [this] { finishClose(); }, Qt::QueuedConnection);
}

void Win32Window::finishClose() {
    onDestroy();
    if (quitOnClose_) {
        QCoreApplication::quit();
    }
}
