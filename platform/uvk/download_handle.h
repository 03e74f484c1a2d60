#pragma once

// The download handle and cursor behind the C interface, shared by the library and the module
// that runs the transfers.

#include "platform/uvk/uvk.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace uvk {

// One queued file and, once tried, how it ended.
struct DownloadEntry {
    std::string url;
    std::string path;
    uint64_t size = 0;
    uint64_t start = 0; // where a resume begins: as given until tried, then what the partial file holds
    bool finished = false;
    int32_t failure = 0; // the UVK_REASON_ value of its last failed attempt
    long httpStatus = 0; // the status of that attempt's answer; 0 when none came
    int systemError = 0; // the error number of that attempt's local file failure; 0 for others
};

} // namespace uvk

struct uvk_download {
    std::vector<uvk::DownloadEntry> entries;
    uvk_download_completed_callback completed = nullptr;
    std::atomic<uint64_t> received{0};
    // Bytes of partial files dropped and fetched again: a server that answered a range with the
    // whole file, or data of the wrong size.
    std::atomic<uint64_t> discarded{0};
    std::atomic<bool> stopRequested{false};
    std::atomic<int32_t> stopCode{0};
    std::atomic<bool> started{false};

    std::mutex mutex;                 // guards the three fields below
    std::function<void()> wakeActive; // wakes the running transfers, for a stop
    std::optional<int32_t> reason;    // set when the download has ended
    std::string failures;             // set with it: one line per file that failed
};

struct uvk_cursor {
    std::vector<uvk::DownloadEntry> entries;
    size_t next = 0; // index of the entry after the current one
};
