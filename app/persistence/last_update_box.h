#pragma once

#include "app/persistence/box/record.h"

#include <google/protobuf/timestamp.pb.h>

// The times of friend-request syncs, appended to the per-user box "last-update" under integer
// keys.
class LastUpdateBox final : public box::Record {
public:
    static constexpr std::uint8_t kTypeId = 7;
    static QString boxName() { return QStringLiteral("last-update"); }
    // The one kind of sync that is recorded.
    static QString friendRequestType() { return QStringLiteral("friendRequest"); }

    std::int64_t timeMs = 0;
    QString type;

    std::uint8_t typeId() const override { return kTypeId; }
    box::RecordFields fields() const override;
    static LastUpdateBox read(const box::FieldReader& fields);

    // Each fails with box::BoxNotFoundError while the per-user database is not open.
    // Appends a friend-request sync at ms.
    static void update(std::int64_t ms);
    // The time of the last friend-request sync in key order, or the epoch when none is recorded,
    // so that a first sync asks for every request rather than for none.
    static google::protobuf::Timestamp value();
};
