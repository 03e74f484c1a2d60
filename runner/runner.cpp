#include "runner/runner.h"

#include "app/utils/package_info.h"
#include "panelweb_plugin/panelweb_plugin.h"
#include "platform/engine/guarded_application.h"
#include "runner/copy_data_event.h"
#include "runner/engine_window.h"
#include "runner/single_instance.h"

#include <QApplication>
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
// it) before the second instance is acknowledged.
void deliverToWindow(const Win32Window& window, const CopyDataRecord& record) {
    if (QWidget* target = window.window()) {
        CopyDataEvent event(record);
        QCoreApplication::sendEvent(target, &event);
    }
}

int handOverToFirstInstance(int argc, char** argv) {
    const QCoreApplication app(argc, argv);
    return SingleInstance::handOver(SingleInstance::defaultRuntimeFolder(),
                                    QCoreApplication::arguments().mid(1));
}

int runFirstInstance(int argc, char** argv, SingleInstance& instance) {
    // The font configuration and its caches are read on a worker while the application connects
    // to the display, instead of on the first font the window loads.
    std::jthread fontConfiguration([] { FcInit(); });
    // Errors escaping an event handler go to the application's handler; the loop goes on.
    engine::GuardedApplication app(argc, argv);
    // The main window's close ends the loop, once the engine is shut down; a hidden window
    // never does.
    QApplication::setQuitOnLastWindowClosed(false);
    describeProduct();
    fontConfiguration.join();

    EngineWindow window(engineProject(QCoreApplication::arguments().mid(1)));
    if (!window.create(kWindowTitle, kWindowOrigin, kWindowSize)) {
        return 1;
    }
    window.setQuitOnClose(true);
    instance.listen([&window](const CopyDataRecord& record) { deliverToWindow(window, record); },
                    [&window] { window.raiseIfShown(); });
    QApplication::exec();
    // Normally the close already shut the engine down; if the loop ended otherwise, the
    // engine and its plug-ins still go before the browser library is shut down.
    window.destroy();
    PanelWebTerminate();
    return 0;
}

} // namespace

int run(int argc, char** argv) {
    // The application shows the window itself once it is ready, and draws its own frame.
    engine::WindowFrame::configure({.customFrame = true, .hiddenAtStartup = true});

    const int browserProcessResult = PanelWebExecuteProcess();
    if (browserProcessResult >= 0) {
        return browserProcessResult;
    }

    std::unique_ptr<SingleInstance> instance;
    try {
        instance = std::make_unique<SingleInstance>();
    } catch (const std::runtime_error&) {
        return 1;
    }
    if (!instance->isFirstInstance()) {
        return handOverToFirstInstance(argc, argv);
    }
    return runFirstInstance(argc, argv, *instance);
}

} // namespace runner
