#pragma once

#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QSize>
#include <QString>
#include <QWidget>
#include <memory>

class QEvent;

// The runner's top-level window: a widget whose events go through a virtual handler first,
// with one child (the engine's view) kept filling it. Closing it destroys it and, when asked
// to, ends the application's event loop.
class Win32Window {
public:
    // The window frame recognises the main window by this name.
    static constexpr char kObjectName[] = "ENGINE_RUNNER_WIN32_WINDOW";

    Win32Window();
    virtual ~Win32Window();

    Win32Window(const Win32Window&) = delete;
    Win32Window& operator=(const Win32Window&) = delete;

    // Makes the window at origin and size in logical pixels (Qt applies each screen's scale)
    // after destroying an earlier one; false when the window or its content fails.
    bool create(const QString& title, QPoint origin, QSize size);
    void destroy();

    // Adopts the child, which then fills the window and has the keyboard focus.
    void setChildContent(QWidget* child);
    void setQuitOnClose(bool quitOnClose) { quitOnClose_ = quitOnClose; }
    QRect clientArea() const;

    // Brings the window to the front, minimised or not, but only once it is shown: until the
    // application shows it, it stays hidden. The activation token, when given, is the desktop's
    // permission for that where only the compositor may grant it (Wayland); the start's id, the
    // start whose launch feedback ends then (X11).
    void raiseIfShown(const QString& activationToken = {}, const QString& startupId = {});

    // The window; none before create() and once it is closed or destroyed.
    QWidget* window() const { return window_; }

protected:
    // Every event of the window passes through here first; true consumes it, so the widget's
    // own handling is skipped.
    virtual bool messageHandler(QWidget& window, QEvent& event);
    // Called at the end of create(); false makes create() fail.
    virtual bool onCreate() { return true; }
    // Called when the window goes away (closed or destroyed).
    virtual void onDestroy() {}

private:
    class Frame;

    void handleClose();
    void finishClose();

    // The widget outlives a close (it cannot be deleted inside its own event) until destroy().
    std::unique_ptr<QWidget> widget_;
    QWidget* window_ = nullptr;
    QPointer<QWidget> child_;
    bool quitOnClose_ = false;
};
