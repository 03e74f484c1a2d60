/*
 * Runs a download through a function looked up in the transfers module and turns its entries into
 * an outcome: a cursor over those left unfinished, plus a reason and a failure text kept on the
 * handle. stopDownload can act on a download that is running, through the handle's stop fields and
 * wakeActive.
 */
#include "platform/uvk/download.h"

#include "platform/uvk/module_loader.h"
#include "platform/uvk/transfers_entry.h"

#include <deque>
#include <mutex>
#include <optional>

namespace uvk {

uvk_download* newDownload() {
    static std::mutex guard;
    // Never destroyed, so a worker still running at exit finds its handle, and every handle
    // stays reachable rather than lost.
    static auto* const handles = new std::deque<uvk_download>;
    const std::lock_guard lock(guard);
    // A deque doesn't move its elements when it grows at the end, so handles given out before stay
    // valid.
    return &handles->emplace_back();
}

uvk_cursor* runDownload(uvk_download& download) {
    std::optional<int32_t> failure;
    if (!download.stopRequested) {
        static const auto run = reinterpret_cast<decltype(&uvk_transfers_run)>(
            moduleFunction(UVK_TRANSFERS_MODULE, "uvk_transfers_run"));
        if (run != nullptr) {
            if (const int32_t reason = run(&download); reason != UVK_REASON_ALL_FINISHED) {
                failure = reason;
            }
        }
    }
    auto* cursor = new uvk_cursor;
    std::string failures;
    for (const DownloadEntry& entry : download.entries) {
        if (!entry.finished) {
            cursor->entries.push_back(entry);
        }
        if (!entry.finished && entry.failure != 0) {
            failures += std::to_string(entry.failure) + " " + std::to_string(entry.httpStatus) + " " +
                        std::to_string(entry.systemError) + " " + entry.url + "\n";
        }
    }
    // Handles are never freed, so they keep no more than their outcome.
    std::vector<DownloadEntry>().swap(download.entries);
    int32_t reason = UVK_REASON_ALL_FINISHED;
    // With nothing left unfinished the result is a success, even after a stop request. Otherwise a
    // stop wins over the run's own reason, with a stop code of 0 becoming UVK_REASON_STOPPED; a
    // function that wasn't found gives UVK_REASON_TRANSFER.
    if (!cursor->entries.empty()) {
        const int32_t code = download.stopCode;
        reason = download.stopRequested ? (code != 0 ? code : UVK_REASON_STOPPED)
                                        : failure.value_or(UVK_REASON_TRANSFER);
    }
    const std::lock_guard lock(download.mutex);
    download.reason = reason;
    download.failures = std::move(failures);
    return cursor;
}

void stopDownload(uvk_download& download, int32_t code) {
    download.stopCode = code;
    // Set before the wake-up, so that the woken run finds the request in place.
    download.stopRequested = true;
    const std::lock_guard lock(download.mutex);
    if (download.wakeActive) {
        download.wakeActive();
    }
}

} // namespace uvk
