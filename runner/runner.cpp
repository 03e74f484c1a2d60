#include "runner/runner.h"

#include "app/utils/package_info.h"
#include "panelweb_plugin/panelweb_plugin.h"
#include "platform/common/window_tokens.h"
#include "platform/engine/guarded_application.h"
#include "platform/engine/without_wayland_gl.h"
#include "runner/copy_data_event.h"
#include "runner/engine_window.h"
#include "runner/quit_signals.h"
#include "runner/single_instance.h"
#include "updater/gate_hand_over.h"
#include "updater/start_instance.h"

#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <fontconfig/fontconfig.h>
#include <memory>
#include <stdexcept>
#include <thread>

namespace runner {

namespace {

constexpr char kWindowTitle[] = "Zorvan";
constexpr QPoint kWindowOrigin(10, 10);
constexpr QSize kWindowSize(1280, 720);

// The engine's assets and the application module under "data" beside the program.
engine::EngineProject engineProject(const QStringList& argumentsAfterProgram) {
    return {"data/engine_assets", "data/app.so", argumentsAfterProgram};
}

void describeProduct() {
    QCoreApplication::setOrganizationName("Zorvan");
    QCoreApplication::setApplicationName("Zorvan");
    package_info::initPackageInfo();
    const package_info::PackageInfo& info = package_info::packageInfo();
    QCoreApplication::setApplicationVersion(info.version + "+" + info.buildNumber);
}

// Handed over like a window message: the record reaches the window (and the delegates before
// it) before the second instance is acknowledged. False when they did not take it.
bool deliverToWindow(const Win32Window& window, const CopyDataRecord& record) {
    if (QWidget* target = window.window()) {
        CopyDataEvent event(record);
        QCoreApplication::sendEvent(target, &event);
        return !event.refused();
    }
    return true;
}

int handOverToFirstInstance(int argc, char** argv, const QuitSignals& quitSignals,
                            const window_tokens::StartTokens& tokens, const QuitCatch* quitCatch,
                            gate_wait::Waiter& waiter) {
    const QCoreApplication app(argc, argv);
    QString whyNotTaken;
    // Passed on to the window that is to come forward: the token for Wayland's activation, the
    // start's own id for X11's launch feedback. A request to quit ends the wait for the first
    // instance.
    const auto handOver = [&quitSignals, &tokens, &whyNotTaken](const std::function<bool()>& stopConnecting) {
        return SingleInstance::handOver(
            SingleInstance::defaultRuntimeFolder(), QCoreApplication::arguments().mid(1),
            QString::fromLocal8Bit(tokens.forActivation()), QString::fromLocal8Bit(tokens.startupId),
            [&quitSignals] { return quitSignals.requested(); }, stopConnecting, &whyNotTaken);
    };
    // A launcher handing over to the updater takes no more links, and one that has ended takes
    // none: while the gate is held, this start waits for the launcher the updater starts again, in
    // its turn, and gives its link to that one.
    int handedOver = handOver(start_gate::handOverUnderWay);
    if (handedOver != 0 && !quitSignals.requested() &&
        start_gate::awaitHandOver(waiter, quitCatch == nullptr ? nullptr : quitCatch->requested) &&
        !quitSignals.requested()) {
        handedOver = handOver({});
    }
    // Its turn is over: the starts behind it go on.
    gate_wait::done(waiter);
    if (handedOver != 0 && !quitSignals.requested()) {
        std::fprintf(stderr, "vesprin: %s\n", qPrintable(whyNotTaken));
    }
    return handedOver;
}

int runFirstInstance(int argc, char** argv, SingleInstance& instance, QuitSignals& quitSignals,
                     gate_wait::Waiter& waiter) {
    engine::WithoutWaylandGl withoutGl;
    // The font configuration and its caches are read on a worker while the application connects
    // to the display, instead of on the first font the window loads.
    std::jthread fontConfiguration([] { FcInit(); });
    // Errors escaping an event handler go to the application's handler; the loop goes on.
    engine::GuardedApplication app(argc, argv);
    withoutGl.settle();
    // The main window's close ends the loop, once the engine is shut down; a hidden window
    // never does.
    QApplication::setQuitOnLastWindowClosed(false);
    describeProduct();
    fontConfiguration.join();
    // Nothing is made or written yet: a request to quit that came meanwhile ends the start here.
    if (quitSignals.requested()) {
        return 0;
    }

    EngineWindow window(engineProject(QCoreApplication::arguments().mid(1)));
    // A request of the system to quit closes the window, as the user would; one that comes while
    // the window is made is taken up by the event loop.
    quitSignals.deliverTo([&window] {
        if (QWidget* shown = window.window()) {
            shown->close();
        } else {
            QCoreApplication::quit();
        }
    });
    window.setQuitOnClose(true);
    if (!window.create(kWindowTitle, kWindowOrigin, kWindowSize)) {
        return 1;
    }
    instance.listen([&window](const CopyDataRecord& record) { return deliverToWindow(window, record); },
                    [&window](const QString& activationToken, const QString& startupId) {
                        window.raiseIfShown(activationToken, startupId);
                    });
    // The starts that waited behind this one hand it their links now.
    gate_wait::done(waiter);
    QApplication::exec();
    // Normally the close already shut the engine down; if the loop ended otherwise, the
    // engine and its plug-ins still go before the browser library is shut down.
    window.destroy();
    PanelWebTerminate();
    return 0;
}

} // namespace

int run(int argc, char** argv, const QuitCatch* quitCatch) {
    // The desktop's tokens of this start are for the launcher's window alone: they leave the
    // environment before any thread starts, and so reach no program the launcher starts (neither
    // the web engine's helpers nor the opener of a link, Qt's choice included). Qt's X11 platform
    // would take the start's id from the environment as it connects, and its Wayland platform the
    // activation token as the window is shown; the window frame hands both on instead.
    const window_tokens::StartTokens tokens = window_tokens::takeFromEnvironment();
    // What the entry decided for this start, taken while no other thread reads the environment.
    const start_instance::Handed claimed = start_instance::adopt();
    gate_wait::Waiter waiter = start_gate::adoptWaiter();
    // The application shows the window itself once it is ready, and draws its own frame.
    engine::WindowFrame::configure({.customFrame = true, .hiddenAtStartup = true});
    engine::WindowFrame::setStartTokens(QString::fromLocal8Bit(tokens.forActivation()),
                                        QString::fromLocal8Bit(tokens.startupId));

    const int browserProcessResult = PanelWebExecuteProcess();
    if (browserProcessResult >= 0) {
        return browserProcessResult;
    }
    // Caught since the program's first steps: a launcher asked to quit while it starts ends as
    // one that ran.
    QuitSignals quitSignals(quitCatch);

    std::unique_ptr<SingleInstance> instance;
    try {
        instance = claimed.decided ? std::make_unique<SingleInstance>(SingleInstance::defaultRuntimeFolder(),
                                                                      FileDescriptor(claimed.held))
                                   : std::make_unique<SingleInstance>();
    } catch (const std::runtime_error&) {
        return 1;
    }
    if (!instance->isFirstInstance()) {
        return quitSignals.requested()
                   ? 0
                   : handOverToFirstInstance(argc, argv, quitSignals, tokens, quitCatch, waiter);
    }
    if (quitSignals.requested()) {
        return 0;
    }
    // The entry's note for this process alone, never for what the launcher starts.
    ::unsetenv(gate_wait::kWaitedOutVariable);
    return runFirstInstance(argc, argv, *instance, quitSignals, waiter);
}

} // namespace runner
