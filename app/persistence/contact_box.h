#pragma once

#include "app/persistence/box/record.h"
#include "app/utils/ordered_map.h"
#include "app/wemble/proto/relationship.pb.h"

#include <vector>

// A friend of the signed-in user, in the per-user box "contact", keyed by the friend's user id.
class ContactBox final : public box::Record {
public:
    static constexpr std::uint8_t kTypeId = 2;
    static QString boxName() { return QStringLiteral("contact"); }

    QString userId;
    QString channelId; // the direct channel with the contact
    bool active = false;
    QString alias;
    std::int64_t sourceType = 0; // number of the friend request's source type
    QString from;

    std::uint8_t typeId() const override { return kTypeId; }
    box::RecordFields fields() const override;
    static ContactBox read(const box::FieldReader& fields);

    static ContactBox fromContact(const Wemble::Contact& contact, bool isActive);
    // Throws box::BoxError for a source type number the enumeration does not have.
    Wemble::Contact toContact() const;

    // Each fails with box::BoxNotFoundError while the per-user database is not open.
    // Stores the contact, active, under its user id.
    static void upsert(const Wemble::Contact& contact);
    // Saves every stored contact inactive (one write each), then upserts each given one.
    static void fullUpdate(const std::vector<Wemble::Contact>& contacts);
    // Saves the contact stored under the id inactive; nothing when there is none.
    static void inactivate(const QString& contactUserId);
    // The active contacts by user id, in key order.
    static OrderedMap<QString, Wemble::Contact> getActive();
};
