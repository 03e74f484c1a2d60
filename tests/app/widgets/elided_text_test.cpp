// Eliding texts of any length from a prefix: the result is Qt's elision of the whole text.
#include "app/styles/fonts.h"
#include "app/widgets/elided_text.h"

#include <QFontMetricsF>
#include <gtest/gtest.h>

namespace {

using elided_text::Cut;

const QChar kZeroWidthSpace(0x200B);
const QChar kEllipsis(0x2026);

QString repeated(const QString& part, qsizetype times) {
    QString text;
    for (qsizetype i = 0; i < times; ++i) {
        text += part;
    }
    return text;
}

TEST(ElidedTextTest, JoinCharSeparatesGraphemesNotCodeUnits) {
    // Separators go only between graphemes, so three letters gain two of them and neither end gets
    // one.
    EXPECT_EQ(elided_text::joinChar("abc"), QString("a") + kZeroWidthSpace + "b" + kZeroWidthSpace + "c");
    EXPECT_EQ(elided_text::joinChar(""), "");
    // An emoji outside the basic plane and an accent combined with its letter stay whole.
    const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80");
    // The letter and its accent are two code points but one grapheme, so the only separator
    // expected below is the one after the emoji.
    const QString accented = QString::fromUtf8("e\xCC\x81");
    EXPECT_EQ(elided_text::joinChar(emoji + accented), emoji + kZeroWidthSpace + accented);
}

TEST(ElidedTextTest, APrefixElidesAsTheWholeText) {
    const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80");
    const struct {
        const char* what;
        QString text;
    } cases[] = {
        {"empty", ""},
        {"short, fits", "Sky Islands"},
        {"just over a line", repeated("W", 40)},
        {"words over many prefixes", repeated("Sky Islands of the north ", 800)},
        {"no spaces", repeated("abcdefghij", 3000)},
        // 255 code units before the first emoji: the first prefix ends inside a surrogate pair.
        {"surrogate pairs at the cut", repeated("a", 255) + repeated(emoji, 2000)},
        {"combining marks", repeated(QString::fromUtf8("e\xCC\x81\xCC\x82"), 3000)},
        {"right-to-left", repeated(QString::fromUtf8("\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D "), 2000)},
        {"line breaks", repeated("line\n", 2000)},
    };
    // Two fonts and three widths change how much text fits on the line, so a prefix that is long
    // enough for one combination only would differ from Qt's result in another.
    for (const QFont& font : {rubikFont(14, 400), rubikFont(28, 700)}) {
        const QFontMetricsF metrics(font);
        for (const auto& c : cases) {
            for (const double width : {60.0, 168.0, 747.5}) {
                SCOPED_TRACE(std::string(c.what) + " at " + std::to_string(width));
                // The default cut must match Qt on the plain text. Cut::anywhere must match Qt on
                // the joined text, so its result contains the zero-width spaces too.
                EXPECT_EQ(elided_text::elideRight(c.text, font, width),
                          metrics.elidedText(c.text, Qt::ElideRight, width));
                EXPECT_EQ(elided_text::elideRight(c.text, font, width, Cut::anywhere),
                          metrics.elidedText(elided_text::joinChar(c.text), Qt::ElideRight, width));
            }
        }
    }
}

TEST(ElidedTextTest, AMegabyteNameElidesAsItsBeginningDoes) {
    const QFont font = rubikFont(14, 400);
    // The part has 26 characters, so 40,000 copies make 1,040,000, just above the size asserted
    // below.
    const QString name = repeated("Space of a very long name ", 40'000);
    ASSERT_GT(name.size(), 1'000'000);
    // The first 4,096 characters are many lines wide: the rest cannot change what shows.
    const QString beginning = name.left(4096);
    EXPECT_EQ(elided_text::elideRight(name, font, 168, Cut::anywhere),
              QFontMetricsF(font).elidedText(elided_text::joinChar(beginning), Qt::ElideRight, 168));
}

TEST(ElidedTextTest, ATextOfInvisibleCharactersEndsInAnEllipsisWithinTheWidth) {
    const QFont font = rubikFont(14, 400);
    // The invisible characters add no width, so measuring a prefix never shows that the line is
    // full, however long the prefix is. The result must still say that text was left out, so the
    // test checks its start, its end and its width, not an exact string.
    const QString text = "Sky" + QString(200'000, kZeroWidthSpace) + "Islands";
    const QString shown = elided_text::elideRight(text, font, 100);
    EXPECT_TRUE(shown.startsWith("Sky"));
    EXPECT_TRUE(shown.endsWith(kEllipsis));
    EXPECT_LE(QFontMetricsF(font).horizontalAdvance(shown), 100);
}

TEST(ElidedTextTest, AKeptElisionFollowsItsTextAndWidth) {
    const QFont font = rubikFont(14, 400);
    const QFontMetricsF metrics(font);
    elided_text::ElidedText name(font, Cut::anywhere);
    const QString first = repeated("Sky Islands ", 50);
    const QString second = repeated("Deep Caves ", 50);
    name.setText(first);
    // The second round asks for each width again after the other one was used. A result kept for
    // 130 must not be returned for 168, nor the other way round.
    for (int round = 0; round < 2; ++round) {
        for (const double width : {168.0, 130.0}) {
            EXPECT_EQ(name.at(width),
                      metrics.elidedText(elided_text::joinChar(first), Qt::ElideRight, width));
        }
    }
    // Width 168 was already asked for with the first text, so a kept result that is looked up by
    // width alone would show the old name here.
    name.setText(second);
    EXPECT_EQ(name.text(), second);
    EXPECT_EQ(name.at(168), metrics.elidedText(elided_text::joinChar(second), Qt::ElideRight, 168));
}

} // namespace
