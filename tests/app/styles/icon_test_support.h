#pragma once

#include "app/styles/colored_icons.h"
#include "app/styles/icon_painting.h"
#include "app/styles/vector_icons.h"

#include <QImage>
#include <QString>
#include <functional>
#include <vector>

namespace icon_test {

struct NamedColored {
    const char* name;
    const ColoredIcons& (*icon)();
};

struct NamedVector {
    const char* name;
    const VectorIcons& (*icon)();
};

const std::vector<NamedColored>& allColored();
const std::vector<NamedVector>& allVector();

// The commands of a record in the order of their first use, as letters: M move, L line,
// l relative line, C cubic, c relative cubic, Z close; e.g. "M c l Z".
QString firstUse(const std::vector<IconPath>& paths);

int contourCount(const IconPath& path);

// A square image of `size` pixels filled with `background`, painted on by `paint`.
QImage render(int size, QRgb background, const std::function<void(QPainter&)>& paint);

QImage renderColored(const ColoredIcons& icon, qreal size, QRgb background);
QImage renderVector(const VectorIcons& icon, qreal size, QRgb background,
                    const icon_painting::IconPaint& paint);

// The pixel under a point given in icon units, for an icon of `viewBox` rendered at `size`.
QRgb pixelAt(const QImage& image, qreal size, QSizeF viewBox, QPointF iconPoint);

} // namespace icon_test
