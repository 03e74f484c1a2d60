/*
 * Keeps friend requests as flat records by request id and couples storing them with the time of
 * the sync that brought them. upsert and bulkUpsert both write through store and then append the
 * reply time to LastUpdateBox, whereas bulkRemove leaves the times alone. all converts the records
 * back to protobuf requests.
 */
#include "app/persistence/friend_request_box.h"

#include "app/persistence/box_database.h"
#include "app/persistence/last_update_box.h"
#include "app/persistence/record_access.h"
#include "app/persistence/record_enum.h"
#include "app/persistence/record_time.h"

namespace {

std::shared_ptr<box::Box> requests() { return box_database::store().box(FriendRequestBox::boxName()); }

// Records no sync time, so that bulkUpsert can store many requests and note the time once at the
// end.
void store(const Wemble::FriendRequest& request) {
    auto stored = std::make_shared<FriendRequestBox>(FriendRequestBox::fromRequest(request));
    requests()->put(stored->id, stored);
}

} // namespace

box::RecordFields FriendRequestBox::fields() const {
    // The empty text holds the place of field 3, so that state and updatedMs keep the numbers 4
    // and 5 under which read looks for them.
    return {{0, id}, {1, from}, {2, to}, {3, QString()}, {4, state}, {5, updatedMs}};
}

FriendRequestBox FriendRequestBox::read(const box::FieldReader& fields) {
    FriendRequestBox request;
    request.id = fields.text(0);
    request.from = fields.text(1);
    request.to = fields.text(2);
    fields.text(3); // present as a text, but its content means nothing
    request.state = fields.integer(4);
    request.updatedMs = fields.integer(5);
    return request;
}

FriendRequestBox FriendRequestBox::fromRequest(const Wemble::FriendRequest& request) {
    FriendRequestBox record;
    record.id = QString::fromStdString(request.id());
    record.from = QString::fromStdString(request.from());
    record.to = QString::fromStdString(request.to());
    record.state = request.state();
    record.updatedMs = record_time::millisecondsOf(request.updatedtime());
    return record;
}

Wemble::FriendRequest FriendRequestBox::toRequest() const {
    Wemble::FriendRequest request;
    request.set_id(id.toStdString());
    request.set_from(from.toStdString());
    request.set_to(to.toStdString());
    request.set_state(record_enum::valueOf<Wemble::FriendRequestState>(state));
    *request.mutable_updatedtime() = record_time::timestampOf(updatedMs);
    return request;
}

void FriendRequestBox::upsert(const Wemble::FriendRequest& request, std::int64_t replyMs) {
    store(request);
    // The time is recorded last: if store throws, this line is not reached and the last sync time
    // stays as it was.
    LastUpdateBox::update(replyMs);
}

void FriendRequestBox::bulkUpsert(const std::vector<Wemble::FriendRequest>& given, std::int64_t replyMs) {
    for (const Wemble::FriendRequest& request : given) {
        store(request);
    }
    // Three requests make three puts but one time entry. A throw in the loop leaves the earlier
    // requests stored and the time unrecorded.
    LastUpdateBox::update(replyMs);
}

void FriendRequestBox::bulkRemove(const std::vector<QString>& ids) {
    requests()->deleteAll(std::vector<box::BoxKey>(ids.begin(), ids.end()));
}

std::vector<Wemble::FriendRequest> FriendRequestBox::all() {
    std::vector<Wemble::FriendRequest> found;
    const auto box = requests();
    record_access::forEachReadable(
        record_access::all<FriendRequestBox>(*box), *box,
        [&](const FriendRequestBox& stored) { found.push_back(stored.toRequest()); });
    return found;
}
