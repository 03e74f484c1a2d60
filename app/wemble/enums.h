#pragma once

#include <cstdint>
#include <google/protobuf/descriptor.h>
#include <google/protobuf/generated_enum_reflection.h>
#include <limits>
#include <optional>

namespace wemble {

// The value of a schema enumeration with that number, or none for a number it does not have.
template <typename Enum>
std::optional<Enum> valueOf(std::int64_t number) {
    if (number < std::numeric_limits<int>::min() || number > std::numeric_limits<int>::max()) {
        return std::nullopt;
    }
    const auto* value =
        google::protobuf::GetEnumDescriptor<Enum>()->FindValueByNumber(static_cast<int>(number));
    if (value == nullptr) {
        return std::nullopt;
    }
    return static_cast<Enum>(value->number());
}

} // namespace wemble
