#pragma once

#include <QUrl>

namespace start_process {

// Opens the address in the user's browser through the desktop's opener, xdg-open, started
// detached with the environment the launcher was given (none of the variables the launcher set
// for itself and its own programs); its child gets the descriptor limit of the launcher's start
// (descriptor_limit.h). Where the desktop has no xdg-open, Qt's own choice of opener takes it.
void openUrl(const QUrl& url);

} // namespace start_process
