// picture_assets FONT_FOLDER OUTPUT_FOLDER: draws the bundle's pictures (the logo's lettering, the
// default avatar and the cover of a space without pictures) into OUTPUT_FOLDER, so no binary picture lives in
// the sources.
#include <QDir>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <cstdio>

namespace {

// Depends on main having registered the font folder first: if "Rubik" isn't found, Qt quietly
// draws the lettering in a substitute font.
QImage logoText() {
    QImage image(300, 56, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    QFont font(QStringLiteral("Rubik"));
    font.setPixelSize(44);
    font.setWeight(QFont::Bold);
    // Adds 8 pixels to the advance of each letter, whatever the font size.
    font.setLetterSpacing(QFont::AbsoluteSpacing, 8);
    painter.setFont(font);
    painter.setPen(Qt::white);
    painter.drawText(image.rect(), Qt::AlignCenter, QStringLiteral("ZORVAN"));
    return image;
}

QImage defaultAvatar() {
    QImage image(240, 240, QImage::Format_ARGB32_Premultiplied);
    image.fill(QColor(0xFF3A3D42));
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0xFF8A8D93));
    painter.drawEllipse(QPointF(120, 92), 46, 46);
    QPainterPath shoulders;
    // The ellipse reaches from y 164 to 336, but the image ends at 240, so only its upper part
    // shows as shoulders. The head ends at 138, which leaves a gap of 26 pixels between them.
    shoulders.addEllipse(QPointF(120, 250), 92, 86);
    painter.drawPath(shoulders);
    return image;
}

// A landscape glyph on a dark band, in the 0.45 aspect of the card covers.
QImage defaultCover() {
    QImage image(400, 180, QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    // The end points differ only in y, so the colour runs from top to bottom over the full height.
    QLinearGradient band(0, 0, 0, 180);
    band.setColorAt(0, QColor(0xFF2E3136));
    band.setColorAt(1, QColor(0xFF222427));
    painter.fillRect(image.rect(), band);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0xFF4A4E55));
    painter.drawEllipse(QPointF(236, 66), 11, 11);
    QPainterPath hills;
    // Two peaks, at y 78 and y 90, with a dip to 106 between them, all on a base line at 122.
    hills.moveTo(152, 122);
    hills.lineTo(184, 78);
    hills.lineTo(207, 106);
    hills.lineTo(222, 90);
    hills.lineTo(248, 122);
    hills.closeSubpath();
    painter.drawPath(hills);
    return image;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: picture_assets FONT_FOLDER OUTPUT_FOLDER\n");
        return 2;
    }
    // Must precede the application object, which reads the variable; drawing then works without a
    // display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QDir fonts(QString::fromLocal8Bit(argv[1]));
    // Fonts can only be registered once the application object exists, and must be before logoText
    // runs.
    for (const QString& file : fonts.entryList({"*.ttf"}, QDir::Files)) {
        QFontDatabase::addApplicationFont(fonts.filePath(file));
    }
    const QDir output(QString::fromLocal8Bit(argv[2]));
    // The chain stops at the first failure, leaving earlier pictures in place and later ones
    // unwritten. The cover is converted to RGB32 for the JPEG files because that format has no
    // alpha. The small one is the middle square of the 400 wide cover: (400 - 180) / 2 = 110 is
    // its left edge.
    if (!output.mkpath(".") || !logoText().save(output.filePath("logo_text.png")) ||
        !defaultAvatar().save(output.filePath("avatar.png")) ||
        !defaultCover().save(output.filePath("default_image.png")) ||
        !defaultCover()
             .convertToFormat(QImage::Format_RGB32)
             .save(output.filePath("default_big.jpeg"), "JPEG", 90) ||
        !defaultCover()
             .copy(110, 0, 180, 180)
             .convertToFormat(QImage::Format_RGB32)
             .save(output.filePath("default_small.jpeg"), "JPEG", 90)) {
        std::fprintf(stderr, "picture_assets: cannot write into %s\n", argv[2]);
        return 1;
    }
    return 0;
}
