/*
 * Checks the conversions between a program argument, the NUL-terminated UTF-16 record that carries
 * it and the UTF-8 text read back from it.
 */
#include "runner/copy_data.h"

#include <gtest/gtest.h>

TEST(CopyData, ArgumentBecomesUtf16WithNul) {
    const CopyDataRecord record = copy_data::fromArgument("ab");
    EXPECT_EQ(record.dwData, 0u);
    EXPECT_EQ(record.data, QByteArray("a\0b\0\0\0", 6));
}

TEST(CopyData, LinkTextStopsAtNulAndAtRecordEnd) {
    // Units are two bytes, low byte first, so a trailing odd byte is no unit: the three bytes of
    // "a\0b" give "a". An unpaired surrogate empties the whole text, even with a valid "a" after
    // it.
    const struct {
        QByteArray data;
        std::string text;
    } cases[] = {
        {QByteArray("a\0b\0\0\0c\0", 8), "ab"},
        {QByteArray("a\0b\0", 4), "ab"},
        {QByteArray("a\0b", 3), "a"},
        {QByteArray(), ""},
        {QByteArray("\x00\xd8"
                    "a\0\0\0",
                    6),
         ""},
        {QByteArray("\x3d\xd8\x00\xde\0\0", 6), "\xF0\x9F\x98\x80"},
        {QByteArray("\xe9\0\0\0", 4), "\xC3\xA9"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(copy_data::linkText(CopyDataRecord{0, c.data}), c.text) << c.data.toHex().toStdString();
    }
}

TEST(CopyData, Utf16ToUtf8) {
    // 0xDC00 is a low surrogate with no high one before it, so the valid letters around it are
    // dropped too.
    const char16_t unpaired[] = {u'a', 0xDC00, u'b'};
    EXPECT_EQ(copy_data::utf16ToUtf8(u"abc", 3), "abc");
    EXPECT_EQ(copy_data::utf16ToUtf8(u"", 0), "");
    EXPECT_EQ(copy_data::utf16ToUtf8(unpaired, 3), "");
    EXPECT_EQ(copy_data::utf16ToUtf8(nullptr, 4), "");
}

TEST(CopyData, ArgumentsAfterProgramPath) {
    const auto arguments = copy_data::commandLineArgumentsUtf8({"/bin/vesprin", "zorvan://x", "\u00e9"});
    ASSERT_EQ(arguments.size(), 2);
    EXPECT_EQ(arguments[0], "zorvan://x");
    EXPECT_EQ(arguments[1], "\xC3\xA9");
}
