// picture_assets FONT_FOLDER OUTPUT_FOLDER: draws the bundle's pictures (the logo's lettering and
// the default avatar) into OUTPUT_FOLDER, so no binary picture lives in the sources.
#include <QDir>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <cstdio>

namespace {

QImage logoText() {
    QImage image(300, 56, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    QFont font(QStringLiteral("Rubik"));
    font.setPixelSize(44);
    font.setWeight(QFont::Bold);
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
    shoulders.addEllipse(QPointF(120, 250), 92, 86);
    painter.drawPath(shoulders);
    return image;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: picture_assets FONT_FOLDER OUTPUT_FOLDER\n");
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QDir fonts(QString::fromLocal8Bit(argv[1]));
    for (const QString& file : fonts.entryList({"*.ttf"}, QDir::Files)) {
        QFontDatabase::addApplicationFont(fonts.filePath(file));
    }
    const QDir output(QString::fromLocal8Bit(argv[2]));
    if (!output.mkpath(".") || !logoText().save(output.filePath("logo_text.png")) ||
        !defaultAvatar().save(output.filePath("avatar.png"))) {
        std::fprintf(stderr, "picture_assets: cannot write into %s\n", argv[2]);
        return 1;
    }
    return 0;
}
