// The desktop portal as a process of its own: for a test to kill while its chooser is up, or for
// the bus to start on demand. Without arguments its chooser never answers; with --pick PATH it
// answers each call with that pick; with --silent it never returns from the call. It says "ready" once it
// holds the portal's name and "called" on each OpenFile call; with --log FILE it also appends "called
// REQUEST" and "closed REQUEST" there (a process the bus starts has no one reading its output). It ends when
// its bus goes.
#include "tests/platform/uvk/fake_portal.h"

#include <QApplication>
#include <QFile>
#include <QTimer>
#include <cstdio>
#include <memory>

int main(int argc, char** argv) {
    // Started by the bus, the process is told the bus's address as the one that started it.
    if (qEnvironmentVariableIsSet("DBUS_STARTER_ADDRESS")) {
        qputenv("DBUS_SESSION_BUS_ADDRESS", qgetenv("DBUS_STARTER_ADDRESS"));
    }
    const QApplication application(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    const auto option = [&arguments](const QString& name) {
        const qsizetype at = arguments.indexOf(name);
        return at > 0 && at + 1 < arguments.size() ? arguments.at(at + 1) : QString();
    };
    const QString pick = option(QStringLiteral("--pick"));
    FakePortal::Mode mode = pick.isEmpty() ? FakePortal::Mode::neverAnswers : FakePortal::Mode::answers;
    if (arguments.contains(QStringLiteral("--silent"))) {
        mode = FakePortal::Mode::neverReturns;
    }
    FakePortal portal(pick.isEmpty() ? QStringList() : QStringList(pick), mode);
    if (!portal.registered()) {
        return 1;
    }
    std::unique_ptr<QFile> log;
    if (const QString path = option(QStringLiteral("--log")); !path.isEmpty()) {
        log = std::make_unique<QFile>(path);
        if (!log->open(QIODevice::Append)) {
            return 1;
        }
    }
    const auto say = [&log](const QByteArray& line) {
        if (log) {
            log->write(line);
            log->flush();
        }
    };
    QObject::connect(&portal, &FakePortal::called, &portal, [&portal, say] {
        std::fputs("called\n", stdout);
        std::fflush(stdout);
        say("called " + portal.calls().back().request.toUtf8() + "\n");
    });
    QObject::connect(&portal, &FakePortal::requestClosed, &portal,
                     [say](const QString& request) { say("closed " + request.toUtf8() + "\n"); });
    QTimer busGone;
    QObject::connect(&busGone, &QTimer::timeout, &portal, [&portal] {
        if (!portal.connected()) {
            QCoreApplication::quit();
        }
    });
    busGone.start(100);
    std::fputs("ready\n", stdout);
    std::fflush(stdout);
    return QApplication::exec();
}
