// iconsheet OUTPUT.png: writes the contact sheet of every icon for review.
#include "tools/iconsheet/contact_sheet.h"

#include <QGuiApplication>
#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: iconsheet OUTPUT.png\n");
        return 2;
    }
    // Qt picks its platform when the application object is built, so this must come first.
    // Offscreen needs no display, and a platform already set by the caller is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QGuiApplication app(argc, argv);
    const QString output = QString::fromLocal8Bit(argv[1]);
    // The format is PNG whatever the file's extension.
    if (!renderContactSheet().save(output, "PNG")) {
        std::fprintf(stderr, "iconsheet: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
