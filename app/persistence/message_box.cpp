#include "app/persistence/message_box.h"

#include "app/persistence/box_database.h"
#include "app/persistence/record_access.h"

#include <algorithm>

box::RecordFields MessageBox::fields() const {
    return {{0, id},     {1, type},      {2, channelId}, {3, memberId},  {4, content},
            {5, nonce},  {6, createdMs}, {7, meta},      {8, richSpans}, {9, notice}};
}

MessageBox MessageBox::read(const box::FieldReader& fields) {
    MessageBox message;
    message.id = fields.text(0);
    message.type = fields.integer(1);
    message.channelId = fields.text(2);
    message.memberId = fields.text(3);
    message.content = fields.text(4);
    message.nonce = fields.text(5);
    message.createdMs = fields.integer(6);
    message.meta = fields.text(7);
    message.richSpans = fields.text(8);
    message.notice = fields.text(9);
    return message;
}

QCoro::Task<bool> MessageBox::insert(MessageBox message) {
    const auto box = co_await box_database::getMessageBox(message.channelId);
    if (box->contains(message.id)) {
        co_return false;
    }
    const QString key = message.id;
    box->put(key, std::make_shared<MessageBox>(std::move(message)));
    co_return true;
}

QCoro::Task<std::vector<MessageBox>> MessageBox::get(QString ofChannel, std::optional<std::int64_t> before,
                                                     int limit) {
    const auto box = co_await box_database::getMessageBox(ofChannel);
    std::vector<MessageBox> messages;
    for (const auto& stored : record_access::all<MessageBox>(*box)) {
        if (!before || stored->createdMs < *before) {
            messages.push_back(*stored);
        }
    }
    std::sort(messages.begin(), messages.end(),
              [](const MessageBox& a, const MessageBox& b) { return a.createdMs > b.createdMs; });
    messages.resize(std::min(messages.size(), static_cast<std::size_t>(std::max(limit, 0))));
    co_return messages;
}
