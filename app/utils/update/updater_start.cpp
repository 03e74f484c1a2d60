#include "app/utils/update/updater_start.h"

#include "app/utils/logger.h"

#include <QCoreApplication>
#include <stdexcept>

namespace start_process {

void startQxr(const UpdateEnvironment& environment, const QString& updaterPath, const QString& scriptPath,
              const QString& applicationPath) {
    const QString pid = QString::number(QCoreApplication::applicationPid());
    logger::log("Start updater using pid=" + pid + ", applicationPath=" + applicationPath);
    if (!environment.startDetached(updaterPath, {"false", pid, scriptPath, applicationPath})) {
        throw std::runtime_error("cannot start the updater " + updaterPath.toStdString());
    }
}

} // namespace start_process
