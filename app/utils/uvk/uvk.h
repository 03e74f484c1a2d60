#pragma once

#include "app/utils/uvk/bridge_method.h"

#include <QString>
#include <optional>

namespace engine {
class BinaryMessenger;
}

// The launcher's bridge to the creation tool (pipe 0) and the game player (pipe 1).
namespace uvk {

constexpr int32_t kStudioPipe = 0;
constexpr int32_t kLauncherPipe = 1;

// Gives the development kit its settings and starts it, takes the methods the game player may
// call, answers "window_closed" on the runner's channel by stopping the readers, and starts
// one reader per pipe. Once per process (std::logic_error after that); std::runtime_error when
// the library cannot be opened or lacks a function, before anything is started.
void initialize(engine::BinaryMessenger& messenger, BridgeMethods methods);

// "crash.log" in the application-support folder, where the library appends a fatal signal.
QString crashLogPath();

// The crash log a previous run left, read as bytes and decoded lossily; the file is deleted
// whenever it exists, also when it cannot be read. None when there is no crash log. Never
// throws: a failure is logged.
std::optional<QString> processCrashLog();

// Tells both programs that the user signed out: the bare text {"name":"Logout"} with its 0
// byte, first on pipe 0, then on pipe 1. Nothing when the bridge was never started.
void sendLogoutMessage();

// Makes both readers return and waits for them: when the window closes and when the
// application quits. Messages on the pipes are not read afterwards.
void stopReaders();

} // namespace uvk
