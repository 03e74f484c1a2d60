#include "app/persistence/friend_request_box.h"

#include "app/persistence/box_database.h"
#include "app/persistence/last_update_box.h"
#include "app/persistence/record_access.h"

namespace {

std::shared_ptr<box::Box> requests() { return box_database::store().box(FriendRequestBox::boxName()); }

void store(const FriendRequestBox& request) {
    requests()->put(request.id, std::make_shared<FriendRequestBox>(request));
}

} // namespace

box::RecordFields FriendRequestBox::fields() const {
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

void FriendRequestBox::upsert(const FriendRequestBox& request, std::int64_t replyMs) {
    store(request);
    LastUpdateBox::update(replyMs);
}

void FriendRequestBox::bulkUpsert(const std::vector<FriendRequestBox>& given, std::int64_t replyMs) {
    for (const FriendRequestBox& request : given) {
        store(request);
    }
    LastUpdateBox::update(replyMs);
}

void FriendRequestBox::bulkRemove(const std::vector<QString>& ids) {
    requests()->deleteAll(std::vector<box::BoxKey>(ids.begin(), ids.end()));
}

std::vector<FriendRequestBox> FriendRequestBox::all() {
    std::vector<FriendRequestBox> found;
    for (const auto& stored : record_access::all<FriendRequestBox>(*requests())) {
        found.push_back(*stored);
    }
    return found;
}
