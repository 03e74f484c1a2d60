/*
 * Checks the conversion between protobuf messages and a JSON form whose object keys are field
 * numbers. Most cases are table rows that go through two helpers: one reads text and writes it
 * back, the other reads text and returns the error. Both build their message from a prototype, so
 * one loop can cover many message types. The remaining tests cover what a failed read leaves
 * behind, the order of map entries, the written form of each scalar kind, and input nested deeply
 * enough to threaten the stack.
 */
#include "app/wemble/field_number_json.h"
#include "app/wemble/invitation.h"
#include "app/wemble/map_entries.h"
#include "app/wemble/proto/wemble.pb.h"
#include "tests/app/wemble/all_types.pb.h"

#include <cmath>
#include <gtest/gtest.h>
#include <memory>
#include <string>

using wemble::fromJson;
using wemble::JsonFormError;
using wemble::toJson;

namespace {

// Reads the text into a message of the prototype's type.
std::string rewritten(const google::protobuf::Message& prototype, const std::string& text) {
    // New() creates an empty message of the prototype's own dynamic type and hands ownership to
    // the caller. The prototype itself is not modified, which is why shared default instances can
    // be passed in.
    std::unique_ptr<google::protobuf::Message> message(prototype.New());
    wemble::readJson(text, *message);
    return toJson(*message);
}

// Returns the error text, or the marker "<read>" when reading succeeds, so a row that unexpectedly
// parses shows up as a plain text mismatch. Other exception types are not caught and fail the test
// directly.
std::string errorOf(const google::protobuf::Message& prototype, const std::string& text) {
    std::unique_ptr<google::protobuf::Message> message(prototype.New());
    try {
        wemble::readJson(text, *message);
    } catch (const JsonFormError& error) {
        return error.what();
    }
    return "<read>";
}

} // namespace

// Reading the text and writing the message again gives the expected text.
TEST(FieldNumberJson, ReadThenWritten) {
    // Several rows fix rules that are easy to break. 9007199254740993 is 2^53 + 1, which a double
    // cannot hold, so 64-bit values must not pass through one. Key 4294967296 is 2^32, which would
    // wrap to 0 in 32 bits, and must be ignored like other unknown numbers. An empty string that
    // is present is written, while a single empty bytes field is left out. A repeated map key
    // keeps the position of its first entry and the value of its last.
    const struct {
        const char* what;
        // Holding a reference is fine here because default instances live for the whole program.
        const google::protobuf::Message& type;
        std::string text;
        std::string written;
    } cases[] = {
        {"defaults present stay present", Wemble::NoticeData::default_instance(), R"({"1":0,"2":""})",
         R"({"1":0,"2":""})"},
        {"members in ascending field order", Wemble::NoticeData::default_instance(),
         R"({"3":["a","b"],"1":6,"2":"u"})", R"({"1":6,"2":"u","3":["a","b"]})"},
        {"empty map reads as no entries", Wemble::MessageMeta::default_instance(), R"({"7":[]})", "{}"},
        {"empty list reads as no elements", Wemble::NoticeData::default_instance(), R"({"3":[]})", "{}"},
        {"map keeps first place, last value", Wemble::MessageMeta::default_instance(),
         R"({"7":[{"1":"a","2":"1"},{"1":"b","2":"2"},{"1":"a","2":"3"}]})",
         R"({"7":[{"1":"a","2":"3"},{"1":"b","2":"2"}]})"},
        {"map entry without value", Wemble::MessageMeta::default_instance(), R"({"7":[{"1":"k"}]})",
         R"({"7":[{"1":"k","2":""}]})"},
        {"bytes as Base64", Wemble::RichSpans::default_instance(), R"({"1":[{"1":2,"3":"AP8="}]})",
         R"({"1":[{"1":2,"3":"AP8="}]})"},
        {"empty bytes left out", Wemble::RichSpan::default_instance(), R"({"2":"t","3":""})", R"({"2":"t"})"},
        {"int64 beyond double precision, as text", Wemble::Ping::default_instance(),
         R"({"1":"9007199254740993"})", R"({"1":"9007199254740993"})"},
        {"int64 as a JSON number", Wemble::Ping::default_instance(), R"({"1":-9007199254740993})",
         R"({"1":"-9007199254740993"})"},
        {"nested messages", Wemble::Message::default_instance(),
         R"({"10":{"1":7,"3":["u"]},"6":{"1":"10","2":5},"9":{"1":"image/png"}})",
         R"({"6":{"1":"10","2":5},"9":{"1":"image/png"},"10":{"1":7,"3":["u"]}})"},
        {"unknown numeric keys ignored", Wemble::NoticeData::default_instance(),
         R"({"2":"u","99":true,"-3":{},"0":1,"4294967296":[]})", R"({"2":"u"})"},
        {"lenient booleans", Wemble::GetChannelMembers::default_instance(), R"({"2":"true","3":0})",
         R"({"2":true,"3":false})"},
        {"lenient booleans", Wemble::GetChannelMembers::default_instance(), R"({"2":1,"3":"false"})",
         R"({"2":true,"3":false})"},
        {"numbers as text", Wemble::MessageMeta::default_instance(), R"({"2":"42","3":"-7"})",
         R"({"2":42,"3":-7})"},
        {"enumeration as text", Wemble::NoticeData::default_instance(), R"({"1":"20"})", R"({"1":20})"},
        {"enumeration number without a value stays unset", Wemble::RichSpans::default_instance(),
         R"({"1":[{"1":9,"2":"x"}]})", R"({"1":[{"2":"x"}]})"},
        {"enumeration numbers without a value dropped from lists", zorvan::test::AllTypes::default_instance(),
         R"({"20":[1,7,"0"]})", R"({"20":[1,0]})"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(rewritten(c.type, c.text), c.written) << c.what;
    }
}

TEST(FieldNumberJson, UnreadableTexts) {
    // The expected texts name the wanted type and quote the offending value as JSON, so strings
    // appear with their quotes. 2147483648 is one more than the largest int32. Broken syntax and
    // empty text share one message that quotes nothing.
    const struct {
        const char* what;
        const google::protobuf::Message& type;
        std::string text;
        std::string error;
    } cases[] = {
        {"non-numeric key", Wemble::NoticeData::default_instance(), R"({"a":1})",
         R"(Expected type field number, got "a")"},
        {"number with a sign in front", Wemble::NoticeData::default_instance(), R"({"+1":1})",
         R"(Expected type field number, got "+1")"},
        {"bool from other text", Wemble::GetChannelMembers::default_instance(), R"({"2":"yes"})",
         R"(Expected type bool, got "yes")"},
        {"bool from another number", Wemble::GetChannelMembers::default_instance(), R"({"2":2})",
         "Expected type bool, got 2"},
        {"string from a number", Wemble::NoticeData::default_instance(), R"({"2":5})",
         "Expected type string, got 5"},
        {"int32 from a fraction", Wemble::MessageMeta::default_instance(), R"({"2":1.5})",
         "Expected type int32, got 1.5"},
        {"int32 out of range", Wemble::MessageMeta::default_instance(), R"({"2":2147483648})",
         "Expected type int32, got 2147483648"},
        {"int64 from text with spaces", Wemble::Ping::default_instance(), R"({"1":" 5"})",
         R"(Expected type int64, got " 5")"},
        {"bytes that are not Base64", Wemble::RichSpan::default_instance(), R"({"3":"@@"})",
         R"(Expected type bytes, got "@@")"},
        {"list from a single value", Wemble::NoticeData::default_instance(), R"({"3":"a"})",
         R"(Expected type array, got "a")"},
        {"message from a list", Wemble::Message::default_instance(), R"({"9":[]})",
         "Expected type object, got []"},
        {"map entry that is not an object", Wemble::MessageMeta::default_instance(), R"({"7":["a"]})",
         R"(Expected type object, got "a")"},
        {"null value", Wemble::NoticeData::default_instance(), R"({"2":null})",
         "Expected type string, got null"},
        {"array at the top", Wemble::NoticeData::default_instance(), "[]", "Expected type object, got []"},
        {"not JSON", Wemble::NoticeData::default_instance(), "{", "Not JSON text"},
        {"empty text", Wemble::NoticeData::default_instance(), "", "Not JSON text"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(errorOf(c.type, c.text), c.error) << c.what;
    }
}

TEST(FieldNumberJson, FailedReadLeavesTheMessageEmpty) {
    Wemble::NoticeData notice;
    notice.set_source("kept?");
    // Field 2 is valid and comes first, but field 3 holds a number where a string is needed. A
    // total size of zero afterwards shows that both the earlier source and the newly read one are
    // gone, so a caller cannot see a half-read message.
    EXPECT_THROW(wemble::readJson(R"({"2":"read","3":[1]})", notice), JsonFormError);
    EXPECT_EQ(notice.ByteSizeLong(), 0u);

    // The same rule without an exception: the width is not a number, so the mime type read
    // alongside it is dropped and an empty message comes back.
    const auto fallback = wemble::fromJsonOrEmpty<Wemble::MessageMeta>(R"({"1":"image/png","2":"wide"})");
    EXPECT_FALSE(fallback.has_mime());
}

// Sorting the keys would put gameName before hostUser, so this text also shows that entries stay
// in the order they were added, both when written and when read back through mapOf.
TEST(FieldNumberJson, InvitationMetaInInsertionOrder) {
    const auto meta = wemble::invitationMeta("space-1", "Ann", "Racer", "Room 7");
    const std::string text = toJson(meta);
    EXPECT_EQ(text, R"({"1":"application/drom+ingame","6":"space-1","7":[{"1":"hostUser","2":"Ann"},)"
                    R"({"1":"gameName","2":"Racer"},{"1":"roomName","2":"Room 7"}]})");

    const auto properties = wemble::mapOf(fromJson<Wemble::MessageMeta>(text).extendedproperties());
    std::vector<std::pair<std::string, std::string>> read(properties.begin(), properties.end());
    EXPECT_EQ(read, (std::vector<std::pair<std::string, std::string>>{
                        {"hostUser", "Ann"}, {"gameName", "Racer"}, {"roomName", "Room 7"}}));
}

TEST(FieldNumberJson, EmptyMessagesAndEmptyObjects) {
    EXPECT_EQ(toJson(Wemble::MessageMeta()), "{}");
    EXPECT_EQ(toJson(Wemble::RichSpans()), "{}");

    // An absent enumeration reads as its first value, so only has_type can tell an unset type from
    // a real kChannelCreated.
    const auto notice = fromJson<Wemble::NoticeData>("{}");
    EXPECT_FALSE(notice.has_type());
    EXPECT_EQ(notice.type(), Wemble::kChannelCreated);
    EXPECT_EQ(notice.source(), "");
    EXPECT_EQ(notice.targets_size(), 0);
}

// The writer works on any message: every scalar kind in the form it is written in.
TEST(FieldNumberJson, EveryFieldKind) {
    // 64-bit integers are written as text and 32-bit ones as numbers, with both unsigned fields at
    // their maximum. Enumerations are written as numbers and bytes as Base64. A false boolean is
    // written because it was set explicitly.
    zorvan::test::AllTypes all;
    all.set_int32field(-1);
    all.set_int64field(-2);
    all.set_uint32field(4294967295u);
    all.set_uint64field(18446744073709551615ull);
    all.set_sint32field(-5);
    all.set_sint64field(-6);
    all.set_fixed32field(7);
    all.set_fixed64field(8);
    all.set_sfixed32field(-9);
    all.set_sfixed64field(-10);
    all.set_floatfield(0.5f);
    all.set_doublefield(0.1);
    all.set_boolfield(false);
    all.set_stringfield("é\"");
    // The explicit length is needed because the data starts with a zero byte, and a string built
    // from the bare literal would end there and be empty.
    all.set_bytesfield(std::string("\x00\xff\x10", 3));
    all.set_colour(zorvan::test::GREEN);
    all.mutable_nested()->set_int32field(3);
    all.add_int64s(1);
    all.add_int64s(-1);
    // Unlike a single empty bytes field, an empty element in a list is written, as "". Leaving it
    // out would shift the elements after it.
    all.add_blobs("");
    all.add_blobs("a");
    all.add_colours(zorvan::test::RED);
    auto* label = all.add_labels();
    label->set_key(5);
    label->set_value("five");

    const std::string expected =
        R"({"1":-1,"2":"-2","3":4294967295,"4":"18446744073709551615","5":-5,"6":"-6","7":7,"8":"8",)"
        R"("9":-9,"10":"-10","11":0.5,"12":0.1,"13":false,"14":"é\"","15":"AP8Q","16":1,"17":{"1":3},)"
        R"("18":["1","-1"],"19":["","YQ=="],"20":[0],"21":[{"1":5,"2":"five"}]})";
    EXPECT_EQ(toJson(all), expected);

    const auto read = fromJson<zorvan::test::AllTypes>(expected);
    // Comparing the serialized bytes covers all fields at once, including which of them are
    // present.
    EXPECT_EQ(read.SerializeAsString(), all.SerializeAsString());
}

TEST(FieldNumberJson, NonFiniteNumbersRoundTripAsText) {
    zorvan::test::AllTypes all;
    // JSON has no literal for infinity or NaN, so these values travel as text.
    all.set_doublefield(INFINITY);
    all.set_floatfield(-INFINITY);
    const std::string text = toJson(all);
    EXPECT_EQ(text, R"({"11":"-Infinity","12":"Infinity"})");
    EXPECT_EQ(fromJson<zorvan::test::AllTypes>(text).SerializeAsString(), all.SerializeAsString());

    all.set_doublefield(NAN);
    // NaN is unequal to itself, so it needs isnan instead of a comparison of values.
    EXPECT_TRUE(std::isnan(fromJson<zorvan::test::AllTypes>(toJson(all)).doublefield()));
    // 1e300 fits a double but exceeds the largest float, about 3.4e38. It is refused instead of
    // turning into infinity. Here the message only supplies the type.
    EXPECT_EQ(errorOf(all, R"({"11":1e300})"), "Expected type float, got 1e+300");
}

TEST(FieldNumberJson, TextThatIsNotUtf8IsReplacedWhenWritten) {
    Wemble::NoticeData notice;
    // The byte 0xFF cannot occur in UTF-8. It is written as U+FFFD, the bytes EF BF BD, so such
    // text does not survive a round trip unchanged.
    notice.set_source("a\xff");
    EXPECT_EQ(toJson(notice), "{\"2\":\"a\xEF\xBF\xBD\"}");
}

TEST(FieldNumberJson, DeepNestingFailsInsteadOfExhaustingTheStack) {
    // Field 17 holds a message of the same type, so repeating its key nests one level deeper each
    // time. The text opens 5000 objects around an innermost empty one and then closes them all.
    std::string text;
    for (int i = 0; i < 5000; ++i) {
        text += R"({"17":)";
    }
    text += "{}" + std::string(5000, '}');
    EXPECT_THROW(fromJson<zorvan::test::AllTypes>(text), JsonFormError);

    // A wrong value quoted in the error text must not be printed level by level either.
    const std::string deepList = R"({"17":)" + std::string(100000, '[') + std::string(100000, ']') + "}";
    EXPECT_THROW(fromJson<zorvan::test::AllTypes>(deepList), JsonFormError);
    // The variant that returns an empty message must survive the same input, including whatever it
    // does with the error.
    EXPECT_EQ(toJson(wemble::fromJsonOrEmpty<zorvan::test::AllTypes>(deepList)), "{}");
    // Brackets inside strings are text, not nesting.
    const std::string bracketsInText = R"({"14":")" + std::string(1000, '[') + R"("})";
    EXPECT_EQ(rewritten(zorvan::test::AllTypes(), bracketsInText), bracketsInText);

    // Ordinary nesting must still work: 50 levels read and write back unchanged, so a depth limit
    // has to lie above 50 and below 5000. Lowering it past 50 breaks this check.
    std::string shallow = "{}";
    for (int i = 0; i < 50; ++i) {
        shallow = R"({"17":)" + shallow + "}";
    }
    EXPECT_EQ(toJson(fromJson<zorvan::test::AllTypes>(shallow)), shallow);
}
