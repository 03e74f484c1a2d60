#pragma once

#include "app/persistence/box/record.h"
#include "app/utils/ordered_map.h"
#include "app/wemble/proto/channel.pb.h"

#include <optional>
#include <vector>

// A chat channel of the signed-in user, in the per-user box "channel", keyed by channel id.
// Inactive channels are known but not shown in the chat until a message is sent in them.
class ChannelBox final : public box::Record {
public:
    static constexpr std::uint8_t kTypeId = 3;
    static QString boxName() { return QStringLiteral("channel"); }

    QString id;
    std::int64_t type = 0; // number of the channel type: direct 0, group 1
    QString name;
    std::int64_t createdMs = 0;
    std::int64_t memberUpdatedMs = 0;
    std::int64_t metaUpdatedMs = 0;
    bool active = false;
    bool mute = false;
    bool archived = false;

    std::uint8_t typeId() const override { return kTypeId; }
    box::RecordFields fields() const override;
    static ChannelBox read(const box::FieldReader& fields);

    // The channel's members are not part of the record.
    static ChannelBox fromChannel(const Wemble::Channel& channel, bool isActive);
    // Throws box::BoxError for a type number the enumeration does not have.
    Wemble::Channel toChannel() const;

    // Each fails with box::BoxNotFoundError while the per-user database is not open.
    // Stores the channel under its id with the given activity.
    static void upsert(const Wemble::Channel& channel, bool isActive = true);
    // Stores the channel as active when nothing is stored under its id; otherwise saves the
    // stored record active, its other fields unchanged.
    static void activeIfAbsentUpsert(const Wemble::Channel& channel);
    // Stores each channel, one write each: inactive, unless it is stored as active already.
    static void bulkUpsert(const std::vector<Wemble::Channel>& channels);
    static std::optional<Wemble::Channel> get(const QString& channelId);
    // The active channels by id, in key order; a type number the enumeration does not have
    // leaves the channel's type unset.
    static OrderedMap<QString, Wemble::Channel> getActive();

private:
    Wemble::Channel toChannelWithoutType() const;
};
