/*
 * Implements the ordered map and the hash it depends on, which recurses through nested lists and
 * maps. Entries sit in a vector in insertion order, while index_ leads from a key's hash to its
 * place there. Lookups go through locate(), which narrows the candidates by hash and decides by
 * equality. The two containers must change together, or the places in index_ would point at the
 * wrong entries.
 */
#include "platform/engine/encodable_value.h"

#include <algorithm>
#include <functional>
#include <type_traits>

namespace engine {

EncodableMap::EncodableMap(std::initializer_list<Entry> entries) {
    entries_.reserve(entries.size());
    for (const Entry& entry : entries) {
        // A repeated key keeps its first place and takes the last value: {a:1, b:2, a:3} becomes
        // {a:3, b:2}.
        insertOrAssign(entry.first, entry.second);
    }
}

std::vector<EncodableMap::Entry>::iterator EncodableMap::locate(const EncodableValue& key, std::size_t hash) {
    const auto [first, last] = index_.equal_range(hash);
    for (auto candidate = first; candidate != last; ++candidate) {
        // Different keys may share a hash, so a matching hash alone proves nothing.
        if (entries_[candidate->second].first == key) {
            return entries_.begin() + static_cast<std::ptrdiff_t>(candidate->second);
        }
    }
    return entries_.end();
}

void EncodableMap::insertOrAssign(EncodableValue key, EncodableValue value) {
    const std::size_t hash = hashOf(key);
    if (const auto existing = locate(key, hash); existing != entries_.end()) {
        existing->second = std::move(value);
        return;
    }
    // Taken before the append, the size is the place the new entry will have.
    index_.emplace(hash, entries_.size());
    entries_.emplace_back(std::move(key), std::move(value));
}

const EncodableValue* EncodableMap::find(const EncodableValue& key) const {
    const auto found = const_cast<EncodableMap*>(this)->locate(key, hashOf(key));
    return found == entries_.end() ? nullptr : &found->second;
}

bool EncodableMap::erase(const EncodableValue& key) {
    const auto found = locate(key, hashOf(key));
    if (found == entries_.end()) {
        return false;
    }
    // Removing b from a, b, c moves c from place 2 to 1, while index_ would still say 2.
    entries_.erase(found);
    // Later entries moved up one place; erasing is rare enough to rebuild the index.
    index_.clear();
    for (std::size_t place = 0; place < entries_.size(); ++place) {
        index_.emplace(hashOf(entries_[place].first), place);
    }
    return true;
}

namespace {

std::size_t combine(std::size_t seed, std::size_t hash) {
    return seed ^ (hash + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
}

template <typename T>
std::size_t hashRange(const std::vector<T>& values, std::size_t seed) {
    for (const T& value : values) {
        if constexpr (std::is_floating_point_v<T>) {
            // The two zeros compare equal but differ in their bits, so both are hashed as positive
            // zero.
            seed = combine(seed, std::hash<T>{}(value == 0 ? T(0) : value));
        } else if constexpr (std::is_same_v<T, EncodableValue>) {
            seed = combine(seed, hashOf(value));
        } else {
            seed = combine(seed, std::hash<T>{}(value));
        }
    }
    return seed;
}

} // namespace

std::size_t hashOf(const EncodableValue& value) {
    // Starting from the alternative's index keeps kinds apart: int32 5 and int64 5 are unequal
    // keys, and their hashes start from 2 and 3.
    const std::size_t kind = value.variant().index();
    return std::visit(
        [kind](const auto& held) -> std::size_t {
            using T = std::decay_t<decltype(held)>;
            if constexpr (std::is_same_v<T, std::monostate>) {
                return kind;
            } else if constexpr (std::is_same_v<T, double>) {
                return combine(kind, std::hash<double>{}(held == 0 ? 0.0 : held));
            } else if constexpr (std::is_same_v<T, EncodableMap>) {
                // Order matters for equality, so it may matter for the hash too.
                std::size_t seed = kind;
                for (const auto& [key, entry] : held) {
                    seed = combine(combine(seed, hashOf(key)), hashOf(entry));
                }
                return seed;
            } else if constexpr (requires { held.begin(); } && !std::is_same_v<T, std::string>) {
                // Lists and typed vectors come here; a string also has begin() but is hashed whole
                // below.
                return hashRange(held, kind);
            } else {
                return combine(kind, std::hash<T>{}(held));
            }
        },
        value.variant());
}

std::optional<std::int64_t> EncodableValue::integerValue() const {
    if (const auto* small = getIf<std::int32_t>()) {
        return *small;
    }
    if (const auto* large = getIf<std::int64_t>()) {
        return *large;
    }
    return std::nullopt;
}

std::optional<QString> EncodableValue::stringValue() const {
    if (const auto* text = getIf<std::string>()) {
        return QString::fromStdString(*text);
    }
    return std::nullopt;
}

const EncodableValue* findInMap(const EncodableValue& map, const char* key) {
    const auto* entries = map.getIf<EncodableMap>();
    // The result points into the map's own entries, so inserting or erasing may invalidate it. The
    // key must not be null, as a std::string is built from it.
    return entries == nullptr ? nullptr : entries->find(EncodableValue(key));
}

} // namespace engine
