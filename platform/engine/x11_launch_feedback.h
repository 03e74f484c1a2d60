#pragma once

#include <QByteArray>
#include <QString>

class QWidget;

// The desktop's launch feedback on X11 (a busy pointer, a task-bar entry) for a start that
// brought an existing window forward: the start's id is the one the desktop gave it
// (DESKTOP_STARTUP_ID), and only the application that got it can end the feedback.
namespace engine::x11_launch_feedback {

// The message that ends the feedback of `startupId`, without its terminating NUL.
QByteArray removeMessage(const QString& startupId);

// Marks `window` as the one `startupId` brought forward, so the window manager may let it take
// the focus. Nothing where the application is not on X11.
void claim(QWidget& window, const QString& startupId);

// Ends the feedback of `startupId`. Nothing where the application is not on X11.
void end(QWidget& window, const QString& startupId);

} // namespace engine::x11_launch_feedback
