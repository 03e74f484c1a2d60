// screens OUTPUT_FOLDER [NAME_FILTER]: renders every registered screen into OUTPUT_FOLDER/<name>.png.
#include "app/transport/grpc_transport.h"
#include "tools/screens/gallery.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFontDatabase>
#include <QTemporaryDir>
#include <QThread>
#include <cstdio>

namespace {

// Needs the application object, so it is called after QApplication is constructed and before the
// first widget is made.
void loadBundledFonts() {
    const QDir fonts(QStringLiteral(ZORVAN_ASSETS_DIR "/fonts"));
    for (const QString& file : fonts.entryList({"*.ttf"}, QDir::Files)) {
        QFontDatabase::addApplicationFont(fonts.filePath(file));
    }
}

// Runs the event loop for at least `ms` milliseconds. The body comes before the test, so even 0
// gives one pass, and the last pass may overrun the time a little.
void settle(int ms) {
    QElapsedTimer clock;
    clock.start();
    do {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        // Keeps the loop from using a whole processor while it waits.
        QThread::msleep(5);
    } while (clock.elapsed() < ms);
}

} // namespace

// Returns 2 for wrong arguments, 1 when the setup fails or a picture could not be written, and 0
// otherwise.
int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: screens OUTPUT_FOLDER [NAME_FILTER]\n");
        return 2;
    }
    // Qt reads this when QApplication is constructed. A platform the caller has already chosen is
    // kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    // The screens read and write user folders; keep the developer's own untouched.
    QTemporaryDir home(QDir::tempPath() + "/zorvan-screens-XXXXXX");
    if (!home.isValid()) {
        return 1;
    }
    qputenv("HOME", home.path().toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", (home.path() + "/.config").toLocal8Bit());
    qputenv("XDG_DATA_HOME", (home.path() + "/.local/share").toLocal8Bit());
    qputenv("XDG_CACHE_HOME", (home.path() + "/.cache").toLocal8Bit());

    QApplication app(argc, argv);
    loadBundledFonts();
    transport::useInProcess();
    const QDir output(QString::fromLocal8Bit(argv[1]));
    if (!output.mkpath(".")) {
        std::fprintf(stderr, "screens: cannot create %s\n", argv[1]);
        return 1;
    }
    const QString filter = argc == 3 ? QString::fromLocal8Bit(argv[2]) : QString();
    int failures = 0;
    for (const screens::Shot& shot : screens::allShots()) {
        // A case-sensitive match anywhere in the name: "toast" picks all the toast shots. A shot
        // left out is never built.
        if (!filter.isEmpty() && !shot.name.contains(filter)) {
            continue;
        }
        std::unique_ptr<QWidget> widget = shot.make();
        // Lets show() lay out and polish the widget without a window appearing.
        widget->setAttribute(Qt::WA_DontShowOnScreen);
        // A default QSize is -1 by -1 and so not valid, which selects the size hint.
        widget->resize(shot.size.isValid() ? shot.size : widget->sizeHint());
        widget->show();
        settle(shot.settleMs);
        const QString file = output.filePath(shot.name + ".png");
        const bool saved = widget->grab().save(file, "PNG");
        // What the shot left under way ends with it.
        widget.reset();
        screens::endShot();
        // One failed picture does not stop the others; it only changes the exit code.
        if (!saved) {
            std::fprintf(stderr, "screens: cannot write %s\n", qPrintable(file));
            ++failures;
            continue;
        }
        std::printf("%s\n", qPrintable(file));
    }
    return failures == 0 ? 0 : 1;
}
