#pragma once

#include <QString>

class QWidget;

// What bringing a window forward needs of Wayland beyond Qt: Qt 6.4 hands the compositor an
// activation token only through the process's environment, which must not change once other
// threads may read it. This asks the compositor itself, over xdg-activation.
namespace engine::wayland_activation {

// Asks the compositor to activate `window` with `token`, the permission a desktop gave a start to
// bring a window forward. Does nothing where the application is not on Wayland, the token is
// empty, the window has no surface or the compositor offers no xdg-activation.
void activate(QWidget& window, const QString& token);

} // namespace engine::wayland_activation
