#pragma once

#include "platform/uvk/uvk.h"

#include <QString>
#include <string>

namespace uvk_test {

// Pipes of the test process (host mode, set up once with a short send timeout); each test
// uses a pipe of its own, since a stopped pipe stays stopped.
enum TestPipe : int32_t {
    roundTrip = 0,
    launcherChannel = 1,
    replacedPeer = 2,
    nonReadingPeer = 3,
    withoutPeer = 4,
    otherUser = 5,
    invalidLength = 6,
    stopped = 7,
    frameLimits = 8,
    peerSerials = 9,
    pipeCount = 10
};
constexpr int kSendTimeoutMs = 1000;
constexpr int32_t kFirstId = 1000;
constexpr int32_t kIdCount = 3;

// Gives the settings and calls uvk_initialize the first time.
void initializeLibrary();

// A library text as a std::string, released afterwards.
std::string take(char* text);

QString pipeName(int32_t pipe);

} // namespace uvk_test
