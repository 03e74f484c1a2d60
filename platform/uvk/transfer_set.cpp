/*
 * Runs a download's entries side by side on one curl multi handle, driven by the calling thread
 * alone. The loop in run() fills the free places, lets curl work, collects what has ended and then
 * sleeps until there is traffic, a wake-up or a second has passed. A transfer that ends gives up
 * its place to the next entry, and its outcome is stored in the entry; a stop request ends the
 * loop and leaves the remaining transfers ready to resume.
 */
#include "platform/uvk/transfer.h"
#include "platform/uvk/transfers_entry.h"

#include <curl/curl.h>
#include <map>
#include <memory>
#include <mutex>

namespace uvk {

namespace {

// Several small files move faster side by side; one large file takes one connection.
constexpr size_t kParallelTransfers = 4;

void initializeCurlOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The running transfers of one download on one curl multi handle.
class TransferSet {
public:
    explicit TransferSet(uvk_download& download) : download_(download), multi_(curl_multi_init()) {
        const std::lock_guard lock(download_.mutex);
        download_.wakeActive = [multi = multi_] {
            curl_multi_wakeup(multi);
        };
    }

    ~TransferSet() {
        {
            // The hook is cleared under the mutex before the multi handle is freed, so code that
            // calls it while holding the mutex cannot wake a handle that is gone.
            const std::lock_guard lock(download_.mutex);
            download_.wakeActive = nullptr;
        }
        curl_multi_cleanup(multi_);
    }

    TransferSet(const TransferSet&) = delete;
    TransferSet& operator=(const TransferSet&) = delete;

    // Transfers every entry; returns the reason of the first entry that failed, if any.
    std::optional<int32_t> run() {
        size_t next = 0;
        while (!download_.stopRequested) {
            while (running_.size() < kParallelTransfers && next < download_.entries.size()) {
                start(download_.entries[next++]);
            }
            // An entry that fails in start() takes no place, so an empty set here means that no
            // entry is left to start.
            if (running_.empty()) {
                break;
            }
            int stillRunning = 0;
            curl_multi_perform(multi_, &stillRunning);
            collectFinished();
            if (!running_.empty() && !download_.stopRequested) {
                // A wake-up sent just before this call is not lost: it makes the poll return at
                // once.
                curl_multi_poll(multi_, nullptr, 0, 1000, nullptr);
            }
        }
        abandonRunning();
        return firstFailure();
    }

private:
    void start(DownloadEntry& entry) {
        auto transfer = std::make_unique<Transfer>(entry, download_.received, download_.discarded);
        if (!transfer->begin() || curl_multi_add_handle(multi_, transfer->easy()) != CURLM_OK) {
            entry.failure = failures_[&entry] = transfer->failure().value_or(UVK_REASON_TRANSFER);
            entry.httpStatus = 0;
            entry.systemError = transfer->systemError();
            return;
        }
        // The pointer moves only inside the assignment, after easy() has been read for the key.
        running_[transfer->easy()] = std::move(transfer);
    }

    void collectFinished() {
        int left = 0;
        while (CURLMsg* message = curl_multi_info_read(multi_, &left)) {
            if (message->msg != CURLMSG_DONE) {
                continue;
            }
            const auto found = running_.find(message->easy_handle);
            if (found == running_.end()) {
                continue;
            }
            Transfer& transfer = *found->second;
            curl_multi_remove_handle(multi_, transfer.easy());
            transfer.finish(message->data.result);
            settle(transfer);
            running_.erase(found);
        }
    }

    void settle(const Transfer& transfer) {
        DownloadEntry& entry = transfer.entry();
        if (!entry.finished) {
            entry.failure = failures_[&entry] = transfer.failure().value_or(UVK_REASON_TRANSFER);
            entry.httpStatus = transfer.httpStatus();
            entry.systemError = transfer.systemError();
        } else if (download_.completed != nullptr) {
            // Called from the loop's own thread, so a slow callback holds up the other running
            // transfers.
            download_.completed(&download_, entry.url.c_str());
        }
    }

    void abandonRunning() {
        for (auto& [easy, transfer] : running_) {
            // Each handle leaves the multi handle before clear() destroys its transfer, which
            // frees it.
            curl_multi_remove_handle(multi_, easy);
            transfer->abandon();
        }
        running_.clear();
    }

    std::optional<int32_t> firstFailure() const {
        // Goes by the order of the entries, not of time: if the fourth fails first and the second
        // later, the second's reason is returned.
        for (const DownloadEntry& entry : download_.entries) {
            if (const auto found = failures_.find(&entry); found != failures_.end()) {
                return found->second;
            }
        }
        return std::nullopt;
    }

    uvk_download& download_;
    CURLM* const multi_;
    std::map<CURL*, std::unique_ptr<Transfer>> running_;
    // Keyed by address, so the entries must not move in memory during a run.
    std::map<const DownloadEntry*, int32_t> failures_;
};

} // namespace

} // namespace uvk

int32_t uvk_transfers_run(uvk_download* download) {
    uvk::initializeCurlOnce();
    return uvk::TransferSet(*download).run().value_or(UVK_REASON_ALL_FINISHED);
}
