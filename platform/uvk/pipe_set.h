#pragma once

#include "platform/uvk/pipe.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace uvk {

// The pipes made by uvk_initialize from the settings.
class PipeSet {
public:
    // Host mode creates one listening socket per pipe in a private folder and publishes each
    // path as "uvk.pipes.beta.N.name"; client mode connects to the given names. A pipe that
    // cannot be set up stays unavailable; the reason goes to standard error.
    void initialize();
    // Null for an unknown or unavailable pipe, and before initialize().
    Pipe* pipe(int32_t index) const;
    std::chrono::milliseconds sendTimeout() const { return sendTimeout_; }

private:
    void hostPipes(int count);
    void connectPipes(int count);

    std::vector<std::unique_ptr<Pipe>> pipes_;
    std::chrono::milliseconds sendTimeout_{2000};
    std::atomic<bool> ready_{false};
};

// Lives for the whole process; its socket files are removed when the process exits normally.
PipeSet& pipeSet();

// The private folder of the pipe sockets: "$XDG_RUNTIME_DIR/zorvan-uvk", or
// "/tmp/zorvan-uvk-<uid>" when the runtime folder is missing or its path is not link-safe.
// Created with mode 0700; throws std::system_error when it is not a folder of this user.
std::string privateSocketFolder();

// Characters a pipe name may hold, since the name is pasted into a link unescaped.
bool isLinkSafe(const std::string& text);

} // namespace uvk
