#pragma once

#include <QString>

class QWidget;

// What bringing a window forward needs of X11 beyond Qt. Each does nothing where the application
// is not on X11.
namespace engine::x11_window {

// The launch feedback (a busy pointer, a task-bar entry) of a start that brought an existing
// window forward is the desktop's: the start's id is the one the desktop gave it
// (DESKTOP_STARTUP_ID), and only the application that got it can end the feedback.

// Marks `window` as the one `startupId` brought forward, so the window manager may let it take
// the focus.
void markStartupId(QWidget& window, const QString& startupId);

// Ends the feedback of `startupId`.
void endLaunchFeedback(QWidget& window, const QString& startupId);

// Asks the window manager to show a window it has iconified, as a client does by mapping it:
// Qt may not have learnt yet that the window was minimised, and then does nothing to show it.
void deiconify(QWidget& window);

} // namespace engine::x11_window
