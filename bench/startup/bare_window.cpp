// The yardstick for the launcher's start: a plain Qt window of the launcher's size and nothing
// else.
#include <QApplication>
#include <QWidget>

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("bare window"));
    window.resize(1280, 800);
    window.show();
    return QApplication::exec();
}
