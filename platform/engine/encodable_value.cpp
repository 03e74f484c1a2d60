#include "platform/engine/encodable_value.h"

#include <algorithm>

namespace engine {

EncodableMap::EncodableMap(std::initializer_list<Entry> entries) {
    entries_.reserve(entries.size());
    for (const Entry& entry : entries) {
        insertOrAssign(entry.first, entry.second);
    }
}

void EncodableMap::insertOrAssign(EncodableValue key, EncodableValue value) {
    const auto existing = std::find_if(entries_.begin(), entries_.end(),
                                       [&](const Entry& entry) { return entry.first == key; });
    if (existing != entries_.end()) {
        existing->second = std::move(value);
        return;
    }
    entries_.emplace_back(std::move(key), std::move(value));
}

const EncodableValue* EncodableMap::find(const EncodableValue& key) const {
    const auto found = std::find_if(entries_.begin(), entries_.end(),
                                    [&](const Entry& entry) { return entry.first == key; });
    return found == entries_.end() ? nullptr : &found->second;
}

bool EncodableMap::erase(const EncodableValue& key) {
    const auto found = std::find_if(entries_.begin(), entries_.end(),
                                    [&](const Entry& entry) { return entry.first == key; });
    if (found == entries_.end()) {
        return false;
    }
    entries_.erase(found);
    return true;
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
    return entries == nullptr ? nullptr : entries->find(EncodableValue(key));
}

} // namespace engine
