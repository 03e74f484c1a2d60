#pragma once

#include "app/utils/update/update_environment.h"

#include <QString>
#include <QStringList>
#include <chrono>
#include <optional>
#include <qcoro/qcorotask.h>

namespace start_process {

// Starts the updater with "false", the launcher's process id, the script's path and the
// launcher's path through the environment's startDetached, off the UI thread, with the process's
// environment as it is when called. The updater once it has shown that it runs; nothing when it
// cannot be started or ends before that.
QCoro::Task<std::optional<ProcessIdentity>> startQxr(const UpdateEnvironment& environment,
                                                     const QString& updaterPath, const QString& scriptPath,
                                                     const QString& applicationPath);

// Starts the program in a session of its own, with that environment ("NAME=value" entries), so
// that it outlives the launcher, and waits until it shows that it runs (see
// platform/common/updater_handshake.h); its process id goes to `started`. Nothing then; else why
// not: it cannot be started, it ended first (with what the system wrote on its standard error),
// or it did not show it within `patience` (it is then ended). Blocks.
std::optional<QString> startAndAwaitRunning(const QString& program, const QStringList& arguments,
                                            const QStringList& environment,
                                            std::chrono::milliseconds patience, qint64* started);

// Ends a program that startAndAwaitRunning started, and waits for it.
void stop(qint64 pid);

} // namespace start_process
