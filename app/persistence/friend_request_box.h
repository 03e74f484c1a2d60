#pragma once

#include "app/persistence/box/record.h"
#include "app/wemble/proto/relationship.pb.h"

#include <vector>

// A friend request to or from the signed-in user, in the per-user box "friend-request", keyed
// by the request id.
class FriendRequestBox final : public box::Record {
public:
    static constexpr std::uint8_t kTypeId = 4;
    static QString boxName() { return QStringLiteral("friend-request"); }

    QString id;
    QString from;
    QString to;
    std::int64_t state = 0; // number of the request state: pending 0, accepted 1, denied 2
    std::int64_t updatedMs = 0;

    std::uint8_t typeId() const override { return kTypeId; }
    // Field 3 holds a message that is always written empty and never read.
    box::RecordFields fields() const override;
    static FriendRequestBox read(const box::FieldReader& fields);

    // The request's messages and source type are not part of the record.
    static FriendRequestBox fromRequest(const Wemble::FriendRequest& request);
    // Throws box::BoxError for a state number the enumeration does not have.
    Wemble::FriendRequest toRequest() const;

    // Each fails with box::BoxNotFoundError while the per-user database is not open.
    // Stores the request under its id, then records replyMs as the time of the last sync.
    static void upsert(const Wemble::FriendRequest& request, std::int64_t replyMs);
    // Stores each request (one write each), then records replyMs once, also for none.
    static void bulkUpsert(const std::vector<Wemble::FriendRequest>& requests, std::int64_t replyMs);
    // Deletes the requests stored under those ids in one write; other ids are ignored.
    static void bulkRemove(const std::vector<QString>& ids);
    // Every stored request, in key order.
    static std::vector<Wemble::FriendRequest> all();
};
