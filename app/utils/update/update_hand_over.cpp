// The last step of an update run: the update script, the updater and the launcher's exit.
#include "app/utils/atomic_file.h"
#include "app/utils/logger.h"
#include "app/utils/update/update_files_manager.h"
#include "app/utils/update/update_script.h"
#include "app/utils/update/updater_start.h"

#include <QFileInfo>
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

QCoro::Task<UpdateFilesManager::HandOver> UpdateFilesManager::updateDesktop() {
    QByteArray script;
    if (needUpdateFiles(desktopInfo)) {
        if (!desktopInfo.tempDirectory || !desktopInfo.workingDirectory) {
            throw std::runtime_error("the launcher's plan has no temp or working folder");
        }
        script = update_files_manager::generateSelfUpdateScript(
            desktopInfo.filesToDelete, valuesOf(desktopInfo.filesToUpdate), desktopInfo.remoteLinks,
            *desktopInfo.tempDirectory, *desktopInfo.workingDirectory);
    }
    // Written whole or not at all, and readable only by this user: the updater may run it with
    // raised rights.
    if (!atomic_file::write(updateScriptPath(), script)) {
        throw std::runtime_error("cannot write the update script " + updateScriptPath().toStdString());
    }
    try {
        start_process::startQxr(environment_, updaterPath(), updateScriptPath(),
                                environment_.applicationPath);
    } catch (const std::runtime_error&) {
        const QFileInfo updater(updaterPath());
        if (updater.isFile() && updater.isExecutable()) {
            throw;
        }
        // Retrying cannot help until an updater is installed; the files already fetched are
        // kept and not fetched again.
        logger::log("No updater at " + updaterPath() +
                        " to apply the update: the launcher starts without it" +
                        (needUpdateFiles(desktopInfo) && desktopInfo.tempDirectory
                             ? "; its new files wait in " + *desktopInfo.tempDirectory + " for a later start"
                             : QString()),
                    LogLevel::error);
        co_return HandOver::noUpdater;
    }
    environment_.exitProcess(0);
    co_return HandOver::started;
}
