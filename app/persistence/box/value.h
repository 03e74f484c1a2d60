#pragma once

#include <QString>
#include <cstdint>
#include <memory>
#include <utility>
#include <variant>
#include <vector>

namespace box {

class Record;
using RecordPtr = std::shared_ptr<Record>;

// An instant as milliseconds since the Unix epoch, marked as UTC or local time.
struct DateTime {
    std::int64_t millisecondsSinceEpoch = 0;
    bool isUtc = true;

    friend bool operator==(const DateTime&, const DateTime&) = default;
};

// The kinds of value a box holds: absent, boolean, integer, number, text, date-time, record.
using Value = std::variant<std::monostate, bool, std::int64_t, double, QString, DateTime, RecordPtr>;

// The fields of a record as stored: field index and value, in stored order.
using RecordField = std::pair<std::uint8_t, Value>;
using RecordFields = std::vector<RecordField>;

} // namespace box
