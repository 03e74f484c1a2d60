// The yardstick of bench/startup: a bare Qt window of the launcher's start-up size, reporting
// its first frame the way the launcher does.
#include "runner/first_frame_probe.h"

#include <QApplication>
#include <QWidget>

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    installFirstFrameProbe(application);
    QWidget window;
    window.resize(600, 500);
    window.show();
    return QApplication::exec();
}
