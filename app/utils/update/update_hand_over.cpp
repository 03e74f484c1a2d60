// The last step of an update run: the update script, the updater and the launcher's exit.
#include "app/utils/atomic_file.h"
#include "app/utils/logger.h"
#include "app/utils/update/update_files_manager.h"
#include "app/utils/update/update_script.h"
#include "app/utils/update/updater_start.h"

#include <stdexcept>

namespace {

QList<ManifestFile> valuesOf(const OrderedMap<QString, ManifestFile>& files) {
    QList<ManifestFile> values;
    for (const auto& [path, file] : files) {
        values.append(file);
    }
    return values;
}

} // namespace

QCoro::Task<> UpdateFilesManager::updateDesktop() {
    QByteArray script;
    if (needUpdateFiles(desktopInfo)) {
        if (!desktopInfo.tempDirectory || !desktopInfo.workingDirectory) {
            throw std::runtime_error("the launcher's plan has no temp or working folder");
        }
        script = update_files_manager::generateSelfUpdateScript(
            desktopInfo.filesToDelete, valuesOf(desktopInfo.filesToUpdate), *desktopInfo.tempDirectory,
            *desktopInfo.workingDirectory);
    }
    // Written whole or not at all, and readable only by this user: the updater may run it with
    // raised rights.
    if (!atomic_file::write(updateScriptPath(), script)) {
        throw std::runtime_error("cannot write the update script " + updateScriptPath().toStdString());
    }
    start_process::startQxr(environment_, updaterPath(), updateScriptPath(), environment_.applicationPath);
    environment_.exitProcess(0);
    co_return;
}
