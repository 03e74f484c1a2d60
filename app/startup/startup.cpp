#include "app/startup/startup.h"

#include "app/global/store/global_store.h"
#include "app/kestrane/backend_client.h"
#include "app/persistence/box_database.h"
#include "app/platform_dependent/session.h"
#include "app/platform_dependent/start_process/url_opener.h"
#include "app/startup/first_exposure.h"
#include "app/startup/main_pages.h"
#include "app/startup/screens.h"
#include "app/styles/picture_assets.h"
#include "app/transport/transport.h"
#include "app/utils/analytics/ga_event.h"
#include "app/utils/configuration.h"
#include "app/utils/deep_link/concomitance.h"
#include "app/utils/deep_link/deep_link.h"
#include "app/utils/given_environment.h"
#include "app/utils/logger.h"
#include "app/utils/package_info.h"
#include "app/utils/path.h"
#include "app/utils/settings.h"
#include "app/utils/spawn.h"
#include "app/utils/uvk/bridge_methods.h"
#include "app/utils/uvk/uvk.h"
#include "app/view/environment_banner.h"
#include "app/view/main_view/main_page_wiring.h"
#include "app/view/main_view/main_view.h"
#include "app/view/main_view/update_session.h"
#include "app/view/main_view/widgets/navigator.h"
#include "app/view/main_window.h"
#include "app/view/template_chooser/choose_template_alert.h"
#include "app/view/tutorial_view/tutorial_view.h"
#include "app/wardle/libwardle_binding.h"
#include "platform/common/descriptor_limit.h"
#include "platform/engine/app_context.h"
#include "platform/engine/asset_bundle.h"
#include "platform/engine/engine.h"
#include "platform/engine/engine_view.h"
#include "platform/engine/guarded_application.h"
#include "platform/engine/window_frame.h"

#include <QCoreApplication>
#include <QFile>
#include <QLocale>
#include <QSysInfo>
#include <QThread>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <openssl/crypto.h>

namespace startup {

namespace {

// The longest the transport waits for a window that is shown but not exposed.
constexpr std::chrono::milliseconds kTransportLoadLimit{1000};

// Uncaught errors of the application's work: the error's text, a blank, then where it came from.
void logUncaught(std::exception_ptr error, const QString& context) {
    logger::log(logger::outside(errorText(error)) + " " + context);
}

void installErrorHandlers() {
    setSpawnErrorHandler(logUncaught);
    observable::setErrorHandler(logUncaught);
    engine::GuardedApplication::setErrorHandler(logUncaught);
    logger::logToolkitMessages();
}

// Ends a start-up that cannot go on. The events already sent (the page view first of all) get a
// short while to reach the collector and the log is written out; nothing else runs.
[[noreturn]] void endProcess(int status) {
    analytics::finishSending(std::chrono::seconds(3));
    logger::flush();
    std::_Exit(status);
}

// The usual soft limit of 1,024 descriptors is shared by the chat cache's boxes, the program
// pipes, the web engine's channels and the log. The raise stops at what the launcher needs; the
// limit it was started with is kept for the programs it starts (descriptor_limit.h).
void raiseDescriptorLimit() {
    const descriptor_limit::Raise raise = descriptor_limit::raiseForLauncher(descriptor_limit::kLauncherNeed);
    if (raise.error != 0) {
        logger::log(QStringLiteral("The descriptor limit stays at %1: %2")
                        .arg(quint64(raise.before))
                        .arg(std::strerror(raise.error)),
                    LogLevel::warning);
    }
}

// The TLS library cleans itself up at the process's exit unless told otherwise on its first use.
// gRPC's threads may still be ending then, each freeing what the library keeps for it: the
// library's state stays to the end instead.
void keepTlsLibraryToTheExit() { OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr); }

DeploymentSettings initializeFoldersAndAnalytics(const StartupFiles& files) {
    // Before anything uses the TLS library (the configuration's check is the first).
    keepTlsLibraryToTheExit();
    // First, before the web engine can start: what programs not of the launcher's own get.
    given_environment::record();
    path::initialize();
    raiseDescriptorLimit();
    DeploymentSettings settings = DeploymentSettings::load(files.settingsFile);
    analytics::initialize(settings);
    GAEvent::setUserIdSource([] { return app::globalStore().signedInUserId(); });
    return settings;
}

QByteArray readWholeFile(const QString& file) {
    QFile source(file);
    if (!source.open(QIODevice::ReadOnly)) {
        throw std::runtime_error("cannot read " + file.toStdString() + ": " +
                                 source.errorString().toStdString());
    }
    return source.readAll();
}

// Read once: the bytes that were verified are the bytes that are parsed.
void verifyAndLoadConfiguration(const StartupFiles& files) {
    logger::log("Start load wardle file from path " + files.wardleFile);
    const QByteArray bytes = readWholeFile(files.wardleFile);
    if (!libwardle_binding::wardleVerify(bytes, files.wardleLibrary)) {
        logger::log("Wardle file verification failed. Ready to exit");
        endProcess(kExitUnverifiedConfiguration);
    }
    configuration::loadConfiguration(bytes);
    logger::log("Wardle file verification succeed. Configuration has been loaded.");
    logger::log(Configuration::instance().toString());
}

void sendDeviceInfo() {
    const package_info::PackageInfo& info = package_info::packageInfo();
    GAEvent()
        .custom("device_info", {{"os", QSysInfo::prettyProductName()},
                                {"nop", QString::number(QThread::idealThreadCount())},
                                {"locale", QLocale::system().name()},
                                {"version", info.version + "." + info.buildNumber},
                                {"env", Configuration::instance().environment()}})
        .send();
}

// Started, not awaited: a failure is reported and the start-up goes on to show the screens.
void startGatewayClientWithoutToken() {
    try {
        backend_client::initializeBackendClient(backend_client::configuredEndpoint());
    } catch (...) {
        logUncaught(std::current_exception(), QStringLiteral("initializeBackendClient"));
    }
}

// A crash of the previous run is reported without its log; the bridge to the creation tool and
// the game player starts before the deep links, which may ask for pages at once.
void startBridgeAndDeepLinks(engine::AppContext& context, const DeploymentSettings& settings) {
    if (uvk::processCrashLog()) {
        GAEvent().custom("crashed").send();
    }
    uvk::initialize(context.messenger(),
                    uvk::bridgeMethods(settings, Configuration::instance().environment()));
    logger::log("uvk has been initialized.");
    deep_link::initDeepLink(concomitance::listener(context.messenger()),
                            deep_link::sharedSpaceOpener(context.windowFrame()));
}

// The tutorial page shows its web view with the engine's textures.
void registerTutorialPage(engine::AppContext& context, const DeploymentSettings& settings) {
    tutorial::TutorialContext tutorialContext{
        {&context.messenger(), &context.engine().textureRegistrar(), &context.view()},
        tutorial::TutorialAddresses::from(settings, Configuration::instance().environment()),
        &context.windowFrame(),
        choose_template_alert::showChooseTemplate,
        std::chrono::milliseconds(1000),
        start_process::openUrl};
    main_view_pages::registerPage(PageEnum::tutorial, [tutorialContext](MainPageStore& store) {
        return new tutorial::TutorialView(store, tutorialContext);
    });
}

void presentWhenReady(engine::WindowFrame& frame) {
    QPointer<engine::WindowFrame> guard(&frame);
    frame.doWhenWindowReady([guard] {
        if (!guard) {
            return;
        }
        logger::log("Zorvan window initialize succeed, ready to present.");
        guard->present(QSize(600, 500));
        // The gateway and chat calls' transport loads on a worker once the first frame is on the
        // screen, so that it does not hold that frame up; calls made before then wait for it. The
        // credential store's library loads beside it, and the remembered session is read while
        // the update check's gateway call is under way, instead of after it.
        const auto loadLibraries = [] {
            transport::startLoading();
            session::preloadCredentialStore();
        };
        if (QWidget* window = guard->window()) {
            runAfterFirstExposure(*window, loadLibraries, kTransportLoadLimit);
        } else {
            loadLibraries();
        }
    });
}

void run(engine::AppContext& context, const StartupFiles& files) {
    const DeploymentSettings settings = initializeFoldersAndAnalytics(files);
    GAEvent().pageView().send();
    GAEvent().userEngagement().send();
    installErrorHandlers();
    verifyAndLoadConfiguration(files);
    package_info::initPackageInfo();
    sendDeviceInfo();
    const engine::AssetBundle& assets = context.assets();
    picture_assets::setFolder(assets.folder());
    configuration::loadPem([&assets](const QString& key) { return assets.read(key); });
    spawn(box_database::initSharedDatabase(), QStringLiteral("initSharedDatabase"));
    startGatewayClientWithoutToken();
    startBridgeAndDeepLinks(context, settings);
    main_page_wiring::install();
    registerTutorialPage(context, settings);
    engine::WindowFrame* frame = &context.windowFrame();
    registerMainPages(settings);
    screens::installAccountHooks();
    auto* root = new MainWindow(app::globalStore(), [frame, settings](Current current) -> QWidget* {
        if (current == Current::update) {
            UpdatingViewServices services = updatingViewServices(
                observable::untracked([] { return app::globalStore().updateFilesManager.get(); }));
            services.startWithoutUpdate = screens::startWithoutUpdate;
            return new UpdatingView(std::move(services));
        }
        return screens::makeScreen(current, frame, settings);
    });
    // Dialogs, toasts and pop-ups of every screen show in the navigator above the root view.
    auto* navigator = new Navigator(root);
    app::setGlobalNavigator(navigator);
    context.view().setRootWidget(
        wrapWithEnvironmentBanner(navigator, Configuration::instance().environment()));
    presentWhenReady(context.windowFrame());
}

} // namespace

StartupFiles StartupFiles::besideExecutable() {
    const QString folder = QCoreApplication::applicationDirPath();
    return StartupFiles{libwardle_binding::wardleFilePath(), libwardle_binding::defaultLibraryPath(),
                        folder + "/settings.json"};
}

void main(engine::AppContext& context, const StartupFiles& files) {
    try {
        run(context, files);
    } catch (...) {
        // Nothing is shown yet; a hidden process would only hold the single-instance lock.
        logger::log(errorText(std::current_exception()) + " start-up", LogLevel::severe);
        endProcess(kExitStartupFailed);
    }
}

} // namespace startup
