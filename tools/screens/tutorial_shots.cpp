// The tutorial page showing a real local page: the development server's tutorial page, drawn
// by the web-view plug-in into the engine's texture.
#include "app/global/store/global_store.h"
#include "app/utils/analytics/ga_event.h"
#include "app/utils/package_info.h"
#include "app/view/main_view/nav_left.h"
#include "app/view/main_view/store/main_page_store.h"
#include "app/view/main_view/widgets/navigator.h"
#include "app/view/tutorial_view/tutorial_view.h"
#include "devserver/files/file_host.h"
#include "panelweb_plugin/panelweb_plugin.h"
#include "panelweb_plugin/process_state.h"
#include "panelweb_plugin/webengine_browser_host.h"
#include "platform/engine/engine.h"
#include "tools/screens/gallery.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLibrary>
#include <QMouseEvent>
#include <QTimer>
#include <QVBoxLayout>
#include <utility>

namespace {

// One engine with the plug-in and the development pages, made for the shot.
struct WebGallery {
    devserver::FileHost pages{QStringLiteral(ZORVAN_SOURCE_DIR "/devserver/web")};
    QString origin;
    engine::Engine* engine = nullptr;
    engine::AppContext* context = nullptr;
};

// The engine is made again for each shot that shows a page: the shot before let it go.
WebGallery& webGallery() {
    static WebGallery* gallery = [] {
        auto* made = new WebGallery;
        if (made->pages.start()) {
            made->origin = QStringLiteral("http://127.0.0.1:%1").arg(made->pages.port());
        }
        return made;
    }();
    if (gallery->engine != nullptr || gallery->origin.isEmpty()) {
        return *gallery;
    }
    panelweb::BridgePolicy policy;
    policy.developmentOrigin = gallery->origin;
    panelweb::executeProcess(std::make_unique<panelweb::WebEngineBrowserHost>(policy));
    const QString module = QStringLiteral(SCREENS_WEB_APP_PATH);
    gallery->engine =
        engine::Engine::create({QStringLiteral(ZORVAN_ASSETS_DIR), module, {}}, QSize(1160, 760)).release();
    if (gallery->engine != nullptr) {
        PanelWebRegisterWithRegistrar(&gallery->engine->registrarForPlugin("PanelWeb"));
        gallery->context =
            reinterpret_cast<engine::AppContext* (*)()>(QLibrary(module).resolve("screens_web_context"))();
    }
    return *gallery;
}

// Holds the page while it is pictured; afterwards the web view, the engine and the browser
// library go while the application object still exists.
class WebShot : public QWidget {
public:
    explicit WebShot(QWidget* content) : content_(content) {
        content->setParent(this);
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(content);
    }
    ~WebShot() override {
        delete content_;
        WebGallery& web = webGallery();
        delete std::exchange(web.engine, nullptr);
        web.context = nullptr;
        PanelWebTerminate();
    }

private:
    QWidget* content_;
};

std::unique_ptr<QWidget> tutorialScreen() {
    package_info::initPackageInfo();
    DeploymentSettings settings;
    // Nothing listens there: the gallery's analytics go nowhere.
    settings.analyticsCollector = QStringLiteral("http://127.0.0.1:9");
    GAEvent::initialize(std::nullopt, settings, QStringLiteral("en_US"));
    auto user = std::make_shared<User>();
    user->set_id("dev-user");
    user->set_username("developer");
    user->set_nickname("Developer");
    app::globalStore().currentUser.set(user);

    WebGallery& web = webGallery();
    static MainPageStore store;
    store.switchTo(PageEnum::tutorial);
    if (web.context == nullptr) {
        return std::make_unique<QWidget>();
    }
    tutorial::TutorialContext context{
        {&web.context->messenger(), &web.engine->textureRegistrar(), web.engine->view()},
        {web.origin + "/desktop/tutorial", web.origin + "/?from=desktop"},
        nullptr,
        {}};
    return std::make_unique<WebShot>(new Navigator(new tutorial::TutorialView(store, context)));
}

// Where the page's level chooser sits, in the page's pixels.
constexpr QPointF kLevelChooser(390, 50);

// The same page with its level chooser open: once the page shows, the chooser is clicked the
// way the plug-in passes a click on the view to the page.
std::unique_ptr<QWidget> tutorialChooserOpenScreen() {
    std::unique_ptr<QWidget> screen = tutorialScreen();
    auto* poll = new QTimer(screen.get());
    QObject::connect(poll, &QTimer::timeout, poll, [poll, shown = QElapsedTimer()]() mutable {
        const auto& views = panelweb::processState().views;
        if (views.empty()) {
            return;
        }
        panelweb::ChromiumEmbeddedClient& client = views.begin()->second->client();
        const QImage frame = webGallery().engine->textureRegistrar().frame(views.begin()->first);
        if (frame.width() < 100) {
            return;
        }
        // The page fades in after it first shows.
        if (!shown.isValid()) {
            shown.start();
            return;
        }
        if (shown.elapsed() < 2000) {
            return;
        }
        poll->stop();
        const QPointF at = kLevelChooser + QPointF(client.info().left, client.info().top);
        for (const QEvent::Type type :
             {QEvent::MouseMove, QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
            const QMouseEvent event(
                type, at, at, at, type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
            client.handleMouse(event, at);
        }
    });
    poll->start(100);
    return screen;
}

const screens::Registration registration([](screens::ShotList& shots) {
    // The web engine starts, loads the page and fades it in.
    shots.push_back({"tutorial_local_page", QSize(1160, 760), tutorialScreen, 12000});
    shots.push_back({"tutorial_level_chooser_open", QSize(1160, 760), tutorialChooserOpenScreen, 15000});
});

} // namespace
