// The exported C functions; each forwards to the part of the library that does the work and
// keeps C++ exceptions from crossing the C boundary.
#include "platform/uvk/uvk.h"

#include "platform/uvk/crash_log.h"
#include "platform/uvk/download.h"
#include "platform/uvk/file_dialog.h"
#include "platform/uvk/packet_ids.h"
#include "platform/uvk/pipe_set.h"
#include "platform/uvk/settings.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string_view>

namespace {

// Null reads as "", since building a std::string from a null pointer is undefined; a null key
// therefore acts like an empty one.
std::string textOf(const char* text) { return text == nullptr ? std::string() : std::string(text); }

// A returned text is never null; an allocation failure ends the process as any would.
char* returned(const std::string& text) noexcept {
    try {
        return uvk::copyText(text);
    } catch (...) {
        std::abort();
    }
}

// Prints what the action throws to stderr and returns normally, so a caller sees only the result
// it set up beforehand: "" for a text, null for a handle or cursor. Results are therefore declared
// outside the action and filled inside it.
template <typename Action>
void guarded(const char* name, Action&& action) noexcept {
    try {
        action();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "uvk: %s: %s\n", name, error.what());
    } catch (...) {
        std::fprintf(stderr, "uvk: %s failed\n", name);
    }
}

// An unknown channel gives -1, which uvk_push hands on to uvk_exhale; the message is dropped there
// when the lookup finds no pipe.
int32_t pipeOfChannel(std::string_view channel) { return channel == "drom_to_launcher" ? 1 : -1; }

} // namespace

extern "C" {

void uvk_context_set(const char* key, const char* value) {
    guarded("uvk_context_set", [&] { uvk::settings().set(textOf(key), textOf(value)); });
}

char* uvk_context_get(const char* key) {
    std::string value;
    guarded("uvk_context_get", [&] { value = uvk::settings().get(textOf(key)); });
    return returned(value);
}

void uvk_initialize(void) {
    static std::once_flag once;
    guarded("uvk_initialize", [] {
        // guarded stands outside call_once on purpose: an exception must leave call_once first,
        // which then keeps the flag unset, so the next uvk_initialize tries again. Caught inside,
        // a failed setup would count as done.
        std::call_once(once, [] {
            const uvk::Settings& settings = uvk::settings();
            // The settings are read here, so uvk_context_set has to come before uvk_initialize to
            // affect them. The range is half-open: with 0 and 1048576 the largest id is 1048575.
            uvk::packetIds().setRange(settings.integer("uvk.pipes.id.range.begin", 0),
                                      settings.integer("uvk.pipes.id.range.end", 1048576));
            uvk::installCrashLog(settings.get("uvk.crash.log_file_path"));
            uvk::pipeSet().initialize();
        });
    });
}

int32_t uvk_inhale(int32_t pipe, uvk_inhale_callback callback) {
    uvk::Pipe* target = uvk::pipeSet().pipe(pipe);
    return target == nullptr ? UVK_INHALE_UNAVAILABLE : target->inhale(callback);
}

void uvk_stop_inhale(int32_t pipe) {
    if (uvk::Pipe* target = uvk::pipeSet().pipe(pipe)) {
        target->stop();
    }
}

void uvk_exhale(int32_t pipe, const uint8_t* bytes, int32_t length) {
    uvk::Pipe* target = uvk::pipeSet().pipe(pipe);
    // Lengths below 1 are turned away before the cast, so a negative number never reaches the
    // unsigned comparison. The upper limit is inclusive: 16777216 bytes still pass.
    if (target == nullptr || bytes == nullptr || length < 1 ||
        static_cast<uint32_t>(length) > UVK_MAX_MESSAGE_LENGTH) {
        return;
    }
    target->exhale(bytes, static_cast<uint32_t>(length), uvk::pipeSet().sendTimeout());
}

int64_t uvk_peer_serial(int32_t pipe) {
    uvk::Pipe* target = uvk::pipeSet().pipe(pipe);
    return target == nullptr ? 0 : static_cast<int64_t>(target->peerSerial());
}

void uvk_exhale_to(int32_t pipe, int64_t peer, const uint8_t* bytes, int32_t length) {
    uvk::Pipe* target = uvk::pipeSet().pipe(pipe);
    // Serials start at 1, so the 0 that uvk_peer_serial gives when there has been no peer is
    // refused here, as are negative values that the cast would turn into huge serials.
    if (target == nullptr || peer < 1 || bytes == nullptr || length < 1 ||
        static_cast<uint32_t>(length) > UVK_MAX_MESSAGE_LENGTH) {
        return;
    }
    target->exhaleTo(static_cast<uint64_t>(peer), bytes, static_cast<uint32_t>(length),
                     uvk::pipeSet().sendTimeout());
}

void uvk_push(const char* channel, const uint8_t* bytes, int32_t length) {
    uvk_exhale(pipeOfChannel(textOf(channel)), bytes, length);
}

int32_t uvk_next_id(void) { return uvk::packetIds().next(); }

// Texts go back through free, which also accepts null. Cursors are made with new and belong to
// uvk_cursor_close instead.
void uvk_release(void* text) { std::free(text); }

char* uvk_desktop_modal_open_file(const char* title, const char* filter) {
    std::string chosen;
    guarded("uvk_desktop_modal_open_file",
            [&] { chosen = uvk::openFileDialog(textOf(title), textOf(filter)); });
    return returned(chosen);
}

uvk_download* uvk_new_download_handle(void) {
    uvk_download* handle = nullptr;
    // The handle stays null if this throws; the download functions below accept a null handle.
    guarded("uvk_new_download_handle", [&] { handle = uvk::newDownload(); });
    return handle;
}

void uvk_add_download_item(uvk_download* handle, const char* url, const char* file, int32_t size_low,
                           int32_t size_high, int32_t start_low, int32_t start_high) {
    // The queue and the callback can change only before the start; later calls are ignored without
    // a message.
    if (handle == nullptr || handle->started) {
        return;
    }
    // Each half goes through uint32_t first, because widening a negative int32_t directly would
    // fill the upper 32 bits with ones. With high 1 and low -1 the result is 4294967296 +
    // 4294967295 = 8589934591.
    const auto join = [](int32_t low, int32_t high) {
        return static_cast<uint64_t>(static_cast<uint32_t>(high)) << 32 | static_cast<uint32_t>(low);
    };
    guarded("uvk_add_download_item", [&] {
        handle->entries.push_back(
            {textOf(url), textOf(file), join(size_low, size_high), join(start_low, start_high), false});
    });
}

void uvk_set_download_item_completed_task(uvk_download* handle, uvk_download_completed_callback callback) {
    if (handle != nullptr && !handle->started) {
        handle->completed = callback;
    }
}

uvk_cursor* uvk_start_download(uvk_download* handle) {
    uvk_cursor* cursor = nullptr;
    guarded("uvk_start_download", [&] {
        // exchange sets the flag and reads its old value in one step, so of two threads starting
        // the same handle just one reaches runDownload. The other, like a caller with a null
        // handle, gets an empty cursor that it still has to close.
        if (handle == nullptr || handle->started.exchange(true)) {
            cursor = new uvk_cursor;
            return;
        }
        cursor = uvk::runDownload(*handle);
    });
    return cursor;
}

void uvk_get_download_finished(uvk_download* handle, uint64_t* cell) {
    // The count is atomic and no other data is read on the strength of it, so relaxed order is
    // enough. With a null handle the cell keeps its old value.
    if (handle != nullptr && cell != nullptr) {
        *cell = handle->received.load(std::memory_order_relaxed);
    }
}

void uvk_stop_download(uvk_download* handle, int32_t code) {
    if (handle != nullptr) {
        // There is no test of started here, unlike in the functions that fill the queue, because a
        // stop must also work before the start.
        uvk::stopDownload(*handle, code);
    }
}

char* uvk_get_extra_data(uvk_download* handle, const char* key) {
    std::string value;
    // The failures and the reason are copied under the handle's mutex, so the returned text is a
    // snapshot that later changes don't touch; the discarded count is atomic and needs no lock.
    if (handle != nullptr && textOf(key) == "failures") {
        const std::lock_guard lock(handle->mutex);
        value = handle->failures;
    } else if (handle != nullptr && textOf(key) == "discarded") {
        value = std::to_string(handle->discarded.load(std::memory_order_relaxed));
    } else if (handle != nullptr && textOf(key) == "reason") {
        const std::lock_guard lock(handle->mutex);
        // An unset reason has to stay "", since "0" would read as UVK_REASON_ALL_FINISHED.
        if (handle->reason) {
            value = std::to_string(*handle->reason);
        }
    }
    return returned(value);
}

int32_t uvk_cursor_move_next(uvk_cursor* cursor) {
    if (cursor == nullptr) {
        return 0;
    }
    // next is a one-based position: 0 is before the first entry and size + 1 is past the last,
    // where it stops growing. With two entries the calls return 1, 1, 0, and then 0 however often
    // they are repeated.
    if (cursor->next <= cursor->entries.size()) {
        ++cursor->next;
    }
    return cursor->next <= cursor->entries.size() ? 1 : 0;
}

void uvk_cursor_scan(uvk_cursor* cursor, uvk_cursor_scan_callback callback) {
    if (cursor == nullptr || callback == nullptr || cursor->next == 0 ||
        cursor->next > cursor->entries.size()) {
        return;
    }
    // Position 1 is index 0; the test above has ruled out both ends. The callback gets pointers
    // into this entry, so it must copy texts it needs after the cursor is closed.
    const uvk::DownloadEntry& entry = cursor->entries[cursor->next - 1];
    callback(cursor, entry.url.c_str(), entry.path.c_str(), entry.size, entry.start);
}

void uvk_cursor_close(uvk_cursor* cursor) { delete cursor; }

} // extern "C"
