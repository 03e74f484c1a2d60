#pragma once

#include <QString>

namespace engine {
class AppContext;
}

namespace startup {

// The files the start-up reads, all beside the running executable in a shipped bundle.
struct StartupFiles {
    QString wardleFile;
    QString wardleLibrary;
    QString settingsFile;

    static StartupFiles besideExecutable();
};

// Exit statuses of a start-up that cannot go on; the window is never shown then.
inline constexpr int kExitUnverifiedConfiguration = 2;
inline constexpr int kExitStartupFailed = 3;

// Brings the application's services up in their fixed order, installs the root view and shows
// the window once it is ready. Returns at once; the work runs on the event loop. A file that is
// not authentic, or any error before the root view is installed, ends the process.
void main(engine::AppContext& context, const StartupFiles& files);

} // namespace startup
