#pragma once

#include "app/persistence/box/record.h"

#include <array>

// The record of the shared box "user". The box is opened at start and never read or written;
// the type is registered so that a file holding such records still opens.
class UserPersistence final : public box::Record {
public:
    static constexpr std::uint8_t kTypeId = 1;

    std::array<QString, 8> texts;
    std::int64_t integer = 0;
    box::DateTime dateTime;

    std::uint8_t typeId() const override { return kTypeId; }
    box::RecordFields fields() const override;
    static UserPersistence read(const box::FieldReader& fields);
};
