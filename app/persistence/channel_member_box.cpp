#include "app/persistence/channel_member_box.h"

#include "app/persistence/box_database.h"
#include "app/persistence/record_access.h"

namespace {

std::shared_ptr<box::Box> members() { return box_database::store().box(ChannelMemberBox::boxName()); }

} // namespace

box::RecordFields ChannelMemberBox::fields() const {
    return {{0, id}, {1, channelId}, {2, userId}, {3, role}, {4, joinMs}, {5, exit}};
}

ChannelMemberBox ChannelMemberBox::read(const box::FieldReader& fields) {
    ChannelMemberBox member;
    member.id = fields.text(0);
    member.channelId = fields.text(1);
    member.userId = fields.text(2);
    member.role = fields.integer(3);
    member.joinMs = fields.integer(4);
    member.exit = fields.boolean(5);
    return member;
}

QCoro::Task<> ChannelMemberBox::bulkUpsert(std::vector<ChannelMemberBox> given) {
    const auto box = members();
    for (const ChannelMemberBox& member : given) {
        box->put(member.id, std::make_shared<ChannelMemberBox>(member));
    }
    co_return;
}

std::vector<ChannelMemberBox> ChannelMemberBox::getMembers(const QString& ofChannel) {
    std::vector<ChannelMemberBox> found;
    for (const auto& stored : record_access::all<ChannelMemberBox>(*members())) {
        if (stored->channelId == ofChannel) {
            found.push_back(*stored);
        }
    }
    return found;
}
