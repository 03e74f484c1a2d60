#include "app/utils/update/update_environment.h"

#include "app/utils/logger.h"
#include "app/utils/path.h"
#include "app/utils/salt.h"
#include "app/utils/settings.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QProcess>

QString UpdateEnvironment::desktopWorkingDirectory() const {
    return QFileInfo(applicationPath).absolutePath();
}

bool UpdateEnvironment::isDedicatedInstall() const {
    return QFileInfo::exists(desktopWorkingDirectory() + "/wardle.json");
}

UpdateEnvironment UpdateEnvironment::fromProcess() {
    UpdateEnvironment environment;
    environment.applicationSupportDirectory = path::applicationSupportDirectory();
    environment.temporaryDirectory = path::temporaryDirectory();
    environment.applicationPath = QCoreApplication::applicationFilePath();
    environment.skipStudioUpdate = salt::skipStudioUpdate();
    environment.skipLauncherUpdate = salt::skipLauncherUpdate();
    try {
        environment.allowHttpEndpoints =
            DeploymentSettings::load(DeploymentSettings::defaultFile()).updatesAllowHttp;
    } catch (const std::exception& error) {
        logger::log("update settings unreadable: " + QString::fromUtf8(error.what()), LogLevel::warning);
    }
    environment.startDetached = [](const QString& program, const QStringList& arguments) {
        return QProcess::startDetached(program, arguments);
    };
    environment.exitProcess = [](int code) {
        QCoreApplication::exit(code);
    };
    return environment;
}
