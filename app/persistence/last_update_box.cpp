/*
 * Keeps sync times as a growing list: update appends an entry, and value searches from the end for
 * the latest one of its kind. No entry is replaced or removed here.
 */
#include "app/persistence/last_update_box.h"

#include "app/persistence/box_database.h"
#include "app/persistence/record_access.h"
#include "app/persistence/record_time.h"

namespace {

std::shared_ptr<box::Box> lastUpdates() { return box_database::store().box(LastUpdateBox::boxName()); }

} // namespace

box::RecordFields LastUpdateBox::fields() const { return {{0, timeMs}, {1, type}}; }

LastUpdateBox LastUpdateBox::read(const box::FieldReader& fields) {
    LastUpdateBox update;
    update.timeMs = fields.integer(0);
    update.type = fields.text(1);
    return update;
}

void LastUpdateBox::update(std::int64_t ms) {
    auto entry = std::make_shared<LastUpdateBox>();
    entry->timeMs = ms;
    entry->type = friendRequestType();
    lastUpdates()->add(entry);
}

google::protobuf::Timestamp LastUpdateBox::value() {
    const auto entries = record_access::all<LastUpdateBox>(*lastUpdates());
    // The last entry in key order wins, not the largest time: after update(500) and then
    // update(300), value gives 300.
    for (auto entry = entries.rbegin(); entry != entries.rend(); ++entry) {
        if ((*entry)->type == friendRequestType()) {
            return record_time::timestampOf((*entry)->timeMs);
        }
    }
    return record_time::timestampOf(0);
}
