#include "app/persistence/contact_box.h"

#include "app/persistence/box_database.h"
#include "app/persistence/record_access.h"

namespace {

std::shared_ptr<box::Box> contacts() { return box_database::store().box(ContactBox::boxName()); }

} // namespace

box::RecordFields ContactBox::fields() const {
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

void ContactBox::upsert(const ContactBox& contact) {
    auto stored = std::make_shared<ContactBox>(contact);
    stored->active = true;
    contacts()->put(stored->userId, stored);
}

void ContactBox::fullUpdate(const std::vector<ContactBox>& given) {
    for (const auto& stored : record_access::all<ContactBox>(*contacts())) {
        stored->active = false;
        stored->save();
    }
    for (const ContactBox& contact : given) {
        upsert(contact);
    }
}

void ContactBox::inactivate(const QString& contactUserId) {
    if (const auto stored = record_access::find<ContactBox>(*contacts(), contactUserId)) {
        stored->active = false;
        stored->save();
    }
}

std::vector<ContactBox> ContactBox::getActive() {
    std::vector<ContactBox> active;
    for (const auto& stored : record_access::all<ContactBox>(*contacts())) {
        if (stored->active) {
            active.push_back(*stored);
        }
    }
    return active;
}
