#include "app/persistence/channel_box.h"

#include "app/persistence/box_database.h"
#include "app/persistence/record_access.h"

namespace {

std::shared_ptr<box::Box> channels() { return box_database::store().box(ChannelBox::boxName()); }

} // namespace

box::RecordFields ChannelBox::fields() const {
    return {{0, id},
            {1, type},
            {2, name},
            {3, createdMs},
            {4, memberUpdatedMs},
            {5, metaUpdatedMs},
            {6, active},
            {7, mute},
            {8, archived}};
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

void ChannelBox::upsert(const ChannelBox& channel, bool isActive) {
    auto stored = std::make_shared<ChannelBox>(channel);
    stored->active = isActive;
    channels()->put(stored->id, stored);
}

void ChannelBox::activeIfAbsentUpsert(const ChannelBox& channel) {
    const auto stored = record_access::find<ChannelBox>(*channels(), channel.id);
    if (!stored) {
        upsert(channel);
        return;
    }
    stored->active = true;
    stored->save();
}

void ChannelBox::bulkUpsert(const std::vector<ChannelBox>& given) {
    for (const ChannelBox& channel : given) {
        upsert(channel, false);
    }
}

std::optional<ChannelBox> ChannelBox::get(const QString& channelId) {
    const auto stored = record_access::find<ChannelBox>(*channels(), channelId);
    return stored ? std::optional(*stored) : std::nullopt;
}

std::vector<ChannelBox> ChannelBox::getActive() {
    std::vector<ChannelBox> active;
    for (const auto& stored : record_access::all<ChannelBox>(*channels())) {
        if (stored->active) {
            active.push_back(*stored);
        }
    }
    return active;
}
