#pragma once

#include "app/utils/update/update_environment.h"

#include <QString>

namespace start_process {

// Starts the updater with "false", the launcher's process id, the script's path and the
// launcher's path, detached so that it outlives the launcher. Throws std::runtime_error when
// it cannot be started.
void startQxr(const UpdateEnvironment& environment, const QString& updaterPath, const QString& scriptPath,
              const QString& applicationPath);

} // namespace start_process
