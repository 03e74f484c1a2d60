/*
 * Keeps string settings in one process-wide map, holding the mutex for a single lookup or store at
 * a time, and copies text into C memory.
 */
#include "platform/uvk/settings.h"

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <new>

namespace uvk {

void Settings::set(const std::string& key, const std::string& value) {
    const std::lock_guard lock(mutex_);
    values_[key] = value;
}

std::string Settings::get(const std::string& key) const {
    const std::lock_guard lock(mutex_);
    const auto found = values_.find(key);
    return found == values_.end() ? std::string() : found->second;
}

int64_t Settings::integer(const std::string& key, int64_t fallback) const {
    const std::string text = get(key);
    int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The number must use up the whole text: "42" gives 42 and "-7" gives -7, while "42x", " 42",
    // an empty text and a number too large for int64_t give the fallback.
    return error == std::errc() && end == text.data() + text.size() && !text.empty() ? value : fallback;
}

Settings& settings() {
    static Settings instance;
    return instance;
}

char* copyText(const std::string& text) {
    auto* copy = static_cast<char*>(std::malloc(text.size() + 1));
    if (copy == nullptr) {
        throw std::bad_alloc();
    }
    std::memcpy(copy, text.data(), text.size());
    copy[text.size()] = '\0';
    return copy;
}

} // namespace uvk
