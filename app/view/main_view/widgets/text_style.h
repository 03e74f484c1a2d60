#pragma once

#include <QColor>
#include <QFont>
#include <QRgb>

// A text's look in the screens' own terms: "Rubik" at a size in logical pixels and a weight
// from 100 to 900.
struct TextStyle {
    qreal size = 14;
    int weight = 400;
    QRgb color = 0xFFFFFFFF;

    QFont font() const;
};

// "Rubik" at that pixel size and weight.
QFont rubikFont(qreal pixelSize, int weight);
