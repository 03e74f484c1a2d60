#pragma once

#include "platform/engine/engine_export.h"

#include <QString>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

namespace engine {

class EncodableValue;

using EncodableList = std::vector<EncodableValue>;

// A map that keeps its entries in insertion order, so a map crosses a channel in the order
// its sender built it. Assigning to an existing key keeps the key's position. Keys are found
// through a hashed index, so building a map of n keys from a hostile message stays linear.
class ZORVAN_ENGINE_EXPORT EncodableMap {
public:
    using Entry = std::pair<EncodableValue, EncodableValue>;
    using const_iterator = std::vector<Entry>::const_iterator;

    EncodableMap() = default;
    EncodableMap(std::initializer_list<Entry> entries);

    void insertOrAssign(EncodableValue key, EncodableValue value);
    const EncodableValue* find(const EncodableValue& key) const;
    bool contains(const EncodableValue& key) const { return find(key) != nullptr; }
    bool erase(const EncodableValue& key);

    // Defined below EncodableValue: their bodies need the complete entry type.
    std::size_t size() const;
    bool empty() const;
    void reserve(std::size_t count);
    const_iterator begin() const;
    const_iterator end() const;

    // Equal when both hold the same entries in the same order.
    friend bool operator==(const EncodableMap& a, const EncodableMap& b);

private:
    std::vector<Entry>::iterator locate(const EncodableValue& key, std::size_t hash);

    std::vector<Entry> entries_;
    std::unordered_multimap<std::size_t, std::size_t> index_; // key hash -> place in entries_
};

using EncodableVariant =
    std::variant<std::monostate, bool, std::int32_t, std::int64_t, double, std::string,
                 std::vector<std::uint8_t>, std::vector<std::int32_t>, std::vector<std::int64_t>,
                 std::vector<double>, EncodableList, EncodableMap, std::vector<float>>;

// One value of the standard encoding: null, bool, 32-bit and 64-bit integers (kept apart),
// double, UTF-8 string, the typed lists, lists and maps.
class ZORVAN_ENGINE_EXPORT EncodableValue : public EncodableVariant {
public:
    using EncodableVariant::EncodableVariant;

    EncodableValue() = default;
    EncodableValue(const char* text) : EncodableVariant(std::string(text)) {}
    EncodableValue(const QString& text) : EncodableVariant(text.toStdString()) {}

    const EncodableVariant& variant() const { return *this; }

    bool isNull() const { return std::holds_alternative<std::monostate>(variant()); }

    template <typename T>
    bool holds() const {
        return std::holds_alternative<T>(variant());
    }

    template <typename T>
    const T* getIf() const {
        return std::get_if<T>(&variant());
    }

    // The value of an int32 or int64; none for every other kind.
    std::optional<std::int64_t> integerValue() const;

    // The string as QString; none when the value is not a string.
    std::optional<QString> stringValue() const;

    friend bool operator==(const EncodableValue& a, const EncodableValue& b) {
        return a.variant() == b.variant();
    }
};

inline std::size_t EncodableMap::size() const { return entries_.size(); }
inline bool EncodableMap::empty() const { return entries_.empty(); }
inline void EncodableMap::reserve(std::size_t count) {
    entries_.reserve(count);
    index_.reserve(count);
}
inline EncodableMap::const_iterator EncodableMap::begin() const { return entries_.begin(); }
inline EncodableMap::const_iterator EncodableMap::end() const { return entries_.end(); }

inline bool operator==(const EncodableMap& a, const EncodableMap& b) { return a.entries_ == b.entries_; }

// Equal values hash alike (0.0 and -0.0 included).
ZORVAN_ENGINE_EXPORT std::size_t hashOf(const EncodableValue& value);

// Looks up a string key in a map value; none when the value is not a map or lacks the key.
ZORVAN_ENGINE_EXPORT const EncodableValue* findInMap(const EncodableValue& map, const char* key);

} // namespace engine
