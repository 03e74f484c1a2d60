/*
 * Lays the icons of both catalogues out on one image, filling each column from top to bottom
 * before starting the next. A cell holds a label and then one or two tiles, and each tile shows
 * the icon at the three sizes. The constants below determine the whole geometry, and one running
 * index over both lists picks the cell.
 */
#include "tools/iconsheet/contact_sheet.h"

#include "tools/iconsheet/catalogue.h"

#include <QPainter>
#include <array>
#include <functional>

namespace {

constexpr std::array<int, 3> sizes{16, 32, 128};
constexpr int gap = 12;
constexpr int labelWidth = 190;
// The tallest icon plus a gap above and below, 152 in all. The sizes are repeated here and in the
// next line as plain numbers, so all three lines must change together.
constexpr int rowHeight = 128 + 2 * gap;
// Four gaps, one before each icon and one after the last: 176 + 48 = 224.
constexpr int sizesWidth = 16 + 32 + 128 + 4 * gap;
// Leaves room for an idle and a hover tile in each cell, even where one stays empty: 190 + 448 +
// 12 = 650.
constexpr int columnWidth = labelWidth + 2 * sizesWidth + gap;
constexpr int rowsPerColumn = 26;
constexpr QRgb darkBackground = 0xFF191B1D;
constexpr QRgb lightTile = 0xFFE8E8E8;
constexpr QRgb labelColor = 0xFFCCCCCC;

using Draw = std::function<void(QPainter&, qreal size)>;

// Draws one icon at each size in a tile of `tile`, starting at x.
void drawSizes(QPainter& painter, int x, int y, QRgb tile, const Draw& draw) {
    painter.fillRect(x, y, sizesWidth, rowHeight, QColor::fromRgba(tile));
    int left = x + gap;
    for (const int size : sizes) {
        // Save and restore undo the shift and any painter state the icon changed, so the next size
        // starts from sheet coordinates again.
        painter.save();
        // Centres the icon in the row: at size 16 it starts 68 below the top.
        painter.translate(left, y + (rowHeight - size) / 2);
        draw(painter, size);
        painter.restore();
        left += size + gap;
    }
}

void drawLabel(QPainter& painter, int x, int y, const QString& table, const QString& name, QSizeF viewBox) {
    painter.setPen(QColor::fromRgba(labelColor));
    const QRect box(x + gap, y, labelWidth - gap, rowHeight);
    // The two-string arg call fills %1 and %2 together, leaving %3 and %4 for the view box.
    painter.drawText(
        box, Qt::AlignVCenter | Qt::AlignLeft,
        QStringLiteral("%1\n%2\n%3 x %4").arg(table, name).arg(viewBox.width()).arg(viewBox.height()));
}

// Index 27 falls in column 1, row 1, and so starts at (650, 152).
QPoint cellOrigin(int index) {
    return {(index / rowsPerColumn) * columnWidth, (index % rowsPerColumn) * rowHeight};
}

} // namespace

QImage renderContactSheet() {
    const auto colored = coloredCatalogue();
    const auto vector = vectorCatalogue();
    const int count = static_cast<int>(colored.size() + vector.size());
    // Rounds up: 52 icons fill exactly 2 columns, and one more would open a third.
    const int columns = (count + rowsPerColumn - 1) / rowsPerColumn;
    QImage sheet(columns * columnWidth, rowsPerColumn * rowHeight, QImage::Format_ARGB32_Premultiplied);
    sheet.fill(QColor::fromRgba(darkBackground));
    QPainter painter(&sheet);
    int index = 0;
    for (const ColoredEntry& entry : colored) {
        const QPoint at = cellOrigin(index++);
        drawLabel(painter, at.x(), at.y(), QStringLiteral("ColoredIcons"), entry.name, entry.icon.viewBox());
        drawSizes(painter, at.x() + labelWidth, at.y(), darkBackground,
                  [&](QPainter& p, qreal size) { icon_painting::paintColored(p, entry.icon, size, 1.5); });
    }
    // The index carries on from the coloured icons, so the vector icons follow directly without a
    // new column.
    for (const VectorEntry& entry : vector) {
        const QPoint at = cellOrigin(index++);
        drawLabel(painter, at.x(), at.y(), QStringLiteral("VectorIcons"), entry.name, entry.icon.viewBox());
        const QRgb tile = entry.idle == 0xFF000000 ? lightTile : darkBackground;
        int x = at.x() + labelWidth;
        // Idle comes first, then hover; a missing hover colour is skipped.
        for (const std::optional<QRgb> color : {std::optional<QRgb>(entry.idle), entry.hover}) {
            if (!color) {
                continue;
            }
            drawSizes(painter, x, at.y(), tile, [&](QPainter& p, qreal size) {
                icon_painting::paintVector(p, entry.icon, size, {*color, entry.style, 1.5});
            });
            x += sizesWidth;
        }
    }
    return sheet;
}
