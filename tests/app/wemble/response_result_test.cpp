/*
 * Checks how a response is classified by the result field it carries, and how raw numbers are
 * turned into enumeration values. One test walks the schema's own list of result fields, so a
 * field added there without a kind of its own fails. The others pin particular kinds, tie the
 * error check to the error kind, and try numbers inside, outside and in the gaps of several
 * enumerations.
 */
#include "app/wemble/enums.h"
#include "app/wemble/response_result.h"

#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <set>

using wemble::Response_Result;

// Every result field gives its own kind, none of them notSet.
TEST(ResponseResult, EachResultFieldHasItsOwnKind) {
    const auto* result = Wemble::Response::descriptor()->FindOneofByName("result");
    ASSERT_NE(result, nullptr);
    std::set<Response_Result> seen;
    for (int i = 0; i < result->field_count(); ++i) {
        Wemble::Response response;
        // Asking for the mutable submessage is enough to select that result field, even though the
        // submessage stays empty. This call works only for fields of message type, so a scalar
        // added to the group would need different handling.
        response.GetReflection()->MutableMessage(&response, result->field(i));
        const Response_Result kind = wemble::whichResult(response);
        EXPECT_NE(kind, Response_Result::notSet) << result->field(i)->name();
        // insert reports false in second when the kind is already in the set, which exposes two
        // fields mapped to one kind.
        EXPECT_TRUE(seen.insert(kind).second) << result->field(i)->name();
    }
}

TEST(ResponseResult, KindsOfFieldsTheClientReads) {
    const struct {
        std::function<void(Wemble::Response&)> set;
        Response_Result expected;
    } cases[] = {
        {[](Wemble::Response&) {}, Response_Result::notSet},
        {[](Wemble::Response& r) { r.mutable_error(); }, Response_Result::error},
        {[](Wemble::Response& r) { r.mutable_version(); }, Response_Result::version},
        {[](Wemble::Response& r) { r.mutable_joiningevents(); }, Response_Result::joiningEvents},
        {[](Wemble::Response& r) { r.mutable_messagecreated(); }, Response_Result::messageCreated},
        {[](Wemble::Response& r) { r.mutable_friendrequestswithdraw(); },
         Response_Result::friendRequestsWithdraw},
        {[](Wemble::Response& r) { r.mutable_subzonemessagecreated(); },
         Response_Result::subZoneMessageCreated},
        {[](Wemble::Response& r) { r.mutable_thirdpartytoken(); }, Response_Result::thirdPartyToken},
    };
    for (const auto& c : cases) {
        Wemble::Response response;
        c.set(response);
        EXPECT_EQ(wemble::whichResult(response), c.expected);
        // Checked for each row, so hasError must be true for the error kind and false for the
        // others, including notSet.
        EXPECT_EQ(wemble::hasError(response), c.expected == Response_Result::error);
    }
}

TEST(ResponseResult, ErrorReplyCodes) {
    Wemble::Response reply;
    reply.mutable_error()->set_code(3);
    ASSERT_TRUE(wemble::hasError(reply));
    EXPECT_EQ(wemble::valueOf<Wemble::WembleError>(reply.error().code()), Wemble::AuthorizationFailed);

    reply.mutable_error()->set_code(0x6000); // the zone block starts at 0x6001
    // A code without a named value gives an empty optional instead of an invalid enumeration
    // value, so callers must handle that case.
    EXPECT_EQ(wemble::valueOf<Wemble::WembleError>(reply.error().code()), std::nullopt);
}

TEST(EnumValueOf, NumbersInsideAndOutsideEachEnumeration) {
    // Results are stored as optional int so that rows for different enumerations fit in one table.
    // An empty optional stays empty in that conversion.
    const struct {
        const char* what;
        std::optional<int> found;
        std::optional<int> expected;
    } cases[] = {
        {"RequestFriendSourceType 4", wemble::valueOf<Wemble::RequestFriendSourceType>(4), Wemble::GAME},
        {"RequestFriendSourceType 5", wemble::valueOf<Wemble::RequestFriendSourceType>(5), std::nullopt},
        {"FriendRequestState 3", wemble::valueOf<Wemble::FriendRequestState>(3), std::nullopt},
        {"ChannelType 2", wemble::valueOf<Wemble::ChannelType>(2), std::nullopt},
        {"MemberRole 2", wemble::valueOf<Wemble::MemberRole>(2), Wemble::MEMBER},
        {"MemberRole 3", wemble::valueOf<Wemble::MemberRole>(3), std::nullopt},
        {"MessageType 5", wemble::valueOf<Wemble::MessageType>(5), Wemble::NOTICE},
        {"MessageType -1", wemble::valueOf<Wemble::MessageType>(-1), std::nullopt},
        {"NoticeType 16", wemble::valueOf<Wemble::NoticeType>(16), std::nullopt},
        {"NoticeType 20", wemble::valueOf<Wemble::NoticeType>(20), Wemble::kSystemSingleSignOn},
        {"SubZoneMessageType 1", wemble::valueOf<Wemble::SubZoneMessageType>(1), Wemble::Official},
        {"SubZoneMessageType 3", wemble::valueOf<Wemble::SubZoneMessageType>(3), std::nullopt},
        {"UserStateType 4", wemble::valueOf<Wemble::UserStateType>(4), Wemble::UserStateTypeOffLine},
        {"WembleError 0x6001", wemble::valueOf<Wemble::WembleError>(0x6001), Wemble::ZoneNotFound},
        {"WembleError 2^32 + 3", wemble::valueOf<Wemble::WembleError>((1LL << 32) + 3), std::nullopt},
    };
    // NoticeType has 20 but not 16, so a check against the lowest and highest value would not be
    // enough. The number 2^32 + 3 would shrink to 3, a real error code, if it were cut to 32 bits
    // before the lookup.
    for (const auto& c : cases) {
        EXPECT_EQ(c.found, c.expected) << c.what;
    }
    EXPECT_EQ(Wemble::SubZoneMessageType_Name(Wemble::Normal), "Normal");
}
