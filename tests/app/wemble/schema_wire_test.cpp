/*
 * Pins the protobuf schema to its encoded form, so that changed field numbers, types or groupings
 * are noticed. Small builders make messages with just the fields of interest, and their bytes are
 * compared with hand-written ones. Further tests check the request and response groups through
 * their descriptors, then decode bytes to see how replaced kinds, unknown fields, unknown
 * enumeration numbers, unset fields and repeated map keys behave.
 */
#include "app/wemble/map_entries.h"
#include "app/wemble/proto/wemble.pb.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// Takes ints so that values above 0x7F can be listed without a narrowing error, and casts each
// one. Zero bytes are kept because they are appended one at a time.
std::string bytes(std::initializer_list<int> values) {
    std::string result;
    for (const int v : values) {
        result.push_back(static_cast<char>(v));
    }
    return result;
}

Wemble::Channel channelWithOneMember() {
    Wemble::Channel channel;
    // The member is empty but still present, so the entry encodes its value as 0x12 0x00, a field
    // of length zero.
    wemble::putEntry(*channel.mutable_members(), "m", Wemble::ChannelMember());
    return channel;
}

Wemble::Request tempGroupMuteRequest() {
    Wemble::Request request;
    // Calling the mutable accessor selects this kind, and its content stays empty.
    request.mutable_updatetempgroupusermuted();
    return request;
}

Wemble::UpdateTempGroup tempGroupUpdate() {
    Wemble::UpdateTempGroup update;
    update.set_visible(Wemble::TempGroupInviteOnly);
    return update;
}

Wemble::PostMessage postWithSpansAndMeta() {
    Wemble::PostMessage post;
    post.add_richspans();
    post.mutable_meta();
    return post;
}

Wemble::GetChannelMembers membersQuery() {
    Wemble::GetChannelMembers query;
    query.set_channelid("c");
    query.set_includingself(true);
    // Setting false explicitly makes the field present, so it is written as 0x18 0x00 and not
    // skipped as a default.
    query.set_includingexit(false);
    return query;
}

Wemble::GetUserState userStateQuery() {
    Wemble::GetUserState query;
    query.add_userids("u");
    return query;
}

Wemble::CreateSubZone subZoneCreation() {
    Wemble::CreateSubZone creation;
    creation.add_userids("u");
    return creation;
}

} // namespace

// The field numbers that do not follow their neighbours show in the keys they are written with.
TEST(ChatSchemaWire, KeysOfOutOfLineFieldNumbers) {
    // A key is the field number times 8 plus the wire type, stored seven bits at a time with the
    // lowest group first. For number 4096 and a length-delimited field that is 32770, giving 82 80
    // 02. Number 6 as a varint is 48, the single byte 0x30. After the key of a length-delimited
    // field comes the length of its content.
    const struct {
        const char* what;
        std::string encoded;
        std::string expected;
    } cases[] = {
        {"Channel.members at 4096", channelWithOneMember().SerializeAsString(),
         bytes({0x82, 0x80, 0x02, 0x05, 0x0A, 0x01, 'm', 0x12, 0x00})},
        {"Request.updateTempGroupUserMuted at 28688", tempGroupMuteRequest().SerializeAsString(),
         bytes({0x82, 0x81, 0x0E, 0x00})},
        {"UpdateTempGroup.visible at 6", tempGroupUpdate().SerializeAsString(), bytes({0x30, 0x02})},
        {"PostMessage.richSpans at 6, meta at 7", postWithSpansAndMeta().SerializeAsString(),
         bytes({0x32, 0x00, 0x3A, 0x00})},
        {"GetChannelMembers with includingExit false", membersQuery().SerializeAsString(),
         bytes({0x0A, 0x01, 'c', 0x10, 0x01, 0x18, 0x00})},
        {"GetUserState.userIds at 2", userStateQuery().SerializeAsString(), bytes({0x12, 0x01, 'u'})},
        {"CreateSubZone.userIds at 3", subZoneCreation().SerializeAsString(), bytes({0x1A, 0x01, 'u'})},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.encoded, c.expected) << c.what;
    }
}

TEST(ChatSchemaWire, EnvelopeKindsAndTheirGaps) {
    const auto* request = Wemble::Request::descriptor();
    const auto* response = Wemble::Response::descriptor();
    ASSERT_EQ(request->oneof_decl_count(), 1);
    // Adding or removing a kind changes these counts, so they must be updated together with the
    // schema.
    EXPECT_EQ(request->oneof_decl(0)->field_count(), 67);
    ASSERT_EQ(response->oneof_decl_count(), 1);
    EXPECT_EQ(response->oneof_decl(0)->name(), "result");
    EXPECT_EQ(response->oneof_decl(0)->field_count(), 30);

    // The numbers in these ranges are unassigned, and the lookups further down check fields
    // directly beside the gaps. For example, 0x100F and 0x1013 enclose the gap 0x1010 to 0x1012 in
    // the request.
    for (int unused = 0x1010; unused <= 0x1012; ++unused) {
        EXPECT_EQ(request->FindFieldByNumber(unused), nullptr) << unused;
    }
    for (int unused = 0x700A; unused <= 0x700F; ++unused) {
        EXPECT_EQ(request->FindFieldByNumber(unused), nullptr) << unused;
    }
    for (int unused = 0x1009; unused <= 0x1010; ++unused) {
        EXPECT_EQ(response->FindFieldByNumber(unused), nullptr) << unused;
    }
    EXPECT_EQ(request->FindFieldByNumber(0x100F)->name(), "getBlocked");
    EXPECT_EQ(request->FindFieldByNumber(0x1013)->name(), "getContactsAnyone");
    EXPECT_EQ(request->FindFieldByNumber(0x7009)->name(), "updateTempGroupUserState");
    EXPECT_EQ(request->FindFieldByNumber(0x7010)->name(), "updateTempGroupUserMuted");
    EXPECT_EQ(response->FindFieldByNumber(0x1011)->name(), "contactsAnyone");
    EXPECT_EQ(response->FindFieldByNumber(0x3003)->name(), "JoiningEvents");
    EXPECT_EQ(Wemble::Request::descriptor()->full_name(), "Wemble.Request");
}

TEST(ChatSchemaWire, SecondKindReplacesTheFirst) {
    Wemble::Request request;
    request.mutable_getcontacts()->set_checksumonly(true);
    // Members of a oneof share one slot, so setting ack clears getcontacts before anything is
    // encoded. The decoded copy therefore holds only the second kind.
    request.mutable_ack()->set_value("7");

    Wemble::Request decoded;
    ASSERT_TRUE(decoded.ParseFromString(request.SerializeAsString()));
    EXPECT_EQ(decoded.kind_case(), Wemble::Request::kAck);
    EXPECT_FALSE(decoded.has_getcontacts());
    EXPECT_EQ(decoded.ack().value(), "7");
}

// A field this schema does not define survives decoding and encoding untouched.
TEST(ChatSchemaWire, UnknownFieldIsKeptAndGivesNoKind) {
    // id "9", then field 0x7FFF (length-delimited, 2 bytes).
    const std::string wire = bytes({0x0A, 0x01, '9', 0xFA, 0xFF, 0x0F, 0x02, 0x08, 0x01});
    // The key bytes FA FF 0F decode to 262138, which is 32767 times 8 plus 2: field 0x7FFF with a
    // length. Its two content bytes are kept without being interpreted.
    Wemble::Response response;
    ASSERT_TRUE(response.ParseFromString(wire));
    EXPECT_EQ(response.id(), "9");
    EXPECT_EQ(response.result_case(), Wemble::Response::RESULT_NOT_SET);
    EXPECT_EQ(response.GetReflection()->GetUnknownFields(response).field_count(), 1);
    // Unknown fields are written after the known ones, which matches their order in this input, so
    // the bytes come out identical.
    EXPECT_EQ(response.SerializeAsString(), wire);
}

// Enumerations are closed: a number outside one reads as unset (its first value) and is kept
// aside as an unknown field rather than being taken for a value.
TEST(ChatSchemaWire, UnknownEnumNumberReadsAsUnset) {
    // 0x18 is the key of field 3 as a varint, and 9 is not among the values of its enumeration.
    const std::string wire = bytes({0x12, 0x01, 'u', 0x18, 0x09});
    Wemble::UserState state;
    ASSERT_TRUE(state.ParseFromString(wire));
    EXPECT_EQ(state.userid(), "u");
    EXPECT_FALSE(state.has_type());
    EXPECT_EQ(state.type(), Wemble::UserStateTypeOnline);
    EXPECT_EQ(state.SerializeAsString(), wire);
}

TEST(ChatSchemaWire, UnsetFieldsReadAsTheirDefaults) {
    EXPECT_EQ(Wemble::UserState().type(), Wemble::UserStateTypeOnline);
    EXPECT_EQ(Wemble::FriendRequest().state(), Wemble::PENDING);
    EXPECT_EQ(Wemble::Contact().sourcetype(), Wemble::EMAIL);
    // Reading an unset submessage returns its shared default instance, so the chain works without
    // a check for presence.
    EXPECT_EQ(Wemble::Message().meta().mime(), "");
    EXPECT_EQ(Wemble::Channel().members_size(), 0);
}

// Map entries that repeat a key: the key keeps its first place and takes its last value.
TEST(ChatSchemaWire, RepeatedMapKeyKeepsTheLastValue) {
    Wemble::Channel sent;
    for (const auto& [key, user] :
         std::vector<std::pair<std::string, std::string>>{{"a", "first"}, {"b", "other"}, {"a", "last"}}) {
        // add_members appends without comparing keys, so the message really is sent with two
        // entries for a. Going through putEntry would have merged them before encoding.
        auto* entry = sent.add_members();
        entry->set_key(key);
        entry->mutable_value()->set_userid(user);
    }
    Wemble::Channel decoded;
    ASSERT_TRUE(decoded.ParseFromString(sent.SerializeAsString()));

    const auto members = wemble::mapOf(decoded.members());
    // Decoding leaves the duplicates in the list. They merge only in mapOf, while findEntry works
    // on the raw list and must agree on the last value.
    ASSERT_EQ(members.size(), 2u);
    EXPECT_EQ(members.begin()->first, "a");
    EXPECT_EQ(members.at("a").userid(), "last");
    EXPECT_EQ(wemble::findEntry(decoded.members(), "a")->userid(), "last");
    EXPECT_EQ(wemble::findEntry(decoded.members(), "c"), nullptr);
}
