/*
 * Writes the updater's log lines and makes text from outside fit to stand in them. openIn sets the
 * file name; write formats a line and hands it to append, falling back to standard error when that
 * fails. Separately, outside takes a value apart with decode, turns each character into visible
 * text with shown and limits the length, so callers pass values through it before building a
 * message.
 */
#include "updater/journal/updater_log.h"

#include "platform/common/file_descriptor.h"
#include "platform/common/log_line.h"
#include "platform/common/utf8.h"

#include <cstdio>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>

namespace updater_log {

namespace {

// As logger::kOutsideValueLimit.
constexpr size_t kOutsideValueLimit = 4096;

// Guards logFile, and keeps the lines of this process's threads from mixing in the file or on
// standard error.
std::mutex logMutex;
std::string logFile;

bool append(const std::string& line) {
    if (logFile.empty()) {
        return false;
    }
    // Never through a link: an elevated run must not be steered into another file.
    const FileDescriptor descriptor(
        ::open(logFile.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    // The line goes out in one write under O_APPEND, so it lands at the file's end even when
    // another process has added lines since. A short write counts as failure, and the caller then
    // prints the whole line to standard error.
    return descriptor.isValid() &&
           ::write(descriptor.get(), line.data(), line.size()) == static_cast<ssize_t>(line.size());
}

// The code point of the UTF-8 sequence at `at` and its length; an invalid byte stands for U+FFFD
// on its own, as the launcher's decoding reads it.
std::pair<char32_t, size_t> decode(const std::string& text, size_t at) {
    const auto byte = [&](size_t index) {
        return static_cast<unsigned char>(text[index]);
    };
    const unsigned char lead = byte(at);
    if (lead < 0x80) {
        return {lead, 1};
    }
    const size_t length = lead >= 0xc2 && lead <= 0xdf   ? 2
                          : lead >= 0xe0 && lead <= 0xef ? 3
                          : lead >= 0xf0 && lead <= 0xf4 ? 4
                                                         : 0;
    if (length == 0 || at + length > text.size()) {
        return {0xfffd, 1};
    }
    // The mask drops the length bits of the lead byte, and each further byte adds six bits: e2 82
    // ac gives 2, then 0x82, then 0x20ac.
    char32_t code = lead & (0x7f >> length);
    for (size_t index = 1; index < length; ++index) {
        if ((byte(at + index) & 0xc0) != 0x80) {
            return {0xfffd, 1};
        }
        code = (code << 6) | (byte(at + index) & 0x3f);
    }
    // Overlong forms are refused: e0 80 80 would give 0, below the least value of 0x800 for three
    // bytes. Returning length 1 lets decoding resume at the very next byte.
    const char32_t least = length == 2 ? 0x80 : length == 3 ? 0x800 : 0x10000;
    if (code < least || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) {
        return {0xfffd, 1};
    }
    return {code, length};
}

std::string encode(char32_t code) {
    std::string bytes;
    utf8::append(bytes, code);
    return bytes;
}

// How logger::outside shows one character.
std::string shown(char32_t code) {
    char escaped[16];
    if (code == U'\n') {
        return "\\n";
    }
    if (code == U'\r') {
        return "\\r";
    }
    if (code == U'\t') {
        return "\\t";
    }
    if (code < 0x20 || (code >= 0x7f && code <= 0x9f)) {
        std::snprintf(escaped, sizeof escaped, "\\x%02x", static_cast<unsigned>(code));
        return escaped;
    }
    if (code == 0x2028 || code == 0x2029) {
        std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(code));
        return escaped;
    }
    return encode(code);
}

} // namespace

std::string outside(const std::string& value) {
    std::string result;
    size_t whole = 0; // the value's size as the launcher counts it, invalid bytes as U+FFFD
    bool cut = false;
    for (size_t at = 0; at < value.size();) {
        const auto [code, length] = decode(value, at);
        at += length;
        // An invalid byte counts as 3, the size of U+FFFD in UTF-8.
        whole += code == 0xfffd && length == 1 ? 3 : length;
        if (cut) {
            continue;
        }
        const std::string piece = shown(code);
        // The limit applies to the escaped text and falls between pieces, so no escape or
        // character is split. The loop still runs on to count: 3000 newlines are cut after 2048,
        // as each takes two characters, and the note says 3000 bytes.
        if (result.size() + piece.size() > kOutsideValueLimit) {
            cut = true;
            continue;
        }
        result += piece;
    }
    if (cut) {
        result += "[cut: " + std::to_string(whole) + " bytes in all]";
    }
    return result;
}

void openIn(const std::string& folder) {
    const std::lock_guard lock(logMutex);
    logFile = folder + "/updater.log";
}

void write(const std::string& message, LogLevel level) noexcept {
    try {
        const std::string line = log_line::format(log_line::localNow(), level, message);
        const std::lock_guard lock(logMutex);
        if (!append(line)) {
            std::fwrite(line.data(), 1, line.size(), stderr);
            std::fflush(stderr);
        }
    } catch (...) {
        // Formatting or locking may throw, for example when memory runs out; the bare message is
        // then printed without building another string.
        std::fprintf(stderr, "%s\n", message.c_str());
    }
}

} // namespace updater_log
