#pragma once

#include "app/persistence/box/box_error.h"
#include "app/wemble/enums.h"

#include <cstdint>
#include <google/protobuf/generated_enum_reflection.h>

namespace record_enum {

// The chat enumeration value of a stored number; a number the enumeration does not have fails
// the reading.
template <typename Enum>
Enum valueOf(std::int64_t number) {
    const std::optional<Enum> value = wemble::valueOf<Enum>(number);
    if (!value) {
        throw box::BoxError(
            QStringLiteral("The stored number %1 is no value of %2.")
                .arg(number)
                .arg(QString::fromStdString(google::protobuf::GetEnumDescriptor<Enum>()->name())));
    }
    return *value;
}

} // namespace record_enum
