/*
 * Stores channel memberships as flat records and rebuilds the protobuf members of one channel from
 * them. The members of all channels share one box, so bulkUpsert can take a mixed list, and
 * getMembers has to walk the whole box and pick by channel id. fromMember and toMember convert on
 * the way in and out.
 */
#include "app/persistence/channel_member_box.h"

#include "app/persistence/box_database.h"
#include "app/persistence/record_access.h"
#include "app/persistence/record_enum.h"
#include "app/persistence/record_time.h"

namespace {

std::shared_ptr<box::Box> members() { return box_database::store().box(ChannelMemberBox::boxName()); }

} // namespace

box::RecordFields ChannelMemberBox::fields() const {
    // read relies on these numbers and types; role is kept as a plain number and is checked
    // against the enumeration only in toMember.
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

ChannelMemberBox ChannelMemberBox::fromMember(const Wemble::ChannelMember& member) {
    ChannelMemberBox record;
    record.id = QString::fromStdString(member.id());
    record.channelId = QString::fromStdString(member.channelid());
    record.userId = QString::fromStdString(member.userid());
    record.role = member.role();
    record.joinMs = record_time::millisecondsOf(member.jointime());
    record.exit = member.exit();
    return record;
}

Wemble::ChannelMember ChannelMemberBox::toMember() const {
    Wemble::ChannelMember member;
    member.set_id(id.toStdString());
    member.set_channelid(channelId.toStdString());
    member.set_userid(userId.toStdString());
    member.set_exit(exit);
    member.set_role(record_enum::valueOf<Wemble::MemberRole>(role));
    *member.mutable_jointime() = record_time::timestampOf(joinMs);
    return member;
}

QCoro::Task<> ChannelMemberBox::bulkUpsert(std::vector<Wemble::ChannelMember> given) {
    // The coroutine owns its list, as it is passed by value. Nothing is awaited in the body and a
    // QCoro task starts at once, so the puts have run when the call returns; an exception from one
    // shows only when the task is awaited.
    const auto box = members();
    for (const Wemble::ChannelMember& member : given) {
        auto stored = std::make_shared<ChannelMemberBox>(fromMember(member));
        box->put(stored->id, stored);
    }
    co_return;
}

OrderedMap<QString, Wemble::ChannelMember> ChannelMemberBox::getMembers(const QString& ofChannel) {
    OrderedMap<QString, Wemble::ChannelMember> found;
    const auto box = members();
    record_access::forEachReadable(record_access::all<ChannelMemberBox>(*box), *box,
                                   [&](const ChannelMemberBox& stored) {
                                       // The channel is compared before toMember runs, so a bad
                                       // role number in another channel's record is not converted
                                       // here. Members with exit set are returned as well, and
                                       // callers that want only present ones have to test the
                                       // flag.
                                       if (stored.channelId == ofChannel) {
                                           found.insertOrAssign(stored.id, stored.toMember());
                                       }
                                   });
    return found;
}
