/*
 * Checks that persisted record types keep their stored layout, since a field that moved or changed
 * kind would no longer match frames already written. A parameterized test takes one sample record
 * per type, compares its fields with a table of expected kinds, then encodes it into a frame and
 * decodes it through the same set of adapters. Two plain tests go further for single types: one
 * pins exact bytes, the other pins a field that has no value set. The sample table and the adapter
 * registry both list the types by hand, so a new type needs an entry in each.
 */
#include "app/persistence/box/frame_codec.h"
#include "app/persistence/cached_image_box.h"
#include "app/persistence/channel_box.h"
#include "app/persistence/channel_member_box.h"
#include "app/persistence/contact_box.h"
#include "app/persistence/friend_request_box.h"
#include "app/persistence/last_update_box.h"
#include "app/persistence/message_box.h"
#include "app/persistence/record_access.h"
#include "app/persistence/user_persistence.h"

#include <functional>
#include <gtest/gtest.h>

namespace {

// Kinds as the variant index of box::Value.
enum Kind : std::size_t { kText = 4, kInteger = 2, kBool = 1, kDateTime = 5 };

// One row of the table: how to build a sample and what its fields should look like. The position
// in kinds is the field index, so the order of that list is itself part of the expectation.
struct Layout {
    const char* name;
    // A factory instead of a finished record, so the sample is built inside the running test and
    // not while the tests are being registered.
    std::function<box::RecordPtr()> make;
    std::vector<Kind> kinds; // of fields 0, 1, 2, ...
};

// Registers all eight types together, so decoding has to pick the right adapter by the type byte
// instead of finding only one candidate.
box::AdapterRegistry allRecordTypes() {
    box::AdapterRegistry registry;
    registry.add(record_access::adapterFor<UserPersistence>());
    registry.add(record_access::adapterFor<ContactBox>());
    registry.add(record_access::adapterFor<ChannelBox>());
    registry.add(record_access::adapterFor<FriendRequestBox>());
    registry.add(record_access::adapterFor<ChannelMemberBox>());
    registry.add(record_access::adapterFor<MessageBox>());
    registry.add(record_access::adapterFor<LastUpdateBox>());
    registry.add(record_access::adapterFor<CachedImageBox>());
    return registry;
}

// T has to be named at the call, because a lambda passed as std::function gives the compiler
// nothing to deduce it from. The result is handed back as the base pointer, which lets rows of
// different types share one factory signature.
template <typename T>
box::RecordPtr made(const std::function<void(T&)>& fill) {
    auto record = std::make_shared<T>();
    fill(*record);
    return record;
}

class RecordLayouts : public ::testing::TestWithParam<Layout> {};

TEST_P(RecordLayouts, WriteEveryFieldInIndexOrderAndReadBackEqual) {
    const Layout& layout = GetParam();
    const box::RecordPtr record = layout.make();
    const box::RecordFields fields = record->fields();
    // ASSERT stops the test on a mismatch, which keeps layout.kinds[i] in range in the loop below.
    ASSERT_EQ(fields.size(), layout.kinds.size());
    for (std::size_t i = 0; i < fields.size(); ++i) {
        EXPECT_EQ(fields[i].first, i);
        EXPECT_EQ(fields[i].second.index(), layout.kinds[i]) << "field " << i;
    }
    const box::AdapterRegistry registry = allRecordTypes();
    QByteArray frame;
    const box::Value value = record;
    const std::uint32_t length = box::frame::append(frame, QString("k"), &value, registry);
    // The offsets hold only for this one-character key: the length takes bytes 0 to 3, the key
    // kind byte 4 and the key bytes 5 and 6. The record then starts at 7 with its type byte,
    // followed by the field count. The cast avoids a negative value where char is signed.
    EXPECT_EQ(static_cast<std::uint8_t>(frame[7]), 32 + record->typeId());
    EXPECT_EQ(static_cast<std::uint8_t>(frame[8]), layout.kinds.size());
    const box::frame::Decoded decoded = box::frame::decode(frame.constData(), length, registry);
    // std::get throws if the decoded value is not a record, which also fails the test.
    const auto& readBack = std::get<box::RecordPtr>(*decoded.value);
    EXPECT_EQ(readBack->typeId(), record->typeId());
    // typeid on the dereferenced pointers compares the concrete classes, so a record rebuilt as
    // another class fails even if its fields match.
    EXPECT_EQ(typeid(*readBack), typeid(*record));
    EXPECT_EQ(readBack->fields(), fields);
}

// Each row becomes its own test, and the last lambda names it after the row. GoogleTest requires
// those names to be unique and free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(
    AllTypes, RecordLayouts,
    ::testing::Values(Layout{"UserPersistence",
                             [] {
                                 return made<UserPersistence>([](UserPersistence& u) {
                                     // Distinct letters make a swap between two text fields on
                                     // reading visible, which the kinds alone could not show.
                                     u.texts = {"a", "b", "c", "d", "e", "f", "g", "h"};
                                     u.integer = 9;
                                     u.dateTime = {1234, false};
                                 });
                             },
                             {kText, kText, kText, kText, kText, kText, kText, kText, kInteger, kDateTime}},
                      Layout{"ContactBox",
                             [] {
                                 return made<ContactBox>([](ContactBox& c) {
                                     c.userId = "u1";
                                     c.channelId = "c1";
                                     c.active = true;
                                     c.alias = "Al";
                                     c.sourceType = 4;
                                     c.from = "game";
                                 });
                             },
                             {kText, kText, kBool, kText, kInteger, kText}},
                      Layout{"ChannelBox",
                             [] {
                                 return made<ChannelBox>([](ChannelBox& c) {
                                     c.id = "c1";
                                     c.type = 1;
                                     c.name = "Team";
                                     // Three neighbouring integers get 1, 2 and 3 for the same
                                     // reason: exchanging two of them on reading changes fields().
                                     c.createdMs = 1;
                                     c.memberUpdatedMs = 2;
                                     c.metaUpdatedMs = 3;
                                     c.active = true;
                                     c.mute = true;
                                     c.archived = false;
                                 });
                             },
                             {kText, kInteger, kText, kInteger, kInteger, kInteger, kBool, kBool, kBool}},
                      Layout{"FriendRequestBox",
                             [] {
                                 // Five members are set but six kinds are expected: index 3 is a
                                 // text that the record supplies itself, which puts state at 4 and
                                 // updatedMs at 5.
                                 return made<FriendRequestBox>([](FriendRequestBox& r) {
                                     r.id = "r1";
                                     r.from = "u1";
                                     r.to = "u2";
                                     r.state = 2;
                                     r.updatedMs = 77;
                                 });
                             },
                             {kText, kText, kText, kText, kInteger, kInteger}},
                      Layout{"ChannelMemberBox",
                             [] {
                                 return made<ChannelMemberBox>([](ChannelMemberBox& m) {
                                     m.id = "m1";
                                     m.channelId = "c1";
                                     m.userId = "u1";
                                     m.role = 1;
                                     m.joinMs = 5;
                                     m.exit = true;
                                 });
                             },
                             {kText, kText, kText, kInteger, kInteger, kBool}},
                      Layout{"MessageBox",
                             [] {
                                 return made<MessageBox>([](MessageBox& m) {
                                     m.id = "m1";
                                     m.type = 5;
                                     m.channelId = "c1";
                                     m.memberId = "mb";
                                     m.content = "hi";
                                     m.nonce = "n";
                                     m.createdMs = 99;
                                     m.meta = "{}";
                                     // Structured content is stored as plain text, so the expected
                                     // kind at index 8 is kText.
                                     m.richSpans = R"({"1":[{"1":1}]})";
                                     m.notice = "{}";
                                 });
                             },
                             {kText, kInteger, kText, kText, kText, kText, kInteger, kText, kText, kText}},
                      Layout{"LastUpdateBox",
                             [] {
                                 return made<LastUpdateBox>([](LastUpdateBox& l) {
                                     l.timeMs = 1000;
                                     l.type = "friendRequest";
                                 });
                             },
                             {kInteger, kText}},
                      Layout{"CachedImageBox",
                             [] {
                                 return made<CachedImageBox>([](CachedImageBox& c) {
                                     c.url = "https://x/y.png";
                                     c.path = "/tmp/y";
                                 });
                             },
                             {kText, kText}}),
    [](const auto& layout) { return std::string(layout.param.name); });

// Pins the encoding itself, which a round trip cannot do: a change made equally to writer and
// reader would still read back equal.
TEST(RecordLayout, ALastUpdateRecordIsTheseThirtyOneBytes) {
    const box::AdapterRegistry registry = allRecordTypes();
    auto update = std::make_shared<LastUpdateBox>();
    update->timeMs = 1000;
    update->type = "friendRequest";
    QByteArray frame;
    const box::Value value = update;
    box::frame::append(frame, 0u, &value, registry);
    // 27 is 32 + type id 7, and 02 the field count. Field 00 has tag 01 and 1000 as a
    // little-endian double (0x408F400000000000). Field 01 has tag 04, the length 0d = 13 and then
    // the text. These tags are not the variant indexes: an integer is index 2 but tag 01.
    const QByteArray expected = QByteArray::fromHex("2702000100000000"
                                                    "00408f4001040d000000") +
                                QByteArray("friendRequest");
    // length 4, key kind 1, integer key 4; the checksum closes the frame.
    EXPECT_EQ(frame.mid(9, frame.size() - 13).toHex(' ').toStdString(), expected.toHex(' ').toStdString());
    // Checks the constant, not the frame: 2 + (1 + 1 + 8) + (1 + 1 + 4 + 13) = 31.
    EXPECT_EQ(expected.size(), 31);
}

// Index 3 must stay present even with nothing assigned to it. The comparison covers the index and
// the text kind as well as the empty value.
TEST(RecordLayout, AFriendRequestAlwaysWritesAnEmptyMessage) {
    FriendRequestBox request;
    request.id = "r";
    EXPECT_EQ(request.fields()[3], box::RecordField(3, QString()));
}

} // namespace
