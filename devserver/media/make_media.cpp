// make_media OUTPUT_FOLDER FONT_FOLDER CONTENT_FILE...: draws every picture that the content
// files name as "${media}/NAME.png" into OUTPUT_FOLDER, so the development gateway's spaces,
// creators and templates have pictures without any binary file in the sources. Avatars
// ("avatar-*") and items ("item-*") are square, everything else is a 720 x 324 screenshot.
#include <QDir>
#include <QFile>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QRegularExpression>
#include <QSet>
#include <cstdio>

namespace {

// A stable number from the name, so every build draws the same picture.
quint32 fnv(const QString& text) {
    // FNV-1a over the UTF-8 bytes: XOR first, then multiply. The unsigned 32-bit product wraps on
    // overflow, which the algorithm relies on.
    quint32 hash = 2166136261u;
    for (const char byte : text.toUtf8()) {
        // The cast keeps bytes from 0x80 up from being sign-extended where char is signed, which
        // would change the hash between platforms.
        hash = (hash ^ static_cast<quint8>(byte)) * 16777619u;
    }
    return hash;
}

QImage draw(const QString& name) {
    const bool square = name.startsWith("avatar-") || name.startsWith("item-");
    const QSize size = square ? QSize(160, 160) : QSize(720, 324);
    const quint32 seed = fnv(name);
    // Ranges from 0 to 359, as fromHsv requires. Later shifts wrap the same way: hue 330 plus 60
    // becomes 30.
    const int hue = static_cast<int>(seed % 360);
    QImage image(size, QImage::Format_RGB32);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    QLinearGradient sky(0, 0, size.width(), size.height());
    sky.setColorAt(0, QColor::fromHsv(hue, 150, 230));
    sky.setColorAt(1, QColor::fromHsv((hue + 60) % 360, 200, 110));
    painter.fillRect(image.rect(), sky);
    painter.setPen(Qt::NoPen);
    for (int i = 0; i < 6; ++i) {
        // Adding the index to the name gives each circle its own hash, yet the same one on every
        // run.
        const quint32 part = fnv(name + QString::number(i));
        painter.setBrush(QColor::fromHsv((hue + 30 * i) % 360, 120, 250, 90));
        // Between 0.10 and 0.39 of the height: about 32 to 126 pixels on a screenshot, 16 to 62 on
        // a square.
        const double radius = size.height() * (0.1 + (part % 30) / 100.0);
        painter.drawEllipse(QPointF(part % size.width(), (part >> 8) % size.height()), radius, radius);
    }
    QFont font(QStringLiteral("Rubik"));
    font.setPixelSize(square ? 20 : 40);
    font.setWeight(QFont::Bold);
    painter.setFont(font);
    painter.setPen(QColor(255, 255, 255, 220));
    QString label = name;
    // Spaces give the word wrap places to break a long name.
    label.replace('-', ' ');
    painter.drawText(image.rect().adjusted(8, 8, -8, -8), Qt::AlignCenter | Qt::TextWordWrap, label);
    return image;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: make_media OUTPUT_FOLDER FONT_FOLDER CONTENT_FILE...\n");
        return 2;
    }
    // Has to come before the application object, which loads its platform plugin when constructed;
    // "offscreen" needs no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QDir fonts(QString::fromLocal8Bit(argv[2]));
    for (const QString& file : fonts.entryList({"*.ttf"}, QDir::Files)) {
        // Makes the folder's fonts available to draw by family name; if "Rubik" is not among the
        // known fonts, Qt substitutes another.
        QFontDatabase::addApplicationFont(fonts.filePath(file));
    }
    // A set, so a picture named in several files is drawn once.
    QSet<QString> names;
    // The captured name has no slash or dot, so each picture lands directly in the output folder.
    static const QRegularExpression reference(QStringLiteral(R"(\$\{media\}/([a-z0-9-]+)\.png)"));
    for (int i = 3; i < argc; ++i) {
        QFile content(QString::fromLocal8Bit(argv[i]));
        if (!content.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "make_media: cannot read %s\n", argv[i]);
            return 1;
        }
        const QString text = QString::fromUtf8(content.readAll());
        for (auto match = reference.globalMatch(text); match.hasNext();) {
            names.insert(match.next().captured(1));
        }
    }
    const QDir output(QString::fromLocal8Bit(argv[1]));
    // mkpath also succeeds when the folder already exists.
    if (!output.mkpath(".")) {
        std::fprintf(stderr, "make_media: cannot make %s\n", argv[1]);
        return 1;
    }
    for (const QString& name : names) {
        // save picks the PNG format from the file name's extension.
        if (!draw(name).save(output.filePath(name + ".png"))) {
            std::fprintf(stderr, "make_media: cannot write %s.png\n", qPrintable(name));
            return 1;
        }
    }
    return 0;
}
