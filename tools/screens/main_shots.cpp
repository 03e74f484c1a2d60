// The main screen, its navigation, a toast, the small dialogs and the update screen.
#include "app/global/store/global_store.h"
#include "app/styles/colors.h"
#include "app/styles/picture_assets.h"
#include "app/utils/analytics/ga_event.h"
#include "app/utils/package_info.h"
#include "app/view/account_view/account_services.h"
#include "app/view/game_detail/game_detail_view.h"
#include "app/view/main_view/main_view.h"
#include "app/view/main_view/nav_left.h"
#include "app/view/main_view/store/main_page_store.h"
#include "app/view/main_view/updating_view.h"
#include "app/view/main_view/widgets/alerts.h"
#include "app/view/main_view/widgets/navigator.h"
#include "app/view/main_view/widgets/toast.h"
#include "app/view/my_spaces/my_spaces_view.h"
#include "devserver/gateway/scenario.h"
#include "tools/screens/gallery.h"
#include "tools/screens/gallery_gateway.h"

#include <QCoreApplication>
#include <QMouseEvent>

namespace {

// Sets up what the main screens share: the signed-in user, analytics, own presence and the picture
// folder. Every builder may call it, as only the first call does anything, and it has to come
// before the first view is made.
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
    // The left navigation asks this hook for the user's own presence, so it does not depend on a
    // chat connection.
    view::navLeftHooks().ownPresenceOnline = [] {
        return true;
    };
    picture_assets::setFolder(QStringLiteral(ZORVAN_ASSETS_DIR));
}

// The store of the main screens; creators show as online.
MainPageStore& mainStore() {
    // One store serves all the main screens and lives until the process ends. It keeps its page
    // from shot to shot, so each builder has to switch it to the page it wants.
    static MainPageStore store(screens::onlineServices());
    return store;
}

// A main screen showing `page`, in a navigator as the root view holds it. The pages shown here
// are the application's own, talking to the gallery's gateway.
std::unique_ptr<Navigator> mainScreen(PageEnum page) {
    // Comes first because the pages and the navigation read the user and the picture folder that
    // it sets.
    prepare();
    main_view_pages::registerPage(PageEnum::mySpace, [](MainPageStore& store) {
        return MyProjectView::page(store, MySpacesContext{});
    });
    main_view_pages::registerPage(PageEnum::gameDetail, [](MainPageStore& store) {
        return GameDetailView::page(store, {QStringLiteral("https://www.zorvan.com"), [](QWidget*) {
                                            }});
    });
    // The switch follows the registrations and precedes the main view, so the view is built with
    // the right page current.
    mainStore().switchTo(page);
    return std::make_unique<Navigator>(new MainView(mainStore(), nullptr));
}

// The main screen on My Spaces with a few of the user's spaces.
std::unique_ptr<Navigator> mySpacesScreen() {
    // Names and statuses are paired by index, and the loop below counts to 4. A new entry needs a
    // change in all three places.
    static const char* const names[] = {"Sky Islands", "Neon Racer", "Castle Siege", "Deep Sea Lab"};
    static const char* const statuses[] = {"PUBLISHED", "DRAFT", "DEPRECATED", "DRAFT"};
    GetGamesReply games;
    for (int i = 0; i < 4; ++i) {
        Game* game = games.add_values();
        game->set_id("m" + std::to_string(i));
        game->set_name(names[i]);
        game->set_status(statuses[i]);
    }
    // Set before the screen is built, so the page's request for its games finds this list.
    screens::galleryGateway().setResponse("GetGames", devserver::gateway::reply(games));
    return mainScreen(PageEnum::mySpace);
}

// The main screen on the detail page of a published space that the gallery's gateway answers.
std::unique_ptr<Navigator> detailScreen() {
    // Runs before the gateway is first used here. mainScreen() calls it again below, which then
    // does nothing.
    prepare();
    using namespace devserver::gateway;
    SearchGameByIdReply found;
    found.set_success(true);
    Game& game = *found.mutable_game();
    game.set_id("sky-islands");
    game.set_name("Sky Islands");
    game.set_status("PUBLISHED");
    // The same id as the profile below, so the space and its creator belong together.
    game.set_ownerid("creator-1");
    game.set_ownertype("USER");
    game.set_description("Hop between floating islands, collect the lost lanterns and race your friends "
                         "back to the harbour before the tide comes in.");
    game.set_viewcount(12345);
    game.set_playercount(87);
    game.mutable_updatedtime()->set_seconds(1712052000);
    GetProfileReply owner;
    owner.set_success(true);
    owner.mutable_user()->set_id("creator-1");
    owner.mutable_user()->set_nickname("Ada Lovelace");
    owner.mutable_user()->set_type("USER");
    GatewayServer& gateway = screens::galleryGateway();
    // Both answers are in place before the store switches to the detail page, which is what asks
    // for them.
    gateway.setResponse("SearchGameById", reply(found));
    gateway.setResponse("GetProfile", reply(owner));
    // The screen starts on another page and then moves to the details, because switchTo() takes
    // only a page, while the detail page also needs to know which space to show.
    auto screen = mainScreen(PageEnum::play);
    auto entry = freshPageData(PageEnum::gameDetail);
    // Matches the id in the gateway's answer above.
    entry->gameId = QStringLiteral("sky-islands");
    entry->status = QStringLiteral("PUBLISHED");
    mainStore().switchToPage(entry);
    return screen;
}

// Sends only the release, straight to the widget, so it works for widgets that act on release and
// needs no real pointer. The point is the middle: (100, 20) for a widget of 200 by 40. The widget
// must not be null.
void clickOn(QWidget* widget) {
    const QPointF centre(widget->width() / 2.0, widget->height() / 2.0);
    // The button released is the left one, and no button is held any more, which is why the set of
    // pressed buttons is empty.
    QMouseEvent release(QEvent::MouseButtonRelease, centre, widget->mapToGlobal(centre), Qt::LeftButton,
                        Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(widget, &release);
}

// A main screen with something shown over it once it is laid out.
template <typename Over>
std::unique_ptr<QWidget> mainScreenWith(PageEnum page, Over over) {
    auto screen = mainScreen(page);
    // A plain pointer for the queued call, since ownership goes to the caller.
    Navigator* navigator = screen.get();
    // A queued call runs only when the event loop does. The gallery resizes and shows the widget
    // first and then starts the loop, so `over` finds the final geometry. If the navigator is
    // destroyed before that, the call is dropped.
    QMetaObject::invokeMethod(
        navigator, [navigator, over] { over(*navigator); }, Qt::QueuedConnection);
    return screen;
}

// Gives the updating view its texts and a download that stops part way, so both update shots show
// the same fixed state without a network.
UpdatingViewServices updatePlan() {
    // The update shots do not pass through mainScreen(), so the shared setup is done here.
    prepare();
    UpdatingViewServices services;
    services.content.desktop = {
        QStringLiteral("The launcher starts faster and remembers the window's place."), true};
    services.content.studio = {
        QStringLiteral("New terrain brushes; scripts reload without restarting the space."), true};
    services.content.launcher = {QStringLiteral("Chat messages arrive in order after a reconnect."), true};
    struct Session : UpdateDownloadSession {
        explicit Session(UpdateRunEvents run) : events(std::move(run)) {}
        // Reports 42 % once, from within the call, and sends no other event. The view therefore
        // stays at that point until the picture is taken.
        void startTask() override { events.progress(0.42); }
        void resume(bool) override {}
        UpdateRunEvents events;
    };
    // Each session owns the events it was made with and reports through them.
    services.makeSession = [](UpdateRunEvents events) {
        return std::make_unique<Session>(std::move(events));
    };
    return services;
}

const screens::Registration registration([](screens::ShotList& shots) {
    // The list is shared by all the registrations and may already hold shots of other files. This
    // marks where the ones added here begin, for the loop at the end.
    const std::size_t first = shots.size();
    const QSize main(1160, 760);
    shots.push_back({"main_my_space", main, mySpacesScreen, 1000});
    // The PLAY page ("main_explore") and the Tutorial page ("tutorial_local_page") have shots of
    // their own, with their content.
    shots.push_back({"main_game_detail", main, detailScreen, 1200});
    // The menu is opened by a click on the block, as a user would open it. The block is looked up
    // by its object name, so renaming it in the navigation breaks this shot.
    shots.push_back({"main_user_menu", main, [] {
                         return mainScreenWith(PageEnum::template_, [](Navigator& navigator) {
                             clickOn(navigator.findChild<QWidget*>("UserBlock"));
                         });
                     }});
    shots.push_back({"main_toast_success", main, [] {
                         return mainScreenWith(PageEnum::mySpace, [](Navigator& navigator) {
                             // The long duration, 60'000, keeps the toast up well past the
                             // settling time, so it cannot fade before the picture. The other
                             // toasts use it too.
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
    shots.push_back({"main_toast_chat_unavailable", main, [] {
                         return mainScreenWith(PageEnum::play, [](Navigator& navigator) {
                             account_services::showChatUnavailable(
                                 QStringLiteral("the data folder cannot be written"), navigator.content(),
                                 60'000);
                         });
                     }});
    shots.push_back({"dialog_logout", main, [] {
                         return mainScreenWith(PageEnum::mySpace, [](Navigator& navigator) {
                             logout_alert::showLogoutAlert(navigator.content(), [] {});
                         });
                     }});
    // This dialog stands over a bare background instead of a main screen, so the builder calls
    // prepare() itself and queues the dialog by hand, for the same reason as mainScreenWith().
    shots.push_back(
        {"dialog_kicked_out", {600, 500}, [] {
             prepare();
             auto screen = std::make_unique<Navigator>(new QWidget);
             screen->content()->setStyleSheet(
                 QStringLiteral("background: %1;").arg(colors::styleSheet(colors::kBackground)));
             Navigator* navigator = screen.get();
             QMetaObject::invokeMethod(
                 navigator,
                 [navigator] { show_kicked_out_alert::showKickedOutAlert(navigator->content(), [] {}); },
                 Qt::QueuedConnection);
             return screen;
         }});
    // The download starts and stops at 42 %, and the picture shows the progress there.
    shots.push_back({"update_progress",
                     {1160, 760},
                     [] { return std::make_unique<Navigator>(new UpdatingView(updatePlan())); },
                     400});
    // The dialog lies over the same half-done update. It is queued so that it opens once the view
    // has its size.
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
        // Raises short times and leaves long ones alone: the default 100 becomes 400, while 1000
        // and 1200 stay. Only the shots from `first` on are changed.
        shots[i].settleMs = std::max(shots[i].settleMs, 400);
    }
});

} // namespace
