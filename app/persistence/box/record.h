#pragma once

#include "app/persistence/box/box_key.h"
#include "app/persistence/box/value.h"

#include <array>
#include <cstdint>
#include <memory>

namespace box {

class Box;

// Base of the typed objects stored as records. A stored record object remembers the box and the
// key it is stored under, so that save() writes it back there; it cannot be stored anywhere else
// while it is stored. Copies are plain values that are not stored anywhere.
class Record : public std::enable_shared_from_this<Record> {
public:
    virtual ~Record() = default;

    // The record type (0 to 223) whose adapter reads this record back.
    virtual std::uint8_t typeId() const = 0;
    // Every field, in index order.
    virtual RecordFields fields() const = 0;

    bool isInBox() const { return box_ != nullptr; }
    // Puts this object again under the key it is stored under; throws BoxError when it is not stored.
    void save();

protected:
    Record() = default;
    Record(const Record&) : std::enable_shared_from_this<Record>() {}
    Record& operator=(const Record&) { return *this; }

private:
    friend class Box;
    Box* box_ = nullptr;
    BoxKey key_;
};

// Typed access to the fields of a record being read; a field that is missing or of another kind
// fails the reading.
class FieldReader {
public:
    FieldReader(std::uint8_t typeId, const RecordFields& fields);

    QString text(std::uint8_t index) const;
    std::int64_t integer(std::uint8_t index) const;
    bool boolean(std::uint8_t index) const;
    DateTime dateTime(std::uint8_t index) const;

private:
    template <typename T>
    const T& field(std::uint8_t index, const char* kind) const;

    std::uint8_t typeId_;
    std::array<const Value*, 256> byIndex_{};
};

} // namespace box
