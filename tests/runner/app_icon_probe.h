#pragma once

#include <QImage>
#include <gtest/gtest.h>

namespace app_icon_probe {

// The icon is a side x side picture: transparent outside its rounded tile, the launcher's
// background on the tile, the logo's three yellow faces and its white figure in between.
inline void expectLogoPicture(const QImage& picture, int side) {
    ASSERT_FALSE(picture.isNull());
    ASSERT_EQ(picture.size(), QSize(side, side));
    struct Probe {
        double x;
        double y;
        QRgb colour;
        const char* what;
    };
    const Probe probes[] = {
        {0.0, 0.0, 0x00000000, "corner outside the tile"},
        {0.5, 0.12, 0xFF191B1D, "tile above the logo"},
        {0.5, 0.3, 0xFFFFC200, "top face"},
        {0.3, 0.6, 0xFFFFC200, "left face"},
        {0.7, 0.6, 0xFFFFC200, "right face"},
        {0.5, 0.55, 0xFFFFFFFF, "figure"},
    };
    const QImage argb = picture.convertToFormat(QImage::Format_ARGB32);
    for (const Probe& probe : probes) {
        const QRgb pixel = argb.pixel(static_cast<int>(probe.x * side), static_cast<int>(probe.y * side));
        EXPECT_EQ(pixel, probe.colour) << probe.what << " at size " << side << ": " << std::hex << pixel;
    }
}

} // namespace app_icon_probe
