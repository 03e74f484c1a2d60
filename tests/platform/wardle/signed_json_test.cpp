/*
 * Checks that findSignature accepts a document only when its top-level object has exactly one
 * "signature" member with a string value, and that blanked cuts out just that value. Nested
 * members, duplicates, other types and broken JSON must give no span.
 */
#include "platform/wardle/signed_json.h"

#include <gtest/gtest.h>

TEST(SignedJson, FindsOnlyOneTopLevelStringMember) {
    const struct {
        const char* json;
        const char* value; // nullptr: refused
    } cases[] = {
        {R"({"signature":"abc","a":1})", "abc"},
        {R"(  { "a" : {"signature":"inner"}, "signature" : "" })", ""},
        {R"({"a":"signature","signature":"x\"y"})", "x\\\"y"},
        {R"({"a":["signature",{"signature":"n"}]})", nullptr},
        {R"({"signature":"a","signature":"b"})", nullptr},
        {R"({"signature":5})", nullptr},
        {R"({"signature":"unterminated})", nullptr},
        {R"(["signature","x"])", nullptr},
        {R"({"a":1})", nullptr},
        {"", nullptr},
    };
    for (const auto& c : cases) {
        const auto span = signed_json::findSignature(c.json);
        if (!c.value) {
            EXPECT_FALSE(span.has_value()) << c.json;
            continue;
        }
        ASSERT_TRUE(span.has_value()) << c.json;
        // The span holds offsets into the raw text, without the quotes and with the end exclusive:
        // "abc" in the first case is 14 to 17. Escapes stay undecoded.
        EXPECT_EQ(std::string(c.json).substr(span->valueBegin, span->valueEnd - span->valueBegin), c.value);
    }
}

TEST(SignedJson, BlankedEmptiesOnlyTheValue) {
    const std::string json = R"({"environment":"x","signature":"SIG=="})";
    const auto span = signed_json::findSignature(json);
    ASSERT_TRUE(span.has_value());
    EXPECT_EQ(signed_json::blanked(json, *span), R"({"environment":"x","signature":""})");
}
