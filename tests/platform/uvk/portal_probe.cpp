// The desktop portal as a process of its own, for a test to kill while its chooser is up: its
// chooser never answers. It says "ready" once it holds the portal's name and "called" on each
// OpenFile call.
#include "tests/platform/uvk/fake_portal.h"

#include <QApplication>
#include <cstdio>

int main(int argc, char** argv) {
    const QApplication application(argc, argv);
    FakePortal portal({}, FakePortal::Mode::neverAnswers);
    if (!portal.registered()) {
        return 1;
    }
    const auto say = [](const char* line) {
        std::fputs(line, stdout);
        std::fflush(stdout);
    };
    QObject::connect(&portal, &FakePortal::called, &portal, [say] { say("called\n"); });
    say("ready\n");
    return QApplication::exec();
}
