// Length limits and counters count UTF-16 units and never leave half a surrogate pair.
#include "app/widgets/text_limit.h"

#include <gtest/gtest.h>

namespace {

const QString kEmoji = QStringLiteral("\U0001F600"); // two UTF-16 units

TEST(TextLimit, KeepsRefusesOrCutsEditsByUtf16Units) {
    // `before` is the text prior to an edit, `after` what the edit would make of it, and `kept`
    // what the limit lets through. From "ab" with limit 5 there is room for three units, so
    // "1234567" is cut to "123"; from a full "abcde" the edit is refused whole. "abcdef" passes
    // although it is over 5, because it is shorter than what it replaces.
    const struct {
        const char* what;
        QString before;
        QString after;
        int limit;
        QString kept;
    } cases[] = {
        {"under the limit", "ab", "abc", 5, "abc"},
        {"exactly at the limit", "abcd", "abcde", 5, "abcde"},
        {"typing at the limit is refused", "abcde", "abcXde", 5, "abcde"},
        {"a paste from below is cut at the limit", "ab", "ab1234567", 5, "ab123"},
        {"an emoji counts two units", "abc", "abc" + kEmoji, 5, "abc" + kEmoji},
        {"an emoji that would overshoot is refused", "abcd", "abcd" + kEmoji, 5, "abcd"},
        {"a cut never splits a pair", "ab", "ab" + kEmoji + kEmoji, 5, "ab" + kEmoji},
        {"a deletion always passes", "abcdefg", "abcdef", 5, "abcdef"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(text_limit::lengthLimit(c.limit)(c.before, c.after), c.kept) << c.what;
    }
}

TEST(TextLimit, CounterShowsTheLimitUntilExceededThenTheNegativeOverrunInRed) {
    // Going over starts past the limit, not at it: 30 of 30 still shows "30". The last text is 999
    // letters plus an emoji, 1000 characters but 1001 units, hence "-1". The normal colour is
    // white at 60 percent opacity (0x99 of 0xFF).
    const struct {
        QString text;
        int limit;
        QString shown;
        QRgb color;
    } cases[] = {
        {"", 30, "30", 0x99FFFFFF},
        {QString(30, u'x'), 30, "30", 0x99FFFFFF},
        {QString(1001, u'x'), 1000, "-1", 0xFFF64752},
        {QString(1010, u'x'), 1000, "-10", 0xFFF64752},
        {QString(999, u'x') + kEmoji, 1000, "-1", 0xFFF64752},
    };
    for (const auto& c : cases) {
        const text_limit::Counter counter = text_limit::counterFor(c.text, c.limit);
        EXPECT_EQ(counter.text, c.shown) << c.text.size();
        EXPECT_EQ(counter.color, c.color) << c.text.size();
    }
}

} // namespace
