#pragma once

#include "app/wemble/proto/relationship.pb.h"

#include <QCoroTask>
#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>
#include <optional>

// A started program: `whenEnded` runs its callback once, when the process has ended and its
// output streams have closed.
struct StartedProgram {
    std::function<void(std::function<void()> onEnded)> whenEnded;
};

// What the creation tool is started with.
struct StudioStart {
    QString gameId;
    QString userId;
    QString templateId;
    QString sceneId;
    QString environment;
    QString region;
    QString desktopSession;
    // Whether the session the start was asked in has ended since (sign-out, kick-out).
    std::function<bool()> sessionEnded;
};

// What the game player is started with.
struct LauncherStart {
    QString userId;
    QString gameId;
    QString environment;
    QString token;
    bool isDraft = false;
};

// The neighbours of the main page store: starting programs, the chat presence, the picture
// converter and the uploader. Each is a function so the store can be driven by real services
// in the application and by local stand-ins in tests and the screen gallery.
struct MainPageServices {
    // Requests the creation tool's token and starts it; nothing when no process was started, as
    // when the session ended before the token came. Throws when the program cannot be started.
    std::function<QCoro::Task<std::optional<StartedProgram>>(StudioStart)> startStudio;
    // Starts the game player with a token already requested.
    std::function<QCoro::Task<std::optional<StartedProgram>>(LauncherStart)> startLauncher;
    // The signed-in user's own presence.
    std::function<Wemble::UserStateType()> ownPresence;
    // Another user's presence from the chat service.
    std::function<QCoro::Task<Wemble::UserStateType>(QString userId)> otherUserState;
    // How long getGameDetail waits for the owner's presence before showing the owner offline.
    std::chrono::milliseconds presenceTimeout{5000};
    // Converts a picture into its three sizes (default, desktop, mobile); the files' paths.
    std::function<QCoro::Task<QStringList>(QString imagePath)> convertImage;
    // Removes what one conversion wrote, once its files are uploaded or given up.
    std::function<void(const QStringList& files)> removeConverted;
    // Uploads one file to a presigned URL with progress over the whole upload; true on status 200.
    std::function<QCoro::Task<bool>(QString presignedUrl, double totalBytes, double bytesDoneBefore,
                                    QString file, std::function<void(double)> progress)>
        uploadFile;
};

// The services of the running application.
MainPageServices defaultMainPageServices();
