/*
 * Connects the engine's plug-in interface and its control channel to the process-wide state that
 * holds the browser host, the views, the pump and the input router. The host has to be stored
 * through PanelWebExecuteProcess before a plug-in is registered, because the constructor starts
 * whatever host it finds and view creation is refused without one. Control calls then look views
 * up by id in the shared map, so a plug-in object holds nothing but its registrar.
 * PanelWebTerminate ends the sequence once the event loop is over.
 */
#include "panelweb_plugin/panelweb_plugin.h"

#include "panelweb_plugin/control_arguments.h"
#include "panelweb_plugin/deferred_browser_host.h"
#include "panelweb_plugin/process_state.h"
#include "platform/engine/engine_view.h"

#include <QCoreApplication>
#include <QDir>
#include <QLoggingCategory>
#include <chrono>
#include <thread>

namespace panelweb {

namespace {

// Silent unless enabled with QT_LOGGING_RULES: the plug-in writes no log of its own.
Q_LOGGING_CATEGORY(lcPanelWeb, "zorvan.panelweb", QtInfoMsg)

constexpr std::chrono::milliseconds kPauseAfterClosingPass(50);

// The pump's work: each run asks every view that already has a browser for a frame. A view whose
// browser is still null is passed over and gets its turn on a later run.
void keepEveryViewDrawing() {
    for (ViewHolder* view : processState().viewsInOrder()) {
        if (Browser* browser = view->client().browser()) {
            browser->requestFrame();
        }
    }
}

// One pump and one input router per process, made with the first plug-in.
void installProcessWideHelpers() {
    ProcessState& state = processState();
    QCoreApplication* app = QCoreApplication::instance();
    if (state.pump == nullptr) {
        state.pump = new MessagePump(keepEveryViewDrawing, app);
        // Without views there is nothing to draw; a new view or input asks for work again.
        state.pump->setKeepAliveWanted([] { return !processState().views.empty(); });
        // The application object is the pump's parent and deletes it, while the process state is a
        // static that can outlive both. Clearing the pointer here is what makes the null checks
        // elsewhere, such as the one in terminate, meaningful.
        QObject::connect(state.pump, &QObject::destroyed, [] { processState().pump = nullptr; });
    }
    if (state.inputRouter == nullptr) {
        state.inputRouter = new InputRouter([] { return processState().viewsInOrder(); },
                                            [] {
                                                // Looked up at the time of the call instead of
                                                // captured, since the pump may be gone while the
                                                // router still runs.
                                                if (MessagePump* pump = processState().pump) {
                                                    pump->scheduleWork(0);
                                                }
                                            },
                                            app);
        // A filter on the application object sees events before their receivers do. It sits inside
        // the null check so that a second plug-in doesn't install it again.
        app->installEventFilter(state.inputRouter);
        QObject::connect(state.inputRouter, &QObject::destroyed,
                         [] { processState().inputRouter = nullptr; });
    }
}

// Gives null for an id that isn't in the map. The callers then do nothing and still answer
// success, so a late call for a destroyed view is harmless to the application.
ViewHolder* findView(std::int64_t id) {
    const auto found = processState().views.find(id);
    return found == processState().views.end() ? nullptr : found->second.get();
}

void answerBadArguments(engine::MethodResult& result, const ArgumentError& error) {
    result.error("bad-arguments", error.what());
}

} // namespace

void PanelWebPlugin::registerWithRegistrar(engine::PluginRegistrar& registrar) {
    auto plugin = std::make_unique<PanelWebPlugin>(registrar);
    engine::MethodChannel channel(registrar.messenger(), kChannelName);
    // The handler keeps a plain pointer, taken before ownership moves to the registrar below. It
    // stays valid because the plug-in's destructor clears the handler of this channel name.
    channel.setMethodCallHandler([plugin = plugin.get()](const engine::MethodCall& call,
                                                         std::unique_ptr<engine::MethodResult> result) {
        plugin->handleMethodCall(call, std::move(result));
    });
    registrar.addPlugin(std::move(plugin));
}

PanelWebPlugin::PanelWebPlugin(engine::PluginRegistrar& registrar) : registrar_(registrar) {
    // Must come first: the next line uses the input router without a null check. It also needs the
    // application object to exist, as the helpers become its children.
    installProcessWideHelpers();
    processState().inputRouter->setEngineView(registrar.view());
    const BrowserSettings settings{localesDirPath()};
    qCDebug(lcPanelWeb).noquote() << "locales path" << settings.localesDirPath;
    if (BrowserHost* browser = processState().browser.get()) {
        browser->initialize(settings);
    }
}

PanelWebPlugin::~PanelWebPlugin() {
    // Cleared before anything else, because the handler points at this object. Only views made
    // through this registrar are then detached; they stay in the map with their browsers open
    // until destroy_view or terminate removes them.
    engine::MethodChannel(registrar_.messenger(), kChannelName).setMethodCallHandler({});
    for (const auto& [id, view] : processState().views) {
        if (view->belongsTo(registrar_)) {
            view->detachFromEngine();
        }
    }
}

// Each branch reads all its arguments before it changes a view or answers, so a thrown
// ArgumentError leaves the state as it was and the result still unanswered for the catch below.
// For example, a resize with a height but no valid width changes neither.
void PanelWebPlugin::handleMethodCall(const engine::MethodCall& call,
                                      std::unique_ptr<engine::MethodResult> result) {
    const std::string& method = call.method;
    const engine::EncodableValue& arguments = call.arguments;
    try {
        if (method == "chromium_view") {
            BrowserHost* browser = processState().browser.get();
            if (browser == nullptr) {
                result->error("no-browser", "the browser library was not started");
                return;
            }
            auto view = std::make_unique<ViewHolder>(registrar_, *browser, readViewInfo(arguments));
            const std::int64_t id = view->textureId();
            // Zero means the texture wasn't registered. The holder isn't in the map yet, so it is
            // closed here and freed on return; destroy() skips the unregistering for this id.
            if (id == 0) {
                view->destroy();
                result->error("no-texture", "the engine refused the view's texture");
                return;
            }
            if (InputRouter* router = processState().inputRouter) {
                // The router is the connection's context object, so the connection ends when
                // either the client or the router is destroyed.
                QObject::connect(&view->client(), &ChromiumEmbeddedClient::cursorChanged, router,
                                 &InputRouter::showCursor);
            }
            // The texture id doubles as the view's id: the application uses one number for the
            // texture, the control calls and the view's own channel.
            processState().views[id] = std::move(view);
            // The keep-alive tick stops while the map is empty, so the first view has to wake the
            // pump. The request is posted, so the work runs only after this handler has returned.
            if (processState().pump != nullptr) {
                processState().pump->scheduleWork(0);
            }
            result->success(engine::EncodableValue(id));
        } else if (method == "view_size_changed") {
            const std::int64_t id = readId(arguments);
            const int height = readInt32(arguments, "height");
            const int width = readInt32(arguments, "width");
            if (ViewHolder* view = findView(id)) {
                view->client().resize(width, height);
            }
            result->success();
        } else if (method == "view_focus_changed") {
            const std::int64_t id = readId(arguments);
            const bool focused = readBool(arguments, "focused");
            if (ViewHolder* view = findView(id)) {
                view->setFocused(focused);
            }
            result->success();
        } else if (method == "view_change_url") {
            const std::int64_t id = readId(arguments);
            const std::string url = readString(arguments, "url");
            if (ViewHolder* view = findView(id)) {
                view->client().loadUrl(url);
            }
            result->success();
        } else if (method == "view_set_events_enabled") {
            const std::int64_t id = readId(arguments);
            const bool enabled = readBool(arguments, "enabled");
            if (ViewHolder* view = findView(id)) {
                view->setEventsEnabled(enabled);
            }
            result->success();
        } else if (method == "destroy_view") {
            // The application sends null for a view that was never made.
            if (const std::optional<std::int64_t> id = arguments.integerValue()) {
                const auto found = processState().views.find(*id);
                if (found != processState().views.end()) {
                    // destroy() comes before the erase because it needs the live holder to
                    // unregister the texture. The erase then runs the destructor, which answers a
                    // waiting next_call. Repeating the call with the same id finds nothing and
                    // succeeds.
                    found->second->destroy();
                    processState().views.erase(found);
                }
            }
            result->success();
        } else {
            result->notImplemented();
        }
    } catch (const ArgumentError& error) {
        answerBadArguments(*result, error);
    }
}

// A program in /opt/app yields /opt/app/data, whatever the working directory is.
QString localesDirPath() { return QDir(QCoreApplication::applicationDirPath()).filePath("data"); }

} // namespace panelweb

int PanelWebExecuteProcess() {
    return panelweb::executeProcess(
        std::make_unique<panelweb::DeferredBrowserHost>(panelweb::loadWebEngineModule));
}

void PanelWebRegisterWithRegistrar(engine::PluginRegistrar* registrar) {
    if (registrar != nullptr) {
        panelweb::PanelWebPlugin::registerWithRegistrar(*registrar);
    }
}

// The pause runs after each of terminate's ten passes, so with a browser host present this blocks
// the calling thread for at least 10 x 50 = 500 ms.
void PanelWebTerminate() {
    panelweb::terminate([] { std::this_thread::sleep_for(panelweb::kPauseAfterClosingPass); });
}
