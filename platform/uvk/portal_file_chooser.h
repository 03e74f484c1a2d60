#pragma once

#include <QString>
#include <QStringList>
#include <optional>

class QWidget;

namespace uvk_dialog {

// The desktop's own file chooser through the XDG desktop portal on the session bus, with a note
// modal over the window while it is up; nullopt when no portal answers (none on the bus, one
// without a file chooser, one that does not take the call in time or goes away before its
// answer), else the chosen path, or "" when the user cancelled (in the chooser or on the note).
std::optional<QString> openWithPortal(QWidget* window, const QString& title, const QStringList& patterns,
                                      const QString& folder);

} // namespace uvk_dialog
