/*
 * Fills an UpdateEnvironment from the running process: its folders, its switches, and the
 * callbacks that start the updater, read the clock and end the launcher. Both questions about the
 * launcher's folder derive from applicationPath, so setting that one field moves them together.
 * The link callbacks are left unset here, which stands for no links.
 */
#include "app/utils/update/update_environment.h"

#include "app/utils/logger.h"
#include "app/utils/path.h"
#include "app/utils/salt.h"
#include "app/utils/settings.h"
#include "app/utils/update/updater_start.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFileInfo>

QString UpdateEnvironment::desktopWorkingDirectory() const {
    return QFileInfo(applicationPath).absolutePath();
}

bool UpdateEnvironment::isDedicatedInstall() const {
    // A link whose target is missing counts as absent here, so such a folder is left alone.
    return QFileInfo::exists(desktopWorkingDirectory() + "/wardle.json");
}

UpdateEnvironment UpdateEnvironment::fromProcess() {
    UpdateEnvironment environment;
    environment.applicationSupportDirectory = path::applicationSupportDirectory();
    environment.temporaryDirectory = path::temporaryDirectory();
    environment.applicationPath = QCoreApplication::applicationFilePath();
    environment.skipStudioUpdate = salt::skipStudioUpdate();
    environment.skipLauncherUpdate = salt::skipLauncherUpdate();
    // Unreadable settings do not stop the start: the flag keeps its default of false and plain
    // http stays refused.
    try {
        environment.allowHttpEndpoints =
            DeploymentSettings::load(DeploymentSettings::defaultFile()).updatesAllowHttp;
    } catch (const std::exception& error) {
        logger::log("update settings unreadable: " + QString::fromUtf8(error.what()), LogLevel::warning);
    }
    environment.startDetached = [](const QString& program, const QStringList& arguments,
                                   const QStringList& variables,
                                   bool* ownGate) -> std::optional<ProcessIdentity> {
        // Loading takes milliseconds; the patience is for a machine under heavy load.
        qint64 pid = 0;
        const std::optional<QString> problem = start_process::startAndAwaitRunning(
            program, arguments, variables, std::chrono::seconds(15), &pid, ownGate);
        if (problem) {
            logger::log("The updater " + program + " did not run: " + logger::outside(*problem),
                        LogLevel::error);
            return std::nullopt;
        }
        // Without an identity the result is empty, just as after a failed start, so the caller has
        // one failure to handle.
        std::optional<ProcessIdentity> updater = ProcessIdentity::of(pid);
        if (!updater) {
            // Not to be told from another process later: stopped while it waits for this one.
            start_process::stop(pid);
            logger::log("The updater " + program + " runs but cannot be told apart from other processes",
                        LogLevel::error);
        }
        return updater;
    };
    environment.nowMs = [] {
        return QDateTime::currentMSecsSinceEpoch();
    };
    environment.exitProcess = [](int code) {
        // This asks the event loop to end; code after the call still runs until control returns to
        // the loop.
        QCoreApplication::exit(code);
    };
    return environment;
}
