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
#include <QLibrary>
#include <QVBoxLayout>

namespace {

// One engine with the plug-in and the development pages, made for the shot.
struct WebGallery {
    devserver::FileHost pages{QStringLiteral(ZORVAN_SOURCE_DIR "/devserver/web")};
    QString origin;
    engine::Engine* engine = nullptr;
    engine::AppContext* context = nullptr;
};

WebGallery& webGallery() {
    static WebGallery* gallery = [] {
        auto* made = new WebGallery;
        if (!made->pages.start()) {
            return made;
        }
        made->origin = QStringLiteral("http://127.0.0.1:%1").arg(made->pages.port());
        panelweb::BridgePolicy policy;
        policy.developmentOrigin = made->origin;
        panelweb::executeProcess(std::make_unique<panelweb::WebEngineBrowserHost>(policy));
        const QString module = QStringLiteral(SCREENS_WEB_APP_PATH);
        made->engine =
            engine::Engine::create({QStringLiteral(ZORVAN_ASSETS_DIR), module, {}}, QSize(1160, 760))
                .release();
        if (made->engine != nullptr) {
            PanelWebRegisterWithRegistrar(&made->engine->registrarForPlugin("PanelWeb"));
            made->context = reinterpret_cast<engine::AppContext* (*)()>(
                QLibrary(module).resolve("screens_web_context"))();
        }
        return made;
    }();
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
        delete webGallery().engine;
        webGallery().engine = nullptr;
        webGallery().context = nullptr;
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

const screens::Registration registration([](screens::ShotList& shots) {
    // The web engine starts, loads the page and fades it in.
    shots.push_back({"tutorial_local_page", QSize(1160, 760), tutorialScreen, 12000});
});

} // namespace
