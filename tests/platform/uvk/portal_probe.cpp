// The desktop portal as a process of its own: for a test to kill while its chooser is up, or for
// the bus to start on demand. Without arguments its chooser never answers; with --pick PATH it
// answers each call with that pick; with --silent it never returns from the call. It says "ready" once it
// holds the portal's name and "called" on each OpenFile call; with --log FILE it also appends "called
// REQUEST" and "closed REQUEST" there (a process the bus starts has no one reading its output). With
// --backend FILE it shows each call's chooser as a desktop's portal does, in a process of the
// desktop's own that outlives it: a window titled as the call, from this program run with --chooser
// FILE, which appends "chooser PID shown" to that file. With --focus it maps a window of its own on
// the X server, says "window ID", and gives that window the focus as each call comes, as a window
// manager does with a chooser's new window (at once, before the caller has shown anything of its
// own). It ends when its bus goes.
#include "tests/platform/uvk/fake_portal.h"

#include <QApplication>
#include <QDBusConnection>
#include <QFile>
#include <QProcess>
#include <QTimer>
#include <QWidget>
#include <cstdio>
#include <functional>
#include <memory>
#include <xcb/xcb.h>

namespace {

// Appends the line to the file; false when it cannot.
bool append(const QString& path, const QByteArray& line) {
    QFile file(path);
    return file.open(QIODevice::Append) && file.write(line) == line.size() && file.flush();
}

// Quits once the process's connection to its bus is gone.
void endWhenTheBusGoes(QTimer& poll, const std::function<bool()>& connected) {
    QObject::connect(&poll, &QTimer::timeout, &poll, [connected] {
        if (!connected()) {
            QCoreApplication::quit();
        }
    });
    poll.start(100);
}

// A chooser's window on the X server, which takes the focus when a call comes.
class FocusTaker {
public:
    FocusTaker() : connection_(xcb_connect(nullptr, nullptr)) {
        if (xcb_connection_has_error(connection_) != 0) {
            return;
        }
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
        window_ = xcb_generate_id(connection_);
        xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window_, screen->root, 100, 100, 400, 300, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
        xcb_map_window(connection_, window_);
        sync();
    }

    ~FocusTaker() { xcb_disconnect(connection_); }

    FocusTaker(const FocusTaker&) = delete;
    FocusTaker& operator=(const FocusTaker&) = delete;

    xcb_window_t window() const { return window_; }

    void takeTheFocus() {
        xcb_set_input_focus(connection_, XCB_INPUT_FOCUS_PARENT, window_, XCB_CURRENT_TIME);
        sync();
    }

private:
    void sync() { free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr)); }

    xcb_connection_t* connection_;
    xcb_window_t window_ = 0;
};

// The backend's chooser: a window that stays until it is closed or the session's bus goes.
int runChooser(const QString& title, const QString& log) {
    QWidget chooser;
    chooser.setWindowTitle(title);
    chooser.resize(400, 300);
    chooser.show();
    if (!append(log, "chooser " + QByteArray::number(QCoreApplication::applicationPid()) + " shown\n")) {
        return 1;
    }
    QTimer busGone;
    endWhenTheBusGoes(busGone, [] { return QDBusConnection::sessionBus().isConnected(); });
    return QApplication::exec();
}

} // namespace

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
    if (const QString log = option(QStringLiteral("--chooser")); !log.isEmpty()) {
        return runChooser(option(QStringLiteral("--title")), log);
    }
    const QString pick = option(QStringLiteral("--pick"));
    FakePortal::Mode mode = pick.isEmpty() ? FakePortal::Mode::neverAnswers : FakePortal::Mode::answers;
    if (arguments.contains(QStringLiteral("--silent"))) {
        mode = FakePortal::Mode::neverReturns;
    }
    FakePortal portal(pick.isEmpty() ? QStringList() : QStringList(pick), mode);
    if (!portal.registered()) {
        return 1;
    }
    const QString log = option(QStringLiteral("--log"));
    const auto say = [&log](const QByteArray& line) {
        if (!log.isEmpty()) {
            append(log, line);
        }
    };
    std::unique_ptr<FocusTaker> focusTaker;
    if (arguments.contains(QStringLiteral("--focus"))) {
        focusTaker = std::make_unique<FocusTaker>();
        if (focusTaker->window() == 0) {
            return 1;
        }
    }
    const QString backend = option(QStringLiteral("--backend"));
    QObject::connect(&portal, &FakePortal::called, &portal, [&portal, say, backend, &focusTaker] {
        if (focusTaker) {
            focusTaker->takeTheFocus();
        }
        if (!backend.isEmpty()) {
            QProcess::startDetached(QCoreApplication::applicationFilePath(),
                                    {"--chooser", backend, "--title", portal.calls().back().title});
        }
        std::fputs("called\n", stdout);
        std::fflush(stdout);
        say("called " + portal.calls().back().request.toUtf8() + "\n");
    });
    QObject::connect(&portal, &FakePortal::requestClosed, &portal,
                     [say](const QString& request) { say("closed " + request.toUtf8() + "\n"); });
    QTimer busGone;
    endWhenTheBusGoes(busGone, [&portal] { return portal.connected(); });
    std::fputs("ready\n", stdout);
    if (focusTaker) {
        std::printf("window %u\n", focusTaker->window());
    }
    std::fflush(stdout);
    return QApplication::exec();
}
