/*
 * Keeps the friend list as flat records with an active mark, which stands in for deletion. upsert
 * writes a contact with the mark set, inactivate and fullUpdate clear it, and getActive builds
 * protobuf contacts from the marked records only. A friend who is dropped therefore stays stored,
 * with alias and channel id, until a later upsert replaces the record.
 */
#include "app/persistence/contact_box.h"

#include "app/persistence/box_database.h"
#include "app/persistence/record_access.h"
#include "app/persistence/record_enum.h"

namespace {

std::shared_ptr<box::Box> contacts() { return box_database::store().box(ContactBox::boxName()); }

} // namespace

box::RecordFields ContactBox::fields() const {
    // The numbers have to match those in read. The active mark is part of the record but not of
    // the contact that toContact builds.
    return {{0, userId}, {1, channelId}, {2, active}, {3, alias}, {4, sourceType}, {5, from}};
}

ContactBox ContactBox::read(const box::FieldReader& fields) {
    ContactBox contact;
    contact.userId = fields.text(0);
    contact.channelId = fields.text(1);
    contact.active = fields.boolean(2);
    contact.alias = fields.text(3);
    contact.sourceType = fields.integer(4);
    contact.from = fields.text(5);
    return contact;
}

ContactBox ContactBox::fromContact(const Wemble::Contact& contact, bool isActive) {
    ContactBox record;
    record.userId = QString::fromStdString(contact.userid());
    record.channelId = QString::fromStdString(contact.channelid());
    record.active = isActive;
    record.alias = QString::fromStdString(contact.alias());
    record.sourceType = contact.sourcetype();
    record.from = QString::fromStdString(contact.from());
    return record;
}

Wemble::Contact ContactBox::toContact() const {
    Wemble::Contact contact;
    contact.set_userid(userId.toStdString());
    contact.set_channelid(channelId.toStdString());
    contact.set_alias(alias.toStdString());
    contact.set_from(from.toStdString());
    contact.set_sourcetype(record_enum::valueOf<Wemble::RequestFriendSourceType>(sourceType));
    return contact;
}

void ContactBox::upsert(const Wemble::Contact& contact) {
    // Left in the data file: a long contact list is read whole only at start and on a full update.
    const auto record = std::make_shared<ContactBox>(fromContact(contact, true));
    contacts()->putCopy(record->userId, record);
}

void ContactBox::fullUpdate(const std::vector<Wemble::Contact>& given) {
    // Clearing has to come before the upserts, or the given contacts would end up inactive too.
    // With A and B stored and B and C given, A and B are saved inactive, then B and C are written
    // active, and A stays inactive. An empty list leaves every contact inactive.
    for (const auto& stored : record_access::all<ContactBox>(*contacts())) {
        stored->active = false;
        stored->save();
    }
    for (const Wemble::Contact& contact : given) {
        upsert(contact);
    }
}

void ContactBox::inactivate(const QString& contactUserId) {
    if (const auto stored = record_access::find<ContactBox>(*contacts(), contactUserId)) {
        stored->active = false;
        stored->save();
    }
}

OrderedMap<QString, Wemble::Contact> ContactBox::getActive() {
    OrderedMap<QString, Wemble::Contact> active;
    const auto box = contacts();
    record_access::forEachReadable(record_access::copies<ContactBox>(*box), *box,
                                   [&](const ContactBox& stored) {
                                       // The mark is tested before the conversion, so an unknown
                                       // source type number in an inactive record does not matter
                                       // here.
                                       if (stored.active) {
                                           active.insertOrAssign(stored.userId, stored.toContact());
                                       }
                                   });
    return active;
}
