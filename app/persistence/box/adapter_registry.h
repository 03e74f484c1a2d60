#pragma once

#include "app/persistence/box/value.h"

#include <array>
#include <cstdint>
#include <functional>

namespace box {

// Builds the typed object of one record type from its stored fields.
struct RecordAdapter {
    std::uint8_t typeId = 0;
    std::function<RecordPtr(const RecordFields&)> read;
};

// The record types a store can read and write, by type id (0 to 223; stored as 32 + id).
class AdapterRegistry {
public:
    static constexpr int kMaxTypeId = 223;

    // Throws BoxError for an id above 223 or one that is registered already.
    void add(RecordAdapter adapter);
    bool contains(std::uint8_t typeId) const;
    // Null when the type is not registered.
    const RecordAdapter* find(std::uint8_t typeId) const;

private:
    std::array<RecordAdapter, kMaxTypeId + 1> adapters_{};
};

} // namespace box
