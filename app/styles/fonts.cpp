#include "app/styles/fonts.h"

namespace styles {

QFont rubik(int pixelSize, QFont::Weight weight) {
    QFont font(QStringLiteral("Rubik"));
    font.setPixelSize(pixelSize);
    font.setWeight(weight);
    return font;
}

} // namespace styles
