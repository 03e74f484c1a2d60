// Style-sheet text of the named colours: Qt must read back the same colour, alpha included.
#include "app/styles/colors.h"

#include <gtest/gtest.h>

namespace {

TEST(StyleSheetColor, QtReadsBackTheSameColourAndAlpha) {
    const QRgb cases[] = {colors::kBackground, colors::kTextPrimary, colors::kTextMuted,
                          colors::kTileFill,   colors::kInvisible,   colors::kCaptionBackground};
    for (const QRgb color : cases) {
        const QString text = colors::styleSheet(color);
        SCOPED_TRACE(text.toStdString());
        const QColor parsed = QColor::fromString(text);
        ASSERT_TRUE(parsed.isValid());
        EXPECT_EQ(parsed.rgba(), color);
    }
}

} // namespace
