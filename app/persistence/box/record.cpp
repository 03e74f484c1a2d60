/*
 * Saves a stored record back to its box and gives typed access to the fields of one being read.
 * FieldReader indexes pointers into the given fields, which must therefore outlive it. Its getters
 * all go through field, which checks presence and kind.
 */
#include "app/persistence/box/record.h"

#include "app/persistence/box/box.h"
#include "app/persistence/box/box_error.h"

namespace box {

void Record::save() {
    if (box_ == nullptr) {
        throw BoxError(QStringLiteral("The record is not stored in a box."));
    }
    // Puts this very object, not a copy.
    box_->put(key_, shared_from_this());
}

FieldReader::FieldReader(std::uint8_t typeId, const RecordFields& fields) : typeId_(typeId) {
    for (const auto& [index, value] : fields) {
        // With a repeated index the later field wins.
        byIndex_[index] = &value;
    }
}

template <typename T>
const T& FieldReader::field(std::uint8_t index, const char* kind) const {
    const Value* value = byIndex_[index];
    // The kind must match exactly: a stored double is not accepted as an integer.
    if (value == nullptr || !std::holds_alternative<T>(*value)) {
        throw BoxError(QStringLiteral("Record type %1: field %2 is missing or not %3.")
                           .arg(typeId_)
                           .arg(index)
                           .arg(QLatin1String(kind)));
    }
    return std::get<T>(*value);
}

QString FieldReader::text(std::uint8_t index) const { return field<QString>(index, "a text"); }

std::int64_t FieldReader::integer(std::uint8_t index) const {
    return field<std::int64_t>(index, "an integer");
}

bool FieldReader::boolean(std::uint8_t index) const { return field<bool>(index, "a boolean"); }

DateTime FieldReader::dateTime(std::uint8_t index) const { return field<DateTime>(index, "a date-time"); }

} // namespace box
