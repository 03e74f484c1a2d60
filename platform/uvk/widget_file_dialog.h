#pragma once

#include <QString>
#include <QStringList>

class QWidget;

namespace uvk_dialog {

// Qt's own file-open dialog (never the platform theme's), modal over the window; the chosen path,
// or "" on cancel. It leaves Qt's settings file shared by every Qt
// program of the user alone.
QString openWithWidgets(QWidget* window, const QString& title, const QStringList& patterns,
                        const QString& folder);

} // namespace uvk_dialog
