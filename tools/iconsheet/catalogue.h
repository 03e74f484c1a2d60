#pragma once

#include "app/styles/colored_icons.h"
#include "app/styles/icon_painting.h"
#include "app/styles/vector_icons.h"

#include <QString>
#include <optional>
#include <vector>

// Every icon of the two tables with the paint its screens show it in.
struct ColoredEntry {
    QString name;
    const ColoredIcons& icon;
};

struct VectorEntry {
    QString name;
    const VectorIcons& icon;
    icon_painting::PaintingStyle style;
    QRgb idle;
    std::optional<QRgb> hover;
};

std::vector<ColoredEntry> coloredCatalogue();
std::vector<VectorEntry> vectorCatalogue();
