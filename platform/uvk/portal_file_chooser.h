#pragma once

#include <QString>
#include <QStringList>
#include <optional>

class QWidget;

namespace uvk_dialog {

// The desktop's own file chooser through the XDG desktop portal on the session bus, modal over
// the window; nullopt when no portal answers (none on the bus, or one without a file chooser),
// else the chosen path, or "" when the user cancelled.
std::optional<QString> openWithPortal(QWidget* window, const QString& title, const QStringList& patterns,
                                      const QString& folder);

} // namespace uvk_dialog
