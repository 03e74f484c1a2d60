/*
 * Converts chat channels between their protobuf form and a flat record, and stores the records by
 * channel id. Writing goes through fromChannel, which takes the active mark beside the channel;
 * reading goes through toChannelWithoutType, to which the type is added separately. The write
 * functions differ mainly in how they settle that mark for a channel that is stored already.
 */
#include "app/persistence/channel_box.h"

#include "app/persistence/box_database.h"
#include "app/persistence/record_access.h"
#include "app/persistence/record_enum.h"
#include "app/persistence/record_time.h"

namespace {

std::shared_ptr<box::Box> channels() { return box_database::store().box(ChannelBox::boxName()); }

} // namespace

box::RecordFields ChannelBox::fields() const {
    // The field numbers tie each value to its line in read: changing a number or a type here
    // without read would mix up records already on disk.
    return {{0, id},     {1, type}, {2, name},    {3, createdMs}, {4, memberUpdatedMs}, {5, metaUpdatedMs},
            {6, active}, {7, mute}, {8, archived}};
}

ChannelBox ChannelBox::read(const box::FieldReader& fields) {
    ChannelBox channel;
    channel.id = fields.text(0);
    channel.type = fields.integer(1);
    channel.name = fields.text(2);
    channel.createdMs = fields.integer(3);
    channel.memberUpdatedMs = fields.integer(4);
    channel.metaUpdatedMs = fields.integer(5);
    channel.active = fields.boolean(6);
    channel.mute = fields.boolean(7);
    channel.archived = fields.boolean(8);
    return channel;
}

ChannelBox ChannelBox::fromChannel(const Wemble::Channel& channel, bool isActive) {
    ChannelBox record;
    record.id = QString::fromStdString(channel.id());
    record.type = channel.type();
    record.name = QString::fromStdString(channel.name());
    record.createdMs = record_time::millisecondsOf(channel.createdtime());
    record.memberUpdatedMs = record_time::millisecondsOf(channel.memberupdatedtime());
    record.metaUpdatedMs = record_time::millisecondsOf(channel.metaupdatedtime());
    record.active = isActive;
    record.mute = channel.mute();
    record.archived = channel.archived();
    return record;
}

// Leaves the type out so that each caller decides what an unknown type number does: toChannel
// throws, while getActive carries on.
Wemble::Channel ChannelBox::toChannelWithoutType() const {
    Wemble::Channel channel;
    channel.set_id(id.toStdString());
    channel.set_name(name.toStdString());
    *channel.mutable_createdtime() = record_time::timestampOf(createdMs);
    *channel.mutable_metaupdatedtime() = record_time::timestampOf(metaUpdatedMs);
    *channel.mutable_memberupdatedtime() = record_time::timestampOf(memberUpdatedMs);
    channel.set_mute(mute);
    channel.set_archived(archived);
    return channel;
}

Wemble::Channel ChannelBox::toChannel() const {
    Wemble::Channel channel = toChannelWithoutType();
    channel.set_type(record_enum::valueOf<Wemble::ChannelType>(type));
    return channel;
}

void ChannelBox::upsert(const Wemble::Channel& channel, bool isActive) {
    auto stored = std::make_shared<ChannelBox>(fromChannel(channel, isActive));
    channels()->put(stored->id, stored);
}

void ChannelBox::activeIfAbsentUpsert(const Wemble::Channel& channel) {
    const auto stored = record_access::find<ChannelBox>(*channels(), QString::fromStdString(channel.id()));
    if (!stored) {
        // The default isActive of true applies here, so a channel seen for the first time is
        // stored in full and active.
        upsert(channel);
        return;
    }
    // Only the mark changes: a name or time in the given channel that differs from the stored one
    // is not taken over.
    stored->active = true;
    stored->save();
}

// A channel stored already keeps its mark: a full sync runs again after a box was lost or set
// aside, and must not hide the channels the user is writing in.
void ChannelBox::bulkUpsert(const std::vector<Wemble::Channel>& given) {
    for (const Wemble::Channel& channel : given) {
        const auto stored =
            record_access::find<ChannelBox>(*channels(), QString::fromStdString(channel.id()));
        // upsert replaces the whole record, so the old mark has to be looked up first. A channel
        // not stored yet gives a null pointer and thus false. An id given twice finds the record
        // its first copy just wrote, so the mark survives and the last copy's other fields win.
        upsert(channel, stored && stored->active);
    }
}

std::optional<Wemble::Channel> ChannelBox::get(const QString& channelId) {
    const auto stored = record_access::find<ChannelBox>(*channels(), channelId);
    return stored ? std::optional(stored->toChannel()) : std::nullopt;
}

OrderedMap<QString, Wemble::Channel> ChannelBox::getActive() {
    OrderedMap<QString, Wemble::Channel> active;
    for (const auto& stored : record_access::all<ChannelBox>(*channels())) {
        if (!stored->active) {
            continue;
        }
        Wemble::Channel channel = stored->toChannelWithoutType();
        // Calling toChannel here would let one unknown type number throw away the whole list. A
        // stored 1 sets the group type; a number outside the enumeration yields nothing, and the
        // channel is still returned.
        if (const auto type = wemble::valueOf<Wemble::ChannelType>(stored->type)) {
            channel.set_type(*type);
        }
        active.insertOrAssign(stored->id, std::move(channel));
    }
    return active;
}
