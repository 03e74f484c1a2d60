// The My Spaces page: the grid with every badge, loading, after a failed load, and empty; the
// hover states of the cards with their tooltips, the delete dialog and the empty spaces' dialogs.
#include "app/styles/colors.h"
#include "app/styles/picture_assets.h"
#include "app/view/main_view/widgets/navigator.h"
#include "app/view/my_spaces/batch_manage_draft.h"
#include "app/view/my_spaces/delete_project_alert.h"
#include "app/view/my_spaces/empty_state_view.h"
#include "app/view/my_spaces/my_spaces_view.h"
#include "app/view/my_spaces/space_cards.h"
#include "devserver/gateway/scenario.h"
#include "tools/screens/gallery.h"
#include "tools/screens/gallery_gateway.h"

#include <QCoreApplication>
#include <QEnterEvent>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// Builds a reply with `count` spaces, going round the five names and statuses. spaces(9) has ids
// s0 to s8, where s5 is again a published "Sky Islands". A count of 0 gives an empty list.
GetGamesReply spaces(int count) {
    static const char* const names[] = {"Sky Islands", "A very long space name that does not fit on its card",
                                        "Castle Siege", "Deep Sea Lab", "Pixel Party"};
    static const char* const statuses[] = {"PUBLISHED", "DRAFT", "DEPRECATED", "REVIEW", "DRAFT"};
    GetGamesReply reply;
    for (int i = 0; i < count; ++i) {
        Game* game = reply.add_values();
        game->set_id("s" + std::to_string(i));
        game->set_name(names[i % 5]);
        game->set_status(statuses[i % 5]);
        // Compares the index itself and not its remainder, so at most one space is empty: s4, and
        // only from a count of 5 up.
        game->set_emptygame(i == 4);
    }
    return reply;
}

// Shared by the shots of this file and kept until the process ends, so pages and dialogs can hold
// a reference to it.
MainPageStore& galleryStore() {
    static MainPageStore store;
    return store;
}

// The response decides what state the page ends up in: a list, an empty list, a failure or a
// stalled answer. It is handed to the gateway before the page is made, because the page asks for
// its games by itself.
std::unique_ptr<QWidget> mySpacesPage(devserver::gateway::Response response) {
    screens::galleryGateway().setResponse("GetGames", std::move(response));
    picture_assets::setFolder(QStringLiteral(ZORVAN_ASSETS_DIR));
    return std::make_unique<Navigator>(MyProjectView::page(galleryStore(), MySpacesContext{}));
}

// Simulates the pointer entering near the top left corner. A null widget is ignored, so callers
// can pass the result of findChild() directly; the shot then simply lacks the hover.
void sendEnter(QWidget* widget) {
    if (widget != nullptr) {
        QEnterEvent event(QPointF(1, 1), QPointF(1, 1), widget->mapToGlobal(QPointF(1, 1)));
        QCoreApplication::sendEvent(widget, &event);
    }
}

// The page once its list has loaded, then `act` on it (hovering, opening a dialog).
std::unique_ptr<QWidget> pageThen(GetGamesReply games, std::function<void(Navigator&)> act) {
    auto page = mySpacesPage(devserver::gateway::reply(games));
    // Holds because mySpacesPage() makes a Navigator, whatever the response.
    auto* navigator = static_cast<Navigator*>(page.get());
    // 500 ms gives the list time to arrive. The shots built on this settle for 900, which leaves
    // about 400 ms for a tooltip or dialog to appear. The navigator is the timer's context, so
    // `act` never runs on a destroyed page.
    QTimer::singleShot(500, navigator, [navigator, act = std::move(act)] { act(*navigator); });
    return page;
}

// A card hovered, and the pointer over one of its icons when `icon` is named.
std::function<void(Navigator&)> hoverCard(const char* icon) {
    // Only the pointer is captured, and it is used half a second later. Pass a string literal or
    // null, not a temporary string.
    return [icon](Navigator& navigator) {
        // The first card found in the navigator's tree. If the list has not loaded there is none,
        // and nothing is hovered.
        auto* card = navigator.findChild<ProjectCard*>();
        // The card is entered before its icon, the order in which a real pointer would reach them.
        sendEnter(card);
        if (card != nullptr && icon != nullptr) {
            sendEnter(card->findChild<QWidget*>(icon));
        }
    };
}

// Seven spaces, every second one empty.
GetGamesReply manyEmpty() {
    GetGamesReply reply = spaces(7);
    for (int i = 0; i < reply.values_size(); ++i) {
        // Indexes 1, 3 and 5 become empty, three of the seven. The flag is written for every
        // space, so s4, which spaces() marked as empty, is cleared again.
        reply.mutable_values(i)->set_emptygame(i % 2 == 1);
        reply.mutable_values(i)->set_status("DRAFT");
    }
    return reply;
}

// Opens the batch dialog with two spaces ticked and, when `confirm` is set, the confirmation on
// top of it. Needs a loaded page, since the dialog is given the empty spaces the view knows at
// this moment.
void openBatch(Navigator& navigator, bool confirm) {
    auto* view = navigator.findChild<MyProjectView*>();
    if (view == nullptr) {
        return;
    }
    batch_manage_draft::showBatchManageDraft(view, galleryStore(), view->emptyGames(), [] {});
    auto* dialog = navigator.findChild<BatchManageDraftView*>();
    // Ticks the first and the last, so with the three empty spaces of manyEmpty() the middle one
    // stays unticked. A list of one would have its only space toggled twice.
    if (dialog != nullptr && !dialog->spaces().isEmpty()) {
        dialog->toggle(QString::fromStdString(dialog->spaces().front()->id()));
        dialog->toggle(QString::fromStdString(dialog->spaces().back()->id()));
    }
    if (confirm) {
        batch_delete_alert::showBatchDeleteAlert(dialog, [] {});
    }
}

const screens::Registration registration([](screens::ShotList& shots) {
    using namespace devserver::gateway;
    // The stalled answer keeps the page waiting, so the default settling time is enough.
    shots.push_back({"my_spaces_loading", {1160, 760}, [] {
                         return mySpacesPage(reply(spaces(1), kStall));
                     }});
    // Nine spaces go round all five statuses and include the empty one, so each badge appears.
    shots.push_back({"my_spaces", {1160, 760}, [] { return mySpacesPage(reply(spaces(9))); }, 1000});
    shots.push_back({"my_spaces_wide", {1920, 1000}, [] { return mySpacesPage(reply(spaces(9))); }, 1000});
    shots.push_back({"my_spaces_failed",
                     {1160, 760},
                     [] { return mySpacesPage(failure(grpc::StatusCode::UNAVAILABLE, "down")); },
                     600});
    shots.push_back(
        {"my_spaces_empty", {1160, 760}, [] { return mySpacesPage(reply(GetGamesReply())); }, 600});
    // With a null icon only the card itself is hovered.
    shots.push_back(
        {"my_spaces_card_hover", {1160, 760}, [] { return pageThen(spaces(9), hoverCard(nullptr)); }, 900});
    // The icons are found by object name, here and in the next shot.
    shots.push_back({"my_spaces_card_delete_tooltip",
                     {1160, 760},
                     [] { return pageThen(spaces(9), hoverCard("DeleteSpace")); },
                     900});
    shots.push_back({"my_spaces_card_edit_tooltip",
                     {1160, 760},
                     [] { return pageThen(spaces(9), hoverCard("EditSpaceInfo")); },
                     900});
    shots.push_back({"my_spaces_new_space_hover",
                     {1160, 760},
                     [] {
                         return pageThen(spaces(9), [](Navigator& navigator) {
                             sendEnter(navigator.findChild<NewSpaceCard*>());
                         });
                     },
                     900});
    shots.push_back({"my_spaces_delete_dialog",
                     {1160, 760},
                     [] {
                         return pageThen(spaces(9), [](Navigator& navigator) {
                             auto* card = navigator.findChild<ProjectCard*>();
                             // The reply is a temporary, so its first space is copied into an
                             // object of its own before the reply goes away at the end of the
                             // statement.
                             auto game = std::make_shared<Game>(spaces(1).values(0));
                             delete_project_alert::showDeleteProjectAlert(card, game, [] {});
                         });
                     },
                     900});
    shots.push_back(
        {"my_spaces_batch_manage",
         {1160, 760},
         [] { return pageThen(manyEmpty(), [](Navigator& navigator) { openBatch(navigator, false); }); },
         900});
    // The same dialog and the same two ticks as above, with the confirmation over them.
    shots.push_back(
        {"my_spaces_batch_confirm",
         {1160, 760},
         [] { return pageThen(manyEmpty(), [](Navigator& navigator) { openBatch(navigator, true); }); },
         900});
    // The body of an empty space's page, below the page's header, on the page's dark ground.
    shots.push_back({"my_spaces_empty_state", {980, 560}, [] {
                         auto* ground = new QWidget;
                         ground->setStyleSheet(
                             QStringLiteral("background: %1;").arg(colors::styleSheet(colors::kBackground)));
                         // No margins, so the view reaches the edges of the ground and only its
                         // own spacing shows.
                         auto* fill = new QVBoxLayout(ground);
                         fill->setContentsMargins(0, 0, 0, 0);
                         auto game = std::make_shared<Game>(spaces(1).values(0));
                         fill->addWidget(new EmptyStateView(galleryStore(), 40, game, MySpacesContext{}));
                         // The navigator is given the ground, with the layout and the view already
                         // in it.
                         return std::make_unique<Navigator>(ground);
                     }});
});

} // namespace
