/*
 * Fills the table of functions through which the store reaches its neighbours. Picture conversion,
 * its clean-up and uploading are passed on to the application's helpers, the user's own presence
 * is a fixed offline, and the program starts and other users' presence fail with an exception.
 * presenceTimeout is not set here and keeps its default of 5000 ms.
 */
#include "app/utils/configuration.h"
#include "app/utils/file_uploader.h"
#include "app/utils/image_converter.h"
#include "app/view/main_view/store/main_page_services.h"

#include <stdexcept>

namespace {

// Starting the creation tool and the game player is not part of this build yet.
QCoro::Task<std::optional<StartedProgram>> programsNotAvailable() {
    throw std::runtime_error("starting the creation tool and the game player is not available in this build");
    // Never reached, but its presence makes this function a coroutine. The exception is therefore
    // stored in the task and thrown where the task is awaited, not at the call.
    co_return std::nullopt;
}

} // namespace

MainPageServices defaultMainPageServices() {
    MainPageServices services;
    services.startStudio = [](StudioStart) {
        return programsNotAvailable();
    };
    services.startLauncher = [](LauncherStart) {
        return programsNotAvailable();
    };
    services.ownPresence = [] {
        return Wemble::UserStateTypeOffLine;
    };
    services.otherUserState = [](QString) -> QCoro::Task<Wemble::UserStateType> {
        throw std::runtime_error("the chat service is not available in this build");
        // As above, this makes the lambda a coroutine. The store's presence lookup catches the
        // exception when it awaits the task, and the owner is shown offline at once, without
        // waiting for the timeout.
        co_return Wemble::UserStateTypeOffLine;
    };
    services.convertImage = [](QString imagePath) {
        return image_converter::convertImageV2(imagePath);
    };
    services.removeConverted = [](const QStringList& files) {
        image_converter::removeOutput(files);
    };
    services.uploadFile = [](QString url, double total, double before, QString file,
                             std::function<void(double)> progress) {
        // Upload hosts are trusted like the services: the system's roots and the deployment's.
        file_uploader::Options options;
        options.extraRoots = QSslCertificate::fromData(configuration::certPem().toUtf8());
        return file_uploader::uploadFileV2(url, total, before, file, std::move(progress), options);
    };
    return services;
}
