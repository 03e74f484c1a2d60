/*
 * Pins the binary message format by setting values against bytes written out in hex. One table of
 * byte forms drives both the encoding and the decoding test, so each entry has to hold in both
 * directions. Round trips then cover what a table shows poorly, such as kinds, key order and NaN,
 * and malformed input has to end in a CodecError. The method codec tests build on the same value
 * encoding, adding a method name in front of the arguments or an envelope byte in front of a
 * reply.
 */
#include "platform/engine/method_codec.h"
#include "platform/engine/standard_codec.h"

#include <cmath>
#include <gtest/gtest.h>

using namespace engine;

namespace {

// QByteArray::fromHex skips characters that are not hex digits, so the spaces only group the bytes
// for the reader: "03 01000000" yields five bytes.
QByteArray hex(const char* text) { return QByteArray::fromHex(text); }

// The filler is ASCII, so the byte count equals the character count and the result is also valid
// UTF-8 for the string cases.
QByteArray repeated(int count) { return QByteArray(count, 'x'); }

struct ByteForm {
    const char* name;
    EncodableValue value;
    QByteArray bytes;
};

// The byte forms of the standard encoding, one per kind and size class.
std::vector<ByteForm> byteForms() {
    // Numbers are little-endian, and padding is counted from the start of the whole buffer, not
    // from the value. In the list of "a" and 1.0 the bytes 0c 02 07 01 61 06 fill offsets 0 to 5,
    // so two zero bytes move the double to offset 8. Sizes up to 253 take one byte; fe announces a
    // two-byte size and ff a four-byte one, which is why 253, 254, 65535 and 65536 are all listed.
    // An empty float32 list is still padded.
    return {
        {"null", EncodableValue(), hex("00")},
        {"true", EncodableValue(true), hex("01")},
        {"false", EncodableValue(false), hex("02")},
        {"int32 one", EncodableValue(1), hex("03 01000000")},
        {"int32 minus one", EncodableValue(-1), hex("03 ffffffff")},
        {"int64 one stays int64", EncodableValue(std::int64_t{1}), hex("04 0100000000000000")},
        {"int64 two to the 32", EncodableValue(std::int64_t{1} << 32), hex("04 0000000001000000")},
        {"double aligned to 8", EncodableValue(1.0), hex("06 00000000000000 000000000000f03f")},
        {"empty string", EncodableValue(""), hex("07 00")},
        {"ascii string", EncodableValue("hello"), hex("07 05 68656c6c6f")},
        {"utf-8 string counts bytes", EncodableValue("\xc3\xa9"), hex("07 02 c3a9")},
        {"size 253 in one byte", EncodableValue(repeated(253).toStdString()), hex("07 fd") + repeated(253)},
        {"size 254 in three bytes", EncodableValue(repeated(254).toStdString()),
         hex("07 fe fe00") + repeated(254)},
        {"size 65535 in three bytes", EncodableValue(repeated(65535).toStdString()),
         hex("07 fe ffff") + repeated(65535)},
        {"size 65536 in five bytes", EncodableValue(repeated(65536).toStdString()),
         hex("07 ff 00000100") + repeated(65536)},
        {"uint8 list unaligned", EncodableValue(std::vector<std::uint8_t>{1, 2, 3}), hex("08 03 010203")},
        {"int32 list aligned to 4", EncodableValue(std::vector<std::int32_t>{1, 2}),
         hex("09 02 0000 01000000 02000000")},
        {"int64 list aligned to 8", EncodableValue(std::vector<std::int64_t>{1}),
         hex("0a 01 000000000000 0100000000000000")},
        {"float64 list aligned to 8", EncodableValue(std::vector<double>{1.0}),
         hex("0b 01 000000000000 000000000000f03f")},
        {"float32 list aligned to 4", EncodableValue(std::vector<float>{1.0f}), hex("0e 01 0000 0000803f")},
        {"empty uint8 list", EncodableValue(std::vector<std::uint8_t>{}), hex("08 00")},
        {"empty float32 list still aligned", EncodableValue(std::vector<float>{}), hex("0e 00 0000")},
        {"list", EncodableValue(EncodableList{1, "a"}), hex("0c 02 03 01000000 07 01 61")},
        {"alignment counts from the buffer start", EncodableValue(EncodableList{"a", 1.0}),
         hex("0c 02 07 01 61 06 0000 000000000000f03f")},
        {"map", EncodableValue(EncodableMap{{"a", 1}}), hex("0d 01 07 01 61 03 01000000")},
        {"map keeps insertion order", EncodableValue(EncodableMap{{"b", true}, {"a", false}}),
         hex("0d 02 07 01 62 01 07 01 61 02")},
        {"map with non-string keys",
         EncodableValue(EncodableMap{{1, EncodableValue()}, {EncodableValue(), 2.5}}),
         hex("0d 02 03 01000000 00 00 06 000000000000 0000000000000440")},
    };
}

} // namespace

TEST(StandardCodec, EncodesTheStandardByteForms) {
    for (const ByteForm& form : byteForms()) {
        // Both sides are turned into spaced hex text so that a failure prints readable bytes.
        EXPECT_EQ(standard_codec::encodeMessage(form.value).toHex(' ').toStdString(),
                  form.bytes.toHex(' ').toStdString())
            << form.name;
    }
}

TEST(StandardCodec, DecodesTheStandardByteFormsBack) {
    for (const ByteForm& form : byteForms()) {
        // Values are compared by kind as well as content, so an int64 one decoded as int32 would
        // fail here.
        EXPECT_EQ(standard_codec::decodeMessage(form.bytes), form.value) << form.name;
    }
}

TEST(StandardCodec, RoundTripKeepsInt32AndInt64Apart) {
    const EncodableValue small(std::int32_t{7});
    const EncodableValue large(std::int64_t{7});
    const EncodableValue decodedSmall = standard_codec::decodeMessage(standard_codec::encodeMessage(small));
    const EncodableValue decodedLarge = standard_codec::decodeMessage(standard_codec::encodeMessage(large));
    EXPECT_TRUE(decodedSmall.holds<std::int32_t>());
    EXPECT_TRUE(decodedLarge.holds<std::int64_t>());
    // Equality tells the two widths apart even for the same number, while integerValue() gives 7
    // for both, for callers that do not care about the width.
    EXPECT_NE(decodedSmall, decodedLarge);
    EXPECT_EQ(decodedSmall.integerValue(), decodedLarge.integerValue());
    // Where std::int64_t is long, qint64 is still long long and thus a distinct C++ type, so its
    // conversion needs a check of its own.
    EXPECT_TRUE(EncodableValue(qint64{7}).holds<std::int64_t>()) << "Qt's 64-bit ids stay 64-bit";
}

TEST(StandardCodec, RoundTripOfNestedValuesKeepsEveryKindAndOrder) {
    // The keys are deliberately out of alphabetical order, and the leaves include extremes such as
    // the smallest int64 and infinity.
    const EncodableValue value(EncodableMap{
        {"z", EncodableList{EncodableValue(), true, std::int64_t{-5}, -0.5, std::vector<float>{2.5f, -1.0f}}},
        {"a", EncodableMap{{"inner", std::vector<std::uint8_t>{0, 255}}, {7, std::vector<std::int32_t>{-1}}}},
        {"m", std::vector<std::int64_t>{std::numeric_limits<std::int64_t>::min()}},
        {"d", std::vector<double>{std::numeric_limits<double>::infinity()}},
    });
    const EncodableValue decoded = standard_codec::decodeMessage(standard_codec::encodeMessage(value));
    EXPECT_EQ(decoded, value);
    // Collects the keys as the map iterates over them; a map that sorted its keys would give a, d,
    // m, z. The unchecked dereference relies on every outer key being a string.
    std::vector<std::string> keys;
    for (const auto& [key, item] : *decoded.getIf<EncodableMap>()) {
        keys.push_back(*key.getIf<std::string>());
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"z", "a", "m", "d"}));
}

TEST(StandardCodec, NanSurvivesTheRoundTrip) {
    // NaN is unequal even to itself, so the test looks at the kind and at std::isnan instead of
    // comparing values.
    const EncodableValue decoded = standard_codec::decodeMessage(standard_codec::encodeMessage(std::nan("")));
    ASSERT_TRUE(decoded.holds<double>());
    EXPECT_TRUE(std::isnan(*decoded.getIf<double>()));
}

TEST(StandardCodec, EmptyMessageIsNullAndLargeIntIsReadAsString) {
    EXPECT_TRUE(standard_codec::decodeMessage(QByteArray()).isNull());
    // Type 05 carries its number as text: a size of 4, then the characters 31 32 33 34. It comes
    // back as the string "1234", not as an integer.
    EXPECT_EQ(standard_codec::decodeMessage(hex("05 04 31323334")), EncodableValue("1234"));
}

TEST(StandardCodec, DuplicateMapKeyKeepsFirstPositionAndLastValue) {
    // The message announces three entries: "a" to 1, "b" to true, and "a" to 2. The second "a"
    // must overwrite the 1 instead of adding an entry, leaving two.
    const EncodableValue decoded =
        standard_codec::decodeMessage(hex("0d 03 07 01 61 03 01000000 07 01 62 01 07 01 61 03 02000000"));
    EXPECT_EQ(decoded, EncodableValue(EncodableMap{{"a", 2}, {"b", true}}));
}

TEST(EncodableMap, FindsKeysByValueAcrossKindsAndAfterErasing) {
    EncodableMap map;
    const EncodableValue keys[] = {1,
                                   std::int64_t{1},
                                   0.0,
                                   "1",
                                   EncodableList{1, "a"},
                                   EncodableMap{{"x", 1}},
                                   std::vector<std::int32_t>{1, 2},
                                   EncodableValue()};
    // Each key is stored with its index as the value, so the loop below can tell whether a lookup
    // hit the right entry. The size check fails if two keys merge, for instance int32 1 with int64
    // 1 or with "1".
    int place = 0;
    for (const EncodableValue& key : keys) {
        map.insertOrAssign(key, place++);
    }
    ASSERT_EQ(map.size(), std::size(keys));
    for (std::size_t i = 0; i < std::size(keys); ++i) {
        ASSERT_NE(map.find(keys[i]), nullptr) << i;
        EXPECT_EQ(*map.find(keys[i]), EncodableValue(static_cast<int>(i))) << i;
    }
    // Equal keys are one key, whichever object carries them.
    EXPECT_EQ(*map.find(-0.0), EncodableValue(2));
    // Element order is part of a list key, so the reversed list is a different key. The 2 that
    // follows occurs only inside a vector key and is no key itself.
    EXPECT_EQ(map.find(EncodableList{"a", 1}), nullptr);
    EXPECT_EQ(map.find(2), nullptr);

    // Removes the entry at index 3, in the middle, so the later lookups show that entries behind
    // it are still found: the map key must still lead to 5.
    EXPECT_TRUE(map.erase("1"));
    EXPECT_FALSE(map.erase("1"));
    // The null key already exists with the value 7, so this replaces the value and the size stays
    // at one less than before the erase.
    map.insertOrAssign(EncodableValue(), "last");
    EXPECT_EQ(map.size(), std::size(keys) - 1);
    EXPECT_EQ(*map.find(EncodableValue()), EncodableValue("last"));
    EXPECT_EQ(*map.find(EncodableMap{{"x", 1}}), EncodableValue(5));
    EXPECT_EQ(std::prev(map.end())->first, EncodableValue()); // kept its place
}

TEST(StandardCodec, RefusesMalformedMessages) {
    // Builds 5000 lists, each holding just the next one, around a single null. The message is well
    // formed, so depth alone is the reason to refuse it; a decoder recursing once per level could
    // otherwise run out of stack.
    QByteArray deep;
    for (int i = 0; i < 5000; ++i) {
        deep += hex("0c 01");
    }
    deep += hex("00");
    // Each case breaks one rule. The list count ffffffff claims 4294967295 elements with one byte
    // left, and the typed count ffffff0f claims 268435455 doubles. These too must end in a
    // CodecError, so a failed allocation sized by the claimed count would not pass.
    const struct {
        const char* name;
        QByteArray bytes;
    } cases[] = {
        {"unknown type 15", hex("0f")},
        {"unknown type 200", hex("c8")},
        {"truncated int32", hex("03 0100")},
        {"truncated size", hex("07 fe 01")},
        {"string longer than the message", hex("07 05 6162")},
        {"trailing bytes", hex("00 00")},
        {"invalid utf-8", hex("07 01 ff")},
        {"huge list count", hex("0c ff ffffffff 00")},
        {"huge typed list count", hex("0b ff ffffff0f 00000000")},
        {"map missing its last value", hex("0d 01 00")},
        {"double missing its padding", hex("06 0000")},
        {"nesting deeper than any real message", deep},
    };
    for (const auto& c : cases) {
        EXPECT_THROW(standard_codec::decodeMessage(c.bytes), CodecError) << c.name;
    }
}

TEST(MethodCodec, EncodesCallsAndEnvelopes) {
    // A call is the name followed directly by the arguments. With the name "a" and a double, 07 01
    // 61 06 takes four bytes, so four zeros of padding follow. An envelope starts with 00 for
    // success or 01 for an error, and that byte counts towards alignment. An error then holds
    // code, message and details, with a missing message written as null.
    const struct {
        const char* name;
        QByteArray actual;
        QByteArray expected;
    } cases[] = {
        {"call without arguments", method_codec::encodeMethodCall({"foo", EncodableValue()}),
         hex("07 03 666f6f 00")},
        {"call aligns its double argument to the whole buffer",
         method_codec::encodeMethodCall({"a", EncodableValue(1.0)}),
         hex("07 01 61 06 00000000 000000000000f03f")},
        {"call with a map", method_codec::encodeMethodCall({"m", EncodableMap{{"id", std::int64_t{42}}}}),
         hex("07 01 6d 0d 01 07 02 6964 04 2a00000000000000")},
        {"success", method_codec::encodeSuccessEnvelope(EncodableValue(5)), hex("00 03 05000000")},
        {"success with null", method_codec::encodeSuccessEnvelope(EncodableValue()), hex("00 00")},
        {"success aligns after the envelope byte", method_codec::encodeSuccessEnvelope(EncodableValue(1.0)),
         hex("00 06 000000000000 000000000000f03f")},
        {"error", method_codec::encodeErrorEnvelope({"code", "msg", EncodableValue()}),
         hex("01 07 04 636f6465 07 03 6d7367 00")},
        {"error without message, with details",
         method_codec::encodeErrorEnvelope({"e", std::nullopt, EncodableValue(true)}),
         hex("01 07 01 65 00 01")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.actual.toHex(' ').toStdString(), c.expected.toHex(' ').toStdString()) << c.name;
    }
}

TEST(MethodCodec, CallRoundTrip) {
    const MethodCall call{"chromium_view", EncodableMap{{"width", 800}, {"dpr", 1.5}, {"url", "https://x"}}};
    const MethodCall decoded = method_codec::decodeMethodCall(method_codec::encodeMethodCall(call));
    EXPECT_EQ(decoded.method, call.method);
    EXPECT_EQ(decoded.arguments, call.arguments);
}

TEST(MethodCodec, DecodesEnvelopes) {
    const MethodResponse success = method_codec::decodeEnvelope(hex("00 07 02 6f6b"));
    EXPECT_EQ(success.kind(), MethodResponse::Kind::success);
    EXPECT_EQ(success.value(), EncodableValue("ok"));

    // Reads as an error with code "e", a null message that becomes std::nullopt, and the int32 9
    // as details.
    const MethodResponse failure = method_codec::decodeEnvelope(hex("01 07 01 65 00 03 09000000"));
    EXPECT_EQ(failure.kind(), MethodResponse::Kind::error);
    EXPECT_EQ(failure.error(), (MethodError{"e", std::nullopt, EncodableValue(9)}));

    // An empty reply means that nobody handled the call, unlike an empty plain message, which
    // decodes to null.
    EXPECT_EQ(method_codec::decodeEnvelope(QByteArray()).kind(), MethodResponse::Kind::notImplemented);
}

TEST(MethodCodec, RefusesMalformedCallsAndEnvelopes) {
    EXPECT_THROW(method_codec::decodeMethodCall(hex("03 01000000 00")), CodecError) << "name is not a string";
    EXPECT_THROW(method_codec::decodeMethodCall(hex("07 01 61 00 00")), CodecError) << "trailing bytes";
    // Null arguments have to be written as 00; a call that stops after its name is refused, not
    // read as having none.
    EXPECT_THROW(method_codec::decodeMethodCall(hex("07 01 61")), CodecError) << "arguments missing";
    EXPECT_THROW(method_codec::decodeEnvelope(hex("02 00")), CodecError) << "unknown envelope kind";
    EXPECT_THROW(method_codec::decodeEnvelope(hex("00 00 00")), CodecError) << "trailing bytes";
    EXPECT_THROW(method_codec::decodeEnvelope(hex("01 03 01000000 00 00")), CodecError)
        << "code not a string";
    // The message may be a string or null; 01 is the value true and fits neither.
    EXPECT_THROW(method_codec::decodeEnvelope(hex("01 07 01 65 01 00")), CodecError)
        << "message not a string";
}
