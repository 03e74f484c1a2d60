/*
 * Downloads one web file through a libcurl easy handle into a partial file, so that a broken
 * attempt can be continued later. begin() picks the resume offset and sets up the request; the
 * caller then drives the handle, and curl passes the body piece by piece to write(), which checks
 * the response before the first byte reaches the disk. At the end finish() renames the file into
 * place or records where to resume, while abandon() only records. Throughout, offset_ + written_
 * is the length of the data that counts, and a reason already in failure_ keeps finish() from
 * judging curl's result.
 */
#include "platform/uvk/transfer.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace uvk {

namespace {

constexpr long kBufferSize = 512 * 1024;

bool isWebUrl(const std::string& url) {
    const auto startsWith = [&url](std::string_view prefix) {
        if (url.size() < prefix.size()) {
            return false;
        }
        for (size_t i = 0; i < prefix.size(); ++i) {
            const char c = url[i];
            if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != prefix[i]) {
                return false;
            }
        }
        return true;
    };
    return startsWith("http://") || startsWith("https://");
}

bool makeParentFolder(const std::string& path) {
    std::error_code error;
    const std::filesystem::path parent = std::filesystem::path(path).parent_path();
    if (!parent.empty()) {
        std::filesystem::create_directories(parent, error);
    }
    if (error) {
        // The filesystem library reports through error, but failLocally() reads errno, so the
        // number is handed over there.
        errno = error.value();
    }
    return !error;
}

} // namespace

Transfer::Transfer(DownloadEntry& entry, std::atomic<uint64_t>& received, std::atomic<uint64_t>& discarded)
    : entry_(entry), received_(received), discarded_(discarded) {}

Transfer::~Transfer() {
    if (easy_ != nullptr) {
        curl_easy_cleanup(easy_);
    }
}

bool Transfer::begin() {
    if (!isWebUrl(entry_.url) || entry_.path.empty()) {
        failure_ = UVK_REASON_INVALID_ITEM;
        return false;
    }
    if (!makeParentFolder(entry_.path)) {
        failLocally();
        return false;
    }
    // Opened without O_TRUNC, because the bytes of an earlier attempt are still needed for
    // resuming.
    fd_ = FileDescriptor(::open(partPath().c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    struct stat info {};
    if (!fd_.isValid() || ::fstat(fd_.get(), &info) != 0) {
        failLocally();
        return false;
    }
    // Resume no further than the partial file reaches, and never past the expected size.
    offset_ = std::min<uint64_t>(entry_.start, static_cast<uint64_t>(info.st_size));
    // With a start of 300 and 200 bytes on disk the offset is 200. If the entry's size is only
    // 150, those 200 bytes cannot be its beginning, and the offset drops to 0.
    if (offset_ > entry_.size) {
        offset_ = 0;
    }
    entry_.start = offset_;
    // Truncating only when there is something to cut: ext4 flushes a file truncated to zero
    // when it is closed, which would stall every fresh download.
    const bool longer = static_cast<uint64_t>(info.st_size) > offset_;
    // The seek is needed even when nothing is cut: a freshly opened file stands at position 0, and
    // new data would overwrite the kept bytes.
    if ((longer && ::ftruncate(fd_.get(), static_cast<off_t>(offset_)) != 0) ||
        ::lseek(fd_.get(), static_cast<off_t>(offset_), SEEK_SET) < 0) {
        failLocally();
        return false;
    }
    easy_ = curl_easy_init();
    if (easy_ == nullptr) {
        failure_ = UVK_REASON_TRANSFER;
        return false;
    }
    curl_easy_setopt(easy_, CURLOPT_URL, entry_.url.c_str());
    curl_easy_setopt(easy_, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy_, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy_, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy_, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(easy_, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy_, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(easy_, CURLOPT_NOSIGNAL, 1L);
    // Makes curl end a response of status 400 or above with CURLE_HTTP_RETURNED_ERROR, which
    // settle() sorts out, instead of passing the error page to write() as file data.
    curl_easy_setopt(easy_, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(easy_, CURLOPT_CONNECTTIMEOUT, 30L);
    curl_easy_setopt(easy_, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(easy_, CURLOPT_BUFFERSIZE, kBufferSize);
    curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, &Transfer::onBody);
    // curl keeps this bare pointer, so the object must stay at the same address as long as the
    // handle is in use.
    curl_easy_setopt(easy_, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(easy_, CURLOPT_PRIVATE, this);
    if (offset_ > 0) {
        // An offset of 200 asks for "200-", everything from byte 200 to the end. curl copies the
        // string, so it may go out of scope here.
        const std::string range = std::to_string(offset_) + "-";
        curl_easy_setopt(easy_, CURLOPT_RANGE, range.c_str());
    }
    return true;
}

// Must directly follow the failed call, before another one can change errno.
void Transfer::failLocally() {
    systemError_ = errno;
    failure_ = UVK_REASON_LOCAL_FILE;
}

size_t Transfer::onBody(char* data, size_t size, size_t count, void* self) {
    return static_cast<Transfer*>(self)->write(data, size * count);
}

size_t Transfer::write(const char* data, size_t size) {
    if (!responseAccepted_) {
        responseAccepted_ = true;
        // Comes before the size check because a server that ignores the range makes
        // acceptResponse() set offset_ back to 0.
        failure_ = acceptResponse();
    }
    // Refuses the whole piece before writing it: with 100 bytes kept, 50 written and 30 arriving,
    // an entry of 170 bytes fails at 180.
    if (!failure_ && offset_ + written_ + size > entry_.size) {
        failure_ = UVK_REASON_SIZE_MISMATCH;
    }
    if (failure_) {
        return CURL_WRITEFUNC_ERROR;
    }
    size_t done = 0;
    while (done < size) {
        const ssize_t count = ::write(fd_.get(), data + done, size - done);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            failLocally();
            return CURL_WRITEFUNC_ERROR;
        }
        done += static_cast<size_t>(count);
    }
    // Counted only when the whole piece is written. After a failure midway, the surplus on disk
    // lies past offset_ + written_, and the next begin() cuts it off.
    written_ += size;
    received_.fetch_add(size, std::memory_order_relaxed);
    return size;
}

std::optional<int32_t> Transfer::acceptResponse() {
    long status = 0;
    curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &status);
    if (status == 206) {
        return acceptPartialContent();
    }
    if (status != 200) {
        return UVK_REASON_HTTP_STATUS;
    }
    // The server ignored the range and sends the whole file.
    if (offset_ > 0 && !restartFromZero()) {
        systemError_ = errno;
        return UVK_REASON_LOCAL_FILE;
    }
    curl_off_t length = -1;
    curl_easy_getinfo(easy_, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    if (length >= 0 && static_cast<uint64_t>(length) != entry_.size) {
        return UVK_REASON_SIZE_MISMATCH;
    }
    return std::nullopt;
}

std::optional<int32_t> Transfer::acceptPartialContent() const {
    curl_header* header = nullptr;
    // The -1 selects the last request, so headers of an earlier redirect are not taken for the
    // answer's.
    if (curl_easy_header(easy_, "Content-Range", 0, CURLH_HEADER, -1, &header) != CURLHE_OK) {
        return UVK_REASON_TRANSFER;
    }
    uint64_t first = 0;
    uint64_t last = 0;
    char total[32] = {};
    // "bytes 200-499/500" gives first 200 and total "500". The total is read as text because a
    // server may send "*" for an unknown length.
    if (std::sscanf(header->value, "bytes %" SCNu64 "-%" SCNu64 "/%31s", &first, &last, total) != 3 ||
        first != offset_) {
        return UVK_REASON_TRANSFER;
    }
    if (std::string_view(total) != "*" && std::string_view(total) != std::to_string(entry_.size)) {
        return UVK_REASON_SIZE_MISMATCH;
    }
    return std::nullopt;
}

bool Transfer::restartFromZero() {
    discarded_.fetch_add(offset_, std::memory_order_relaxed);
    offset_ = 0;
    // Cutting the file does not move the write position; without the seek, the new data would
    // start at the old offset behind a gap of zeros.
    return ::ftruncate(fd_.get(), 0) == 0 && ::lseek(fd_.get(), 0, SEEK_SET) == 0;
}

void Transfer::finish(CURLcode result) {
    // When write() refuses data, curl reports only a write error, so the more exact reason already
    // in failure_ must not be replaced.
    if (!failure_) {
        failure_ = settle(result);
    }
    fd_.reset();
    if (!failure_ && ::rename(partPath().c_str(), entry_.path.c_str()) != 0) {
        failLocally();
    }
    if (!failure_) {
        entry_.finished = true;
        return;
    }
    // Data of a mismatched size cannot belong to the expected file; the next attempt starts
    // afresh. An empty partial file is not worth keeping either.
    if (*failure_ == UVK_REASON_SIZE_MISMATCH) {
        discarded_.fetch_add(offset_ + written_, std::memory_order_relaxed);
    }
    // After a failed rename of a complete 500-byte file, start is 500: the next attempt asks for
    // "500-", and a 416 answer then lets settle() accept the file without fetching it again.
    entry_.start = *failure_ == UVK_REASON_SIZE_MISMATCH ? 0 : offset_ + written_;
    if (entry_.start == 0) {
        ::unlink(partPath().c_str());
    }
}

std::optional<int32_t> Transfer::settle(CURLcode result) {
    if (result == CURLE_HTTP_RETURNED_ERROR) {
        long status = 0;
        curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &status);
        if (status != 416) {
            return UVK_REASON_HTTP_STATUS;
        }
        // Nothing lies beyond the offset: complete when the partial file already has every byte.
        return offset_ > 0 && offset_ == entry_.size ? std::nullopt
                                                     : std::optional<int32_t>(UVK_REASON_SIZE_MISMATCH);
    }
    if (result != CURLE_OK) {
        return UVK_REASON_TRANSFER;
    }
    // An empty body never reaches write(), so the status and length are checked here instead.
    if (!responseAccepted_) {
        responseAccepted_ = true;
        if (const auto refused = acceptResponse()) {
            return refused;
        }
    }
    return offset_ + written_ == entry_.size ? std::nullopt
                                             : std::optional<int32_t>(UVK_REASON_SIZE_MISMATCH);
}

long Transfer::httpStatus() const {
    long status = 0;
    if (easy_ != nullptr) {
        curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &status);
    }
    return status;
}

void Transfer::abandon() {
    fd_.reset();
    entry_.start = offset_ + written_;
}

} // namespace uvk
