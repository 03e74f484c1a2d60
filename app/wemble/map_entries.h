#pragma once

#include "app/utils/ordered_map.h"

#include <google/protobuf/repeated_ptr_field.h>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

// Map fields of the chat schema are repeated key/value entry messages (the wire form of a map)
// so that their order is kept. These helpers read and write them with map semantics: a key
// stays at the place of its first entry and takes the value of its last.
namespace wemble {

template <typename Entry>
using MapValue = std::decay_t<decltype(std::declval<const Entry&>().value())>;

template <typename Entry>
OrderedMap<std::string, MapValue<Entry>> mapOf(const google::protobuf::RepeatedPtrField<Entry>& entries) {
    OrderedMap<std::string, MapValue<Entry>> map;
    for (const Entry& entry : entries) {
        map.insertOrAssign(entry.key(), entry.value());
    }
    return map;
}

// The value of the last entry with the key, or null when there is none.
template <typename Entry>
const MapValue<Entry>* findEntry(const google::protobuf::RepeatedPtrField<Entry>& entries,
                                 std::string_view key) {
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
        if (it->key() == key) {
            return &it->value();
        }
    }
    return nullptr;
}

// Puts the value under the key: in place of the key's first entry (later duplicates are
// dropped), or as a new last entry.
template <typename Entry, typename Value>
void putEntry(google::protobuf::RepeatedPtrField<Entry>& entries, std::string_view key, Value&& value) {
    Entry* target = nullptr;
    for (int i = 0; i < entries.size();) {
        if (entries.Get(i).key() != key) {
            ++i;
        } else if (target == nullptr) {
            target = entries.Mutable(i++);
        } else {
            entries.DeleteSubrange(i, 1);
        }
    }
    if (target == nullptr) {
        target = entries.Add();
        target->set_key(std::string(key));
    }
    *target->mutable_value() = std::forward<Value>(value);
}

} // namespace wemble
