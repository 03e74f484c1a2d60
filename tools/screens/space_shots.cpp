// The space page: loading, its version cards in every state, the drop-down, the reload state
// and the dialogs of the version actions.
#include "app/global/store/global_store.h"
#include "app/styles/picture_assets.h"
#include "app/view/main_view/nav_left.h"
#include "app/view/main_view/widgets/navigator.h"
#include "app/view/space/space_header.h"
#include "app/view/space/space_state_card.h"
#include "app/view/space/space_view.h"
#include "app/view/version_alerts/delete_draft_game_alert.h"
#include "app/view/version_alerts/delete_game_alert.h"
#include "app/view/version_alerts/mobile_ready_alert.h"
#include "app/view/version_alerts/publish_confirm_alert.h"
#include "app/view/version_alerts/replace_draft_alert.h"
#include "app/view/version_alerts/unable_publish_alert.h"
#include "devserver/gateway/scenario.h"
#include "tools/screens/gallery.h"
#include "tools/screens/gallery_gateway.h"

#include <QCoreApplication>
#include <QEnterEvent>
#include <QMouseEvent>
#include <QTimer>

namespace {

using namespace devserver::gateway;

// Registers the gallery's pictures of the space page: its loading, reload and empty states, its
// version cards, the drop-down and the dialogs opened over it. spacePage resets the shared state
// through prepare, scripts the answer to GetGameById and only then builds the page; spacePageThen
// adds a step that runs 400 ms later. Steps send made-up mouse events or open a dialog, as no real
// pointer is involved. The store is static and shared, so what one shot changes must be put back
// for the next. At the end, the settle times are raised so that these steps have finished in time.
MainPageStore& spaceStore() {
    static MainPageStore store;
    return store;
}

// Runs before each page is built and gives it a known user, space and presence, whatever an
// earlier shot left behind.
void prepare() {
    auto user = std::make_shared<User>();
    user->set_id("dev-user");
    user->set_nickname("Developer");
    app::globalStore().currentUser.set(user);
    view::navLeftHooks().ownPresenceOnline = [] {
        return true;
    };
    picture_assets::setFolder(QStringLiteral(ZORVAN_ASSETS_DIR));
    auto selected = std::make_shared<Game>();
    selected->set_id("3f6c1d2e-space");
    selected->set_name("Sky Islands");
    // Fixed times, here and in versions(), keep the pictures the same from run to run.
    selected->mutable_createdtime()->set_seconds(1709802300);
    spaceStore().selectedGame.set(selected);
    // space_publishing sets this flag in the shared store and does not clear it; without the
    // reset, later shots would show publishing too.
    spaceStore().publishing.set(false);
}

// Makes one version per status, in the given order and all with the id of the selected space. An
// empty list still gives a successful reply, which is what space_not_found relies on.
GetGameByIdReply versions(std::initializer_list<const char*> statuses) {
    GetGameByIdReply reply;
    reply.set_success(true);
    int i = 0;
    for (const char* status : statuses) {
        Game* game = reply.add_values();
        game->set_id("3f6c1d2e-space");
        game->set_name("Sky Islands");
        game->set_status(status);
        // Set on every version whatever its status; the hint that space_removed_and_rejected
        // hovers is found on the second card.
        game->set_rejectedreason("The cover shows a registered trademark. Replace it and publish again.");
        // Each version is a day (86400 s) newer than the one before: the first gets 1712052000,
        // the second 1712138400.
        game->mutable_updatedtime()->set_seconds(1712052000 + 86400 * i++);
        game->add_scenes()->set_name("Main Scene");
    }
    return reply;
}

std::unique_ptr<Navigator> spacePage(Response response, QSize size = {1160, 760}) {
    prepare();
    screens::galleryGateway().setResponse("GetGameById", std::move(response));
    auto screen = std::make_unique<Navigator>(
        SpaceView::page(spaceStore(), QStringLiteral("https://www-int.zorvan.com")));
    // The page gets its size at once, so the layout is right before any step runs; a shot of
    // another size has to pass it here as well, as space_wide does.
    screen->resize(size);
    return screen;
}

// Runs `then` on the page once its load has been applied.
template <typename Then>
std::unique_ptr<QWidget> spacePageThen(Response response, Then then) {
    auto screen = spacePage(std::move(response));
    // Taken before `screen` is handed to the caller. The Navigator stays at the same address and
    // is also the timer's context, so the step cannot run on a destroyed page.
    Navigator* navigator = screen.get();
    QTimer::singleShot(400, navigator, [navigator, then] { then(*navigator); });
    return screen;
}

// Makes `widget` believe the pointer has entered it. It must not be null, since its global
// position is asked for first.
void hover(QWidget* widget) {
    QEnterEvent event(QPointF(1, 1), QPointF(1, 1), widget->mapToGlobal(QPointF(1, 1)));
    QCoreApplication::sendEvent(widget, &event);
}

// Counts the cards in the order findChildren returns them. An index past the end gives null
// instead of failing, so callers that hover the result must name a card that exists.
SpaceStateCard* cardAt(Navigator& navigator, int index) {
    return navigator.findChildren<SpaceStateCard*>().value(index);
}

// Carries only a name, which is enough for a dialog that is shown but not acted on.
std::shared_ptr<Game> shownGame() {
    auto game = std::make_shared<Game>();
    game->set_name("Sky Islands");
    return game;
}

const screens::Registration registration([](screens::ShotList& shots) {
    // Remembers how many shots were there before, so that the loop at the end changes only those
    // added here.
    const std::size_t first = shots.size();
    shots.push_back({"space_loading", {1160, 760}, [] {
                         return spacePage(reply(versions({"DRAFT"}), kStall));
                     }});
    shots.push_back({"space_published_and_draft", {1160, 760}, [] {
                         // Index 1 is the draft, the second status in the reply.
                         return spacePageThen(reply(versions({"PUBLISHED", "DRAFT"})),
                                              [](Navigator& n) { hover(cardAt(n, 1)); });
                     }});
    shots.push_back({"space_published_hovered", {1160, 760}, [] {
                         return spacePageThen(reply(versions({"PUBLISHED"})),
                                              [](Navigator& n) { hover(cardAt(n, 0)); });
                     }});
    shots.push_back({"space_removed_and_rejected", {1160, 760}, [] {
                         return spacePageThen(reply(versions({"DEPRECATED", "REVIEW"})), [](Navigator& n) {
                             // The hover goes to the hint inside the second card and not to the
                             // card, so that the hint reacts.
                             hover(cardAt(n, 1)->findChild<RejectedHint*>());
                         });
                     }});
    shots.push_back({"space_publishing", {1160, 760}, [] {
                         return spacePageThen(reply(versions({"DRAFT"})),
                                              [](Navigator&) { spaceStore().publishing.set(true); });
                     }});
    shots.push_back({"space_wide", {1920, 1000}, [] {
                         return spacePage(reply(versions({"PUBLISHED", "DRAFT"})), {1920, 1000});
                     }});
    shots.push_back({"space_drop_down", {1160, 760}, [] {
                         return spacePageThen(reply(versions({"PUBLISHED"})), [](Navigator& n) {
                             QWidget* more = n.findChild<SpaceHeader*>()->moreButton();
                             // Only the press is sent, with no release, and the point is given
                             // both in the button's own coordinates and on the screen.
                             QMouseEvent press(QEvent::MouseButtonPress, QPointF(20, 20),
                                               more->mapToGlobal(QPointF(20, 20)), Qt::LeftButton,
                                               Qt::LeftButton, Qt::NoModifier);
                             QCoreApplication::sendEvent(more, &press);
                         });
                     }});
    shots.push_back({"space_reload", {1160, 760}, [] {
                         // The call itself fails here, while space_not_found below gets a
                         // successful answer without versions.
                         return spacePage(failure(grpc::StatusCode::UNAVAILABLE, "down"));
                     }});
    shots.push_back({"space_not_found", {1160, 760}, [] {
                         return spacePage(reply(versions({})));
                     }});
    // Pairs a shot's name with the function that opens its dialog on the Navigator's content, so
    // the loop below can register them all over the same page.
    const std::pair<const char*, std::function<void(QWidget*)>> dialogs[] = {
        {"dialog_delete_draft",
         [](QWidget* c) {
             delete_draft_game_alert::showDeleteDraftGameView(c, shownGame(), {});
         }},
        {"dialog_remove_published",
         [](QWidget* c) {
             delete_game_alert::showDeleteGameView(c, shownGame(), {});
         }},
        {"dialog_replace_draft",
         [](QWidget* c) {
             replace_draft_alert::showReplaceDraftView(c, {});
         }},
        {"dialog_publish_confirm",
         [](QWidget* c) {
             publish_confirm_alert::showPublishConfirmAlert(c, shownGame(), {}, {});
         }},
        {"dialog_mobile_ready",
         [](QWidget* c) {
             mobile_ready_alert::showMobileReadyAlert(c, {}, {});
         }},
        {"dialog_unable_publish",
         [](QWidget* c) {
             unable_publish_alert::showUnablePublishAlert(c);
         }},
    };
    for (const auto& [name, show] : dialogs) {
        // `show` is copied into the builder because `dialogs` is a local array that is gone by the
        // time the builder runs.
        shots.push_back({name, {1160, 760}, [show = show] {
                             return spacePageThen(reply(versions({"PUBLISHED", "DRAFT"})),
                                                  [show](Navigator& n) { show(n.content()); });
                         }});
    }
    for (std::size_t i = first; i < shots.size(); ++i) {
        // Raises shorter settle times to 700 ms and leaves longer ones alone, so a step at 400 ms
        // has 300 ms to take effect: 300 becomes 700, while 900 stays 900.
        shots[i].settleMs = std::max(shots[i].settleMs, 700);
    }
});

} // namespace
