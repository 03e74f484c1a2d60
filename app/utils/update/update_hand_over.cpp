// The last step of an update run: the update script, the updater and the launcher's exit.
#include "app/utils/atomic_file.h"
#include "app/utils/logger.h"
#include "app/utils/update/hand_over_note.h"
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
    const bool ownFiles = needUpdateFiles(desktopInfo);
    if (ownFiles) {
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
    // The other trees were changed in place by the download: with nothing of the launcher's own
    // to apply, a missing updater is no failure.
    if (!ownFiles && !QFileInfo::exists(updaterPath())) {
        logger::log("The update is in place: the launcher's own files needed nothing, so it goes on "
                    "without an updater (there is none at " +
                    updaterPath() + ")");
        co_return HandOver::inPlace;
    }
    const QString support = environment_.applicationSupportDirectory;
    if (!hand_over_note::write(support, versionReply)) {
        logger::log("cannot note the hand-over to the updater in " + support, LogLevel::warning);
    }
    QCoro::Task<bool> starting = start_process::startQxr(environment_, updaterPath(), updateScriptPath(),
                                                         environment_.applicationPath);
    const bool started = co_await std::move(starting);
    if (!started) {
        hand_over_note::remove(support);
        if (!ownFiles) {
            logger::log("The updater " + updaterPath() +
                            " cannot be started: the update is in place all the same, as the "
                            "launcher's own files needed nothing",
                        LogLevel::warning);
            co_return HandOver::inPlace;
        }
        // Retrying cannot help until an updater that runs is installed: a missing one, one
        // without its run bit, or one the system cannot start or load (another format, a
        // missing loader or library). The files already fetched are kept and not fetched again.
        const QFileInfo updater(updaterPath());
        const QString problem =
            !updater.exists() ? "No updater at " + updaterPath() + " to apply the update"
            : !updater.isExecutable()
                ? "The updater " + updaterPath() + " is not runnable and cannot apply the update"
                : "The updater " + updaterPath() + " cannot be started to apply the update";
        logger::log(problem + ": the launcher starts without it" +
                        (desktopInfo.tempDirectory
                             ? "; its new files wait in " + *desktopInfo.tempDirectory + " for a later start"
                             : QString()),
                    LogLevel::error);
        co_return HandOver::noUpdater;
    }
    environment_.exitProcess(0);
    co_return HandOver::started;
}
