// The yardstick for the launcher's start: a plain Qt window of the size the launcher first shows
// (its sign-in view) and nothing else.
#include <QApplication>
#include <QWidget>

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("bare window"));
    window.resize(600, 500);
    window.show();
    return QApplication::exec();
}
