// app_icon OUTPUT_ROOT NAME SIZE...: draws the application icon (the coloured logo on a tile of
// the launcher's background) into OUTPUT_ROOT/hicolor/<SIZE>x<SIZE>/apps/NAME.png for each size,
// the icon-theme layout a desktop entry's Icon= name is looked up in.
#include "app/styles/colored_icons.h"
#include "app/styles/colors.h"
#include "app/styles/icon_painting.h"

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <cstdio>

namespace {

QRectF logoBounds(const ColoredIcons& logo) {
    QRectF bounds;
    for (const IconPath& path : logo.paths()) {
        bounds = bounds.united(path.path().boundingRect());
    }
    return bounds;
}

QImage drawIcon(int side) {
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);

    // A small margin, as icon themes expect, and the corners of the launcher's own dialogs.
    const qreal margin = side / 16.0;
    const QRectF tile(margin, margin, side - 2 * margin, side - 2 * margin);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor::fromRgba(colors::kBackground));
    painter.drawRoundedRect(tile, tile.width() * 0.22, tile.width() * 0.22);

    // The logo's own view box leaves it off centre; centre its drawn shapes on the tile instead.
    const ColoredIcons& logo = ColoredIcons::logo_colored();
    const QRectF bounds = logoBounds(logo);
    const qreal scale = tile.width() * 0.66 / std::max(bounds.width(), bounds.height());
    painter.translate(tile.center());
    painter.scale(scale, scale);
    painter.translate(-bounds.center());
    const QSizeF box = logo.viewBox();
    icon_painting::paintColored(painter, logo, std::max(box.width(), box.height()), 1.5);
    return image;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: app_icon OUTPUT_ROOT NAME SIZE...\n");
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QDir root(QString::fromLocal8Bit(argv[1]));
    const QString name = QString::fromLocal8Bit(argv[2]);
    for (int i = 3; i < argc; ++i) {
        bool isNumber = false;
        const int side = QString::fromLocal8Bit(argv[i]).toInt(&isNumber);
        if (!isNumber || side < 16) {
            std::fprintf(stderr, "app_icon: not an icon size: %s\n", argv[i]);
            return 2;
        }
        const QString folder = QStringLiteral("hicolor/%1x%1/apps").arg(side);
        if (!root.mkpath(folder) || !drawIcon(side).save(root.filePath(folder + "/" + name + ".png"))) {
            std::fprintf(stderr, "app_icon: cannot write into %s\n", argv[1]);
            return 1;
        }
    }
    return 0;
}
