#pragma once

#include "app/utils/update/update_environment.h"
#include "platform/common/file_descriptor.h"

#include <QString>
#include <QStringList>
#include <chrono>
#include <optional>
#include <qcoro/qcorotask.h>

namespace start_process {

// Starts the updater with "false", the launcher's process id, the script's path and the
// launcher's path through the environment's startDetached, off the UI thread, with the process's
// environment as it is when called. The gate, when held, is handed on to it, and so is the reading
// end of the pipe of links, when given (updater_handshake.h); an updater of an earlier release
// that takes its own gate instead is started again once it has ended, without the gate, which is
// let go. The updater once it has shown that it runs; nothing when it cannot be started or ends
// before that.
QCoro::Task<std::optional<ProcessIdentity>> startQxr(const UpdateEnvironment& environment,
                                                     const QString& updaterPath, const QString& scriptPath,
                                                     const QString& applicationPath, FileDescriptor gate = {},
                                                     int linksPipe = -1);

// Starts the program in a session of its own, with that environment ("NAME=value" entries), so
// that it outlives the launcher, and waits until it shows that it runs (see
// platform/common/updater_handshake.h); its process id goes to `started`. Nothing then; else why
// not: it cannot be started, it ended first (with what the system wrote on its standard error),
// or it did not show it within `patience` (it is then ended). The descriptors that the environment
// names as the gate and the pipe of links are handed on; `ownGate`, when given, is set when the
// program was handed the gate and did not show that it took it. Blocks.
std::optional<QString> startAndAwaitRunning(const QString& program, const QStringList& arguments,
                                            const QStringList& environment,
                                            std::chrono::milliseconds patience, qint64* started,
                                            bool* ownGate = nullptr);

// Ends a program that startAndAwaitRunning started, and waits for it.
void stop(qint64 pid);

} // namespace start_process
