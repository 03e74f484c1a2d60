#pragma once

#include "app/persistence/box/record.h"
#include "app/utils/ordered_map.h"
#include "app/wemble/proto/channel.pb.h"

#include <QCoroTask>
#include <vector>

// A membership of a user in a channel, in the per-user box "channelMember", keyed by the member
// id (the sender id of messages).
class ChannelMemberBox final : public box::Record {
public:
    static constexpr std::uint8_t kTypeId = 5;
    static QString boxName() { return QStringLiteral("channelMember"); }

    QString id;
    QString channelId;
    QString userId;
    std::int64_t role = 0; // number of the member role: none 0, owner 1, member 2
    std::int64_t joinMs = 0;
    bool exit = false;

    std::uint8_t typeId() const override { return kTypeId; }
    box::RecordFields fields() const override;
    static ChannelMemberBox read(const box::FieldReader& fields);

    // The member's alias is not part of the record.
    static ChannelMemberBox fromMember(const Wemble::ChannelMember& member);
    // Throws box::BoxError for a role number the enumeration does not have.
    Wemble::ChannelMember toMember() const;

    // Each fails with box::BoxNotFoundError while the per-user database is not open.
    // Stores each member under its id, one write each.
    static QCoro::Task<> bulkUpsert(std::vector<Wemble::ChannelMember> members);
    // The members of the channel by member id, in key order.
    static OrderedMap<QString, Wemble::ChannelMember> getMembers(const QString& ofChannel);
};
