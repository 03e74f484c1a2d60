#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

namespace uvk {

// The library's settings, shared by every thread.
class Settings {
public:
    void set(const std::string& key, const std::string& value);
    // "" when the key is not set.
    std::string get(const std::string& key) const;
    // The setting as a decimal integer, or fallback when it is missing or not a number.
    int64_t integer(const std::string& key, int64_t fallback) const;

private:
    mutable std::mutex mutex_;
    std::map<std::string, std::string> values_;
};

Settings& settings();

// A copy in C heap memory with a NUL, to be freed by uvk_release.
char* copyText(const std::string& text);

} // namespace uvk
