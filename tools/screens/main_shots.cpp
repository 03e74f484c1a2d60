// The main screen, its navigation, a toast, the small dialogs and the update screen.
#include "app/global/store/global_store.h"
#include "app/styles/picture_assets.h"
#include "app/utils/analytics/ga_event.h"
#include "app/utils/package_info.h"
#include "app/view/main_view/main_view.h"
#include "app/view/main_view/nav_left.h"
#include "app/view/main_view/store/main_page_store.h"
#include "app/view/main_view/updating_view.h"
#include "app/view/main_view/widgets/alerts.h"
#include "app/view/main_view/widgets/navigator.h"
#include "app/view/main_view/widgets/toast.h"
#include "tools/screens/gallery.h"

#include <QCoreApplication>
#include <QMouseEvent>

namespace {

void prepare() {
    static bool done = false;
    if (done) {
        return;
    }
    done = true;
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
    view::navLeftHooks().ownPresenceOnline = [] {
        return true;
    };
    picture_assets::setFolder(QStringLiteral(ZORVAN_ASSETS_DIR));
}

// A main screen showing `page`, in a navigator as the root view holds it.
std::unique_ptr<Navigator> mainScreen(PageEnum page) {
    prepare();
    static MainPageStore store;
    store.switchTo(page);
    return std::make_unique<Navigator>(new MainView(store, nullptr));
}

void clickOn(QWidget* widget) {
    const QPointF centre(widget->width() / 2.0, widget->height() / 2.0);
    QMouseEvent release(QEvent::MouseButtonRelease, centre, widget->mapToGlobal(centre), Qt::LeftButton,
                        Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(widget, &release);
}

// A main screen with something shown over it once it is laid out.
template <typename Over>
std::unique_ptr<QWidget> mainScreenWith(PageEnum page, Over over) {
    auto screen = mainScreen(page);
    Navigator* navigator = screen.get();
    QMetaObject::invokeMethod(
        navigator, [navigator, over] { over(*navigator); }, Qt::QueuedConnection);
    return screen;
}

UpdatingViewServices updatePlan() {
    prepare();
    UpdatingViewServices services;
    services.content.desktop = {
        QStringLiteral("The launcher starts faster and remembers the window's place."), true};
    services.content.studio = {
        QStringLiteral("New terrain brushes; scripts reload without restarting the space."), true};
    services.content.launcher = {QStringLiteral("Chat messages arrive in order after a reconnect."), true};
    struct Session : UpdateDownloadSession {
        explicit Session(UpdateRunEvents run) : events(std::move(run)) {}
        void startTask() override { events.progress(0.42); }
        void resume(bool) override {}
        UpdateRunEvents events;
    };
    services.makeSession = [](UpdateRunEvents events) {
        return std::make_unique<Session>(std::move(events));
    };
    return services;
}

const screens::Registration registration([](screens::ShotList& shots) {
    const std::size_t first = shots.size();
    const QSize main(1160, 760);
    shots.push_back({"main_my_space", main, [] {
                         return mainScreen(PageEnum::mySpace);
                     }});
    shots.push_back({"main_explore", main, [] {
                         return mainScreen(PageEnum::play);
                     }});
    shots.push_back({"main_tutorial", main, [] {
                         return mainScreen(PageEnum::tutorial);
                     }});
    shots.push_back({"main_game_detail", main, [] {
                         return mainScreen(PageEnum::gameDetail);
                     }});
    shots.push_back({"main_user_menu", main, [] {
                         return mainScreenWith(PageEnum::template_, [](Navigator& navigator) {
                             clickOn(navigator.findChild<QWidget*>("UserBlock"));
                         });
                     }});
    shots.push_back({"main_toast_success", main, [] {
                         return mainScreenWith(PageEnum::mySpace, [](Navigator& navigator) {
                             Toast::toast(navigator.content(), QStringLiteral("Copied to clipboard."),
                                          NotificationType::success, 220, 60'000);
                         });
                     }});
    shots.push_back({"main_toast_warning", main, [] {
                         return mainScreenWith(PageEnum::play, [](Navigator& navigator) {
                             Toast::toast(navigator.content(), QStringLiteral("Studio is running."),
                                          NotificationType::warning, 200, 60'000);
                         });
                     }});
    shots.push_back({"dialog_logout", main, [] {
                         return mainScreenWith(PageEnum::mySpace, [](Navigator& navigator) {
                             logout_alert::showLogoutAlert(navigator.content(), [] {});
                         });
                     }});
    shots.push_back(
        {"dialog_kicked_out", {600, 500}, [] {
             prepare();
             auto screen = std::make_unique<Navigator>(new QWidget);
             screen->content()->setStyleSheet("background: #191B1D;");
             Navigator* navigator = screen.get();
             QMetaObject::invokeMethod(
                 navigator,
                 [navigator] { show_kicked_out_alert::showKickedOutAlert(navigator->content(), [] {}); },
                 Qt::QueuedConnection);
             return screen;
         }});
    shots.push_back({"update_progress",
                     {1160, 760},
                     [] { return std::make_unique<Navigator>(new UpdatingView(updatePlan())); },
                     400});
    shots.push_back(
        {"dialog_download_failed",
         {1160, 760},
         [] {
             auto screen = std::make_unique<Navigator>(new UpdatingView(updatePlan()));
             Navigator* navigator = screen.get();
             QMetaObject::invokeMethod(
                 navigator,
                 [navigator] { download_failed_alert::showDownloadFailedAlert(navigator->content(), [] {}); },
                 Qt::QueuedConnection);
             return screen;
         },
         400});
    // Pictures of the avatar arrive from the event loop.
    for (std::size_t i = first; i < shots.size(); ++i) {
        shots[i].settleMs = std::max(shots[i].settleMs, 400);
    }
});

} // namespace
