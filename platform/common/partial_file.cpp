#include "platform/common/partial_file.h"

#include <cstdint>
#include <cstring>

namespace partial_file {

namespace {

// FNV-1a, 64 bits: names in one folder differ, and the digest only has to tell them apart.
std::string digestOf(const std::string& text) {
    uint64_t hash = 14695981039346656037ULL;
    for (const char c : text) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 1099511628211ULL;
    }
    static const char kHex[] = "0123456789abcdef";
    std::string digest(16, '0');
    for (int i = 15; i >= 0; --i) {
        digest[static_cast<size_t>(i)] = kHex[hash & 0xf];
        hash >>= 4;
    }
    return digest;
}

// The first bytes of the name, at most `bytes`, never cutting a UTF-8 sequence.
std::string startOf(const std::string& name, size_t bytes) {
    size_t end = std::min(bytes, name.size());
    while (end > 0 && end < name.size() && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80) {
        --end;
    }
    return name.substr(0, end);
}

} // namespace

std::string pathOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    const std::string name = path.substr(nameStart);
    const size_t suffix = std::strlen(kSuffix);
    if (name.size() + suffix <= kMaxNameBytes) {
        return path + kSuffix;
    }
    const std::string digest = "~" + digestOf(name);
    return path.substr(0, nameStart) + startOf(name, kMaxNameBytes - suffix - digest.size()) + digest +
           kSuffix;
}

bool fits(const std::string& path) {
    return path.size() <= kMaxPathBytes && pathOf(path).size() <= kMaxPathBytes;
}

} // namespace partial_file
