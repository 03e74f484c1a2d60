#pragma once

#include "platform/common/file_descriptor.h"
#include "platform/common/partial_file.h"
#include "platform/uvk/download_handle.h"

#include <atomic>
#include <curl/curl.h>
#include <optional>

namespace uvk {

// One file's HTTP(S) transfer into its partial file (partial_file::pathOf), resumed from the entry's offset
// and renamed into place once it holds exactly the expected size.
class Transfer {
public:
    Transfer(DownloadEntry& entry, std::atomic<uint64_t>& received, std::atomic<uint64_t>& discarded);
    ~Transfer();
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;

    // Prepares the partial file and the request; false (with failure() set) when it cannot.
    bool begin();
    CURL* easy() const { return easy_; }
    DownloadEntry& entry() const { return entry_; }
    // Settles the entry after curl reported the transfer's result.
    void finish(CURLcode result);
    // Settles the entry after the download was stopped while this transfer ran.
    void abandon();
    // The reason this transfer failed, if it did.
    std::optional<int32_t> failure() const { return failure_; }
    // The status of the server's answer; 0 before one came.
    long httpStatus() const;
    // The system's error number of a local file failure; 0 for any other.
    int systemError() const { return systemError_; }

private:
    static size_t onBody(char* data, size_t size, size_t count, void* self);
    size_t write(const char* data, size_t size);
    std::optional<int32_t> acceptResponse();
    std::optional<int32_t> acceptPartialContent() const;
    bool restartFromZero();
    std::optional<int32_t> settle(CURLcode result);
    // A local file failure, with the error number the system call left.
    void failLocally();
    std::string partPath() const { return partial_file::pathOf(entry_.path); }

    DownloadEntry& entry_;
    std::atomic<uint64_t>& received_;
    std::atomic<uint64_t>& discarded_;
    CURL* easy_ = nullptr;
    FileDescriptor fd_;
    uint64_t offset_ = 0;  // bytes of the partial file kept from earlier attempts
    uint64_t written_ = 0; // bytes written by this attempt
    bool responseAccepted_ = false;
    std::optional<int32_t> failure_;
    int systemError_ = 0;
};

} // namespace uvk
