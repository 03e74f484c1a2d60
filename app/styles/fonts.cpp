#include "app/styles/fonts.h"

QFont rubikFont(qreal pixelSize, int weight) {
    QFont font(QStringLiteral("Rubik"));
    // Qt takes whole pixels here; every size the screens use is whole.
    font.setPixelSize(qRound(pixelSize));
    font.setWeight(static_cast<QFont::Weight>(weight));
    return font;
}

QFont TextStyle::font() const { return rubikFont(size, weight); }
