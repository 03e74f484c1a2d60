/*
 * Converts chat messages between their protobuf form and the record kept in a channel's box, and
 * inserts and pages those records. An insert opens the box, checks its owner, converts the message
 * and puts the record unless its id is taken. A read hands pageOf to the database as a callback,
 * which leaves its result or its exception in a shared PageRead for the coroutine to unpack after
 * the await. The field numbers tie fields(), read() and kCreatedField together, so renumbering a
 * field means changing each place that uses it.
 */
#include "app/persistence/message_box.h"

#include "app/persistence/box/box_error.h"
#include "app/persistence/box_database.h"
#include "app/persistence/record_access.h"
#include "app/persistence/record_enum.h"
#include "app/persistence/record_time.h"
#include "app/wemble/field_number_json.h"

#include <algorithm>
#include <exception>
#include <functional>
#include <memory>

namespace {

// The field index of createdMs in fields().
constexpr std::uint8_t kCreatedField = 6;

QString jsonOf(const google::protobuf::Message& message) {
    return QString::fromStdString(wemble::toJson(message));
}

// Most messages have no metadata, spans or notice: their "{}" needs no parsing.
template <typename Message>
Message readStored(const QString& text) {
    return text == u"{}" ? Message() : wemble::fromJson<Message>(text.toStdString());
}

// The channel's newest messages created before `before`, newest first, at most limit of them.
// Chosen by their times, read without decoding the messages: only the page is decoded, and the
// messages of other channels that lie among it (a box shared before ids told capitals apart).
std::vector<Wemble::Message> pageOf(const box::Box& box, const QString& channelId,
                                    std::optional<std::int64_t> before, int limit) {
    // An index into times is also the record's place for valueCopiesAt below, so both calls must
    // see the same box contents.
    const std::vector<std::optional<std::int64_t>> times = box.recordIntegers(kCreatedField);
    std::vector<std::size_t> chosen;
    for (std::size_t i = 0; i < times.size(); ++i) {
        // One record without a time fails the whole read, unlike a record that merely cannot be
        // turned into a message, which is skipped at the end.
        if (!times[i]) {
            throw box::BoxError(
                QStringLiteral("A record of the box \"%1\" has no creation time.").arg(box.name()));
        }
        // Strictly earlier: with before = 2000, a message of 1999 is kept and one of 2000 is not,
        // so the time of the last message shown can be passed as the next `before` without
        // repeating it.
        if (!before || *times[i] < *before) {
            chosen.push_back(i);
        }
    }
    // Sorts places rather than records, so nothing is decoded yet. Messages of the same
    // millisecond come in no fixed order.
    std::sort(chosen.begin(), chosen.end(),
              [&](std::size_t a, std::size_t b) { return *times[a] > *times[b]; });
    // Clamped before the cast: a limit of -1 would otherwise become a huge unsigned number and
    // read the whole channel. Zero skips the loop and yields an empty page.
    const auto wanted = static_cast<std::size_t>(std::max(limit, 0));
    std::vector<std::shared_ptr<MessageBox>> page;
    for (std::size_t from = 0; from < chosen.size() && page.size() < wanted;) {
        // Takes just as many places as the page still lacks. With a limit of 50 and 120 chosen,
        // the first round reads places 0 to 49; if 45 of them belong to the channel, the next ends
        // at 50 + 50 - 45 = 55 and reads five more. The loop condition keeps wanted above
        // page.size(), so each round moves on.
        const std::size_t to = std::min(chosen.size(), from + wanted - page.size());
        const std::vector<std::size_t> places(chosen.begin() + static_cast<std::ptrdiff_t>(from),
                                              chosen.begin() + static_cast<std::ptrdiff_t>(to));
        for (const box::Value& value : box.valueCopiesAt(places)) {
            auto record = record_access::as<MessageBox>(value, box);
            if (record->channelId == channelId) {
                page.push_back(std::move(record));
            }
        }
        from = to;
    }
    std::vector<Wemble::Message> messages;
    // Runs after the page is filled, so a skipped record is not replaced by an older one: a page
    // shorter than limit does not prove that the history ends there.
    record_access::forEachReadable(page, box,
                                   [&](const MessageBox& stored) { messages.push_back(stored.toMessage()); });
    return messages;
}

// A page read on another thread, or what stopped it.
struct PageRead {
    // Stays empty when the reader never ran or when it threw.
    std::optional<std::vector<Wemble::Message>> messages;
    std::exception_ptr error;
};

} // namespace

box::RecordFields MessageBox::fields() const {
    return {{0, id},    {1, type},      {2, channelId}, {3, memberId},  {4, content},
            {5, nonce}, {6, createdMs}, {7, meta},      {8, richSpans}, {9, notice}};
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

MessageBox MessageBox::fromMessage(const Wemble::Message& message) {
    MessageBox record;
    record.id = QString::fromStdString(message.id());
    record.type = message.type();
    record.channelId = QString::fromStdString(message.channelid());
    record.memberId = QString::fromStdString(message.memberid());
    record.content = QString::fromStdString(message.content());
    record.nonce = QString::fromStdString(message.nonce());
    // Cuts the time to whole milliseconds: 1,999,999 nanoseconds are stored as 1 ms, and the rest
    // does not come back in toMessage().
    record.createdMs = record_time::millisecondsOf(message.createdtime());
    record.meta = jsonOf(message.meta());
    // toJson takes a message, not a bare repeated field, so the spans travel inside a RichSpans.
    Wemble::RichSpans spans;
    *spans.mutable_richspans() = message.richspans();
    record.richSpans = jsonOf(spans);
    record.notice = jsonOf(message.notice());
    return record;
}

// The mutable_ calls mark metadata and notice as present, so a message that lacked them comes back
// with empty ones. An exception from here costs a page only this message, because pageOf calls it
// under forEachReadable.
Wemble::Message MessageBox::toMessage() const {
    Wemble::Message message;
    message.set_id(id.toStdString());
    message.set_type(record_enum::valueOf<Wemble::MessageType>(type));
    message.set_channelid(channelId.toStdString());
    message.set_memberid(memberId.toStdString());
    message.set_content(content.toStdString());
    message.set_nonce(nonce.toStdString());
    *message.mutable_createdtime() = record_time::timestampOf(createdMs);
    *message.mutable_meta() = readStored<Wemble::MessageMeta>(meta);
    const auto spans = readStored<Wemble::RichSpans>(richSpans);
    for (const Wemble::RichSpan& span : spans.richspans()) {
        *message.add_richspans() = span;
    }
    *message.mutable_notice() = readStored<Wemble::NoticeData>(notice);
    return message;
}

QCoro::Task<bool> MessageBox::insert(Wemble::Message message, QString owner) {
    const QString channelId = QString::fromStdString(message.channelid());
    QCoro::Task<std::shared_ptr<box::Box>> opening = box_database::getMessageBox(channelId);
    const auto box = co_await opening;
    // The user may have changed while the box opened.
    if (!owner.isEmpty() && box->folder() != box_database::individualFolder(owner)) {
        throw box::BoxNotFoundError(QStringLiteral("The chat cache of another user is open."));
    }
    const auto record = std::make_shared<MessageBox>(fromMessage(message));
    // There is no co_await between this test and putCopy, so no other coroutine of the same thread
    // can store the id in between.
    if (box->contains(record->id)) {
        co_return false;
    }
    // Left in the data file: a channel's history is read a page at a time, never kept whole.
    box->putCopy(record->id, record);
    co_return true;
}

QCoro::Task<std::vector<Wemble::Message>>
MessageBox::get(QString ofChannel, std::optional<std::int64_t> before, int limit, ChannelUse use) {
    // A box opened for this call has its page read and decoded on the worker that opened it.
    auto read = std::make_shared<PageRead>();
    // Captures copies and a shared PageRead, so the callback depends on nothing in this
    // coroutine's frame while it runs elsewhere.
    std::function<void(const box::Box&)> readPage = [read, ofChannel, before, limit](const box::Box& opened) {
        try {
            read->messages = pageOf(opened, ofChannel, before, limit);
        } catch (...) {
            // Kept for the coroutine to rethrow, so the caller sees the failure at its own
            // co_await.
            read->error = std::current_exception();
        }
    };
    QCoro::Task<bool> reading =
        box_database::readMessageBox(ofChannel, std::move(readPage), use == ChannelUse::inUse);
    const bool stored = co_await reading;
    if (read->error) {
        std::rethrow_exception(read->error);
    }
    co_return stored && read->messages ? std::move(*read->messages) : std::vector<Wemble::Message>();
}
