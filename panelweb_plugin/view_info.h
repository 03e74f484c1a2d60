#pragma once

#include <QString>

namespace panelweb {

// Where one view sits in the engine's view and what it shows; logical pixels.
struct ViewInfo {
    QString url;
    int width = 0;
    int height = 0;
    int top = 0;
    int left = 0;
    float dpr = 1.0F;
};

} // namespace panelweb
