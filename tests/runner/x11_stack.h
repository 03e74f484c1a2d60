#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QProcess>
#include <QSize>
#include <QString>
#include <xcb/xcb.h>

// twm as the window manager of the test's display, for as long as the object lives.
class Twm {
public:
    Twm();
    ~Twm();

    Twm(const Twm&) = delete;
    Twm& operator=(const Twm&) = delete;

private:
    QProcess process_;
};

// The X server's view of top-level windows, for tests that run under a window manager: whether
// a window is mapped and whether it is the top of the stack, and what a user's minimise asks.
class X11Stack {
public:
    // Connects to DISPLAY; connected() is false when that fails.
    X11Stack();
    ~X11Stack();

    X11Stack(const X11Stack&) = delete;
    X11Stack& operator=(const X11Stack&) = delete;

    bool connected() const { return connection_ != nullptr; }

    // Whether a window manager manages the root window's children.
    bool windowManagerRuns() const;

    // The client window titled `title` (one with a class), searched below the root's children
    // (the window manager's frames); 0 when there is none.
    xcb_window_t find(const QByteArray& title) const;

    // The size of the window as the X server has it.
    QSize size(xcb_window_t window) const;

    // Mapped and viewable (a minimised window is not).
    bool viewable(xcb_window_t window) const;

    // Its frame is the topmost mapped child of the root.
    bool onTop(xcb_window_t window) const;

    // Asks the window manager to minimise the window, as a task bar does (ICCCM WM_CHANGE_STATE).
    void minimise(xcb_window_t window);

    // A plain mapped window of the given size, which the window manager puts on top.
    xcb_window_t cover(int width, int height);

    // The window's text property `name`; empty when it has none.
    QByteArray text(xcb_window_t window, const char* name) const;

    // From now on, takes the startup-notification messages that clients send to the root window.
    void listenForStartupMessages();
    // Those received whole so far, without their NUL, in the order they ended.
    QList<QByteArray> startupMessages();

private:
    xcb_window_t topLevelOf(xcb_window_t window) const;
    xcb_atom_t atom(const char* name) const;

    xcb_connection_t* connection_ = nullptr;
    xcb_window_t root_ = 0;
    QHash<xcb_window_t, QByteArray> partialMessages_;
    QList<QByteArray> startupMessages_;
};
