#pragma once

#include "platform/uvk/uvk.h"

#include <atomic>
#include <cstdint>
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
};

} // namespace uvk

struct uvk_download {
    std::vector<uvk::DownloadEntry> entries;
    uvk_download_completed_callback completed = nullptr;
    std::atomic<uint64_t> received{0};
    std::atomic<bool> stopRequested{false};
    std::atomic<int32_t> stopCode{0};
    std::atomic<bool> started{false};

    std::mutex mutex;              // guards the two fields below
    void* activeMulti = nullptr;   // the running transfer set, woken by a stop
    std::optional<int32_t> reason; // set when the download has ended
};

struct uvk_cursor {
    std::vector<uvk::DownloadEntry> entries;
    size_t next = 0; // index of the entry after the current one
};

namespace uvk {

// A new handle, kept for the rest of the process: the interface has no call that frees one, and
// a worker may still use it after its caller has gone.
uvk_download* newDownload();

// Runs every queued transfer of the handle on the calling thread and returns the unfinished
// entries; sets the handle's reason.
uvk_cursor* runDownload(uvk_download& download);

// Asks a running (or not yet started) download to end as soon as possible.
void stopDownload(uvk_download& download, int32_t code);

} // namespace uvk
