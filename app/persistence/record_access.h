#pragma once

#include "app/persistence/box/box.h"
#include "app/persistence/box/box_error.h"
#include "app/persistence/box/record.h"
#include "app/utils/logger.h"

#include <exception>
#include <memory>
#include <vector>

// Typed reads of the records of one box. A value of another kind fails the read: each box of
// the databases holds records of one type only.
namespace record_access {

template <typename T>
std::shared_ptr<T> as(const box::Value& value, const box::Box& box) {
    const auto* record = std::get_if<box::RecordPtr>(&value);
    auto typed = record != nullptr ? std::dynamic_pointer_cast<T>(*record) : nullptr;
    if (!typed) {
        throw box::BoxError(QStringLiteral("The box \"%1\" holds a value that is not a record of type %2.")
                                .arg(box.name())
                                .arg(T::kTypeId));
    }
    return typed;
}

// Every record of the box, in key order.
template <typename T>
std::vector<std::shared_ptr<T>> all(const box::Box& box) {
    std::vector<std::shared_ptr<T>> records;
    for (const box::Value& value : box.values()) {
        records.push_back(as<T>(value, box));
    }
    return records;
}

// Every record of the box, in key order, without keeping the ones the box holds encoded
// decoded: those come as copies stored nowhere (see box::Box::valueCopies).
template <typename T>
std::vector<std::shared_ptr<T>> copies(const box::Box& box) {
    std::vector<std::shared_ptr<T>> records;
    for (const box::Value& value : box.valueCopies()) {
        records.push_back(as<T>(value, box));
    }
    return records;
}

// The record stored under key, or null.
template <typename T>
std::shared_ptr<T> find(const box::Box& box, const box::BoxKey& key) {
    const std::optional<box::Value> value = box.get(key);
    return value ? as<T>(*value, box) : nullptr;
}

// Runs `use` on each record; a record it cannot use (a stored number or text that no longer
// reads) is logged and skipped, so one damaged record does not hide the rest of the box.
template <typename T, typename Use>
void forEachReadable(const std::vector<std::shared_ptr<T>>& records, const box::Box& box, Use&& use) {
    for (const auto& record : records) {
        try {
            use(*record);
        } catch (const std::exception& error) {
            logger::log(QStringLiteral("Skipped an unreadable record of the box \"%1\": %2")
                            .arg(box.name(), QString::fromUtf8(error.what())),
                        LogLevel::warning);
        }
    }
}

// An adapter that reads T with T::read(FieldReader).
template <typename T>
box::RecordAdapter adapterFor() {
    return {T::kTypeId, [](const box::RecordFields& fields) -> box::RecordPtr {
                return std::make_shared<T>(T::read(box::FieldReader(T::kTypeId, fields)));
            }};
}

} // namespace record_access
