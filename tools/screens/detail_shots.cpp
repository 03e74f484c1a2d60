// The game detail page in each state and the checkout dialog, with the development pictures.
#include "app/persistence/box_database.h"
#include "app/styles/colors.h"
#include "app/utils/spawn.h"
#include "app/view/checkout/checkout_alert.h"
#include "app/view/checkout/checkout_view.h"
#include "app/view/game_detail/carousel_view.h"
#include "app/view/game_detail/game_detail_view.h"
#include "app/view/main_view/widgets/navigator.h"
#include "devserver/files/file_host.h"
#include "devserver/gateway/browse_content.h"
#include "devserver/gateway/scenario.h"
#include "tools/screens/gallery.h"
#include "tools/screens/gallery_gateway.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QTimer>

namespace {

using namespace devserver::gateway;

// The development content with its pictures served from the build's picture folder; the image
// cache's shared database is opened once.
const BrowseContent& content() {
    // A function-local static, so the set-up runs on the first call only and later calls return
    // the same content. References into it, such as those gameOf returns, stay valid while the
    // shots are built.
    static const BrowseContent loaded = [] {
        screens::galleryGateway();
        static devserver::FileHost host(QStringLiteral(ZORVAN_MEDIA_DIR));
        host.start();
        // Its server can only be deleted on the host's thread while the application exists;
        // the host itself outlives the application.
        qAddPostRoutine([] { host.stop(); });
        spawn(box_database::initSharedDatabase(), QStringLiteral("gallery.initSharedDatabase"));
        // The content is loaded after the host has started, because the host's port becomes part
        // of the origin passed in for the pictures.
        return BrowseContent::load(ZORVAN_SOURCE_DIR "/devserver/gateway/scenarios/browse.json",
                                   "http://127.0.0.1:" + std::to_string(host.port()));
    }();
    return loaded;
}

// Searches the list in order and returns a reference into the shared content, so callers that want
// to change a game must copy it first. An unknown id throws, which exposes a mistyped id in a shot
// at once.
const Game& gameOf(const std::string& id) {
    for (const Game& game : content().games()) {
        if (game.id() == id) {
            return game;
        }
    }
    throw std::invalid_argument("no space " + id);
}

Response publishedReply(const std::string& id) {
    SearchGameByIdReply found;
    found.set_success(true);
    *found.mutable_game() = gameOf(id);
    return reply(found);
}

// Without a matching profile the reply still reports success, with a user whose fields are all at
// their defaults.
Response profileReply(const std::string& id) {
    GetProfileReply found;
    found.set_success(true);
    for (const User& user : content().profiles()) {
        if (user.id() == id) {
            *found.mutable_user() = user;
        }
    }
    return reply(found);
}

// Creators show as online; nothing is started from the gallery.
MainPageStore& store() {
    // One store serves the detail pages and the checkout dialogs alike, so the page entry set by
    // one shot is still there when the next is built.
    static MainPageStore shared(screens::onlineServices());
    return shared;
}

// Prepares the gateway's replies, makes the page entry current in the store and only then builds
// the page on that store. The optional callback lets a shot change the page after it has been
// shown for a moment.
std::unique_ptr<QWidget> detailPage(const QString& id, const QString& status, Response answer,
                                    std::function<void(Navigator&)> then = {}) {
    GatewayServer& gateway = screens::galleryGateway();
    const bool draft = status == QLatin1String("DRAFT");
    // The given answer is installed for the one request that fits the status: a draft is looked up
    // by GetGameByUuid, a game in another status by SearchGameById.
    gateway.setResponse(draft ? "GetGameByUuid" : "SearchGameById", std::move(answer));
    gateway.setResponse("GetGameById", failure(grpc::StatusCode::UNAVAILABLE, "down"));
    // A draft gets the profile of "dev-user"; a published game gets that of its owner in the
    // content, so its id must exist there or gameOf throws.
    gateway.setResponse("GetProfile", profileReply(draft ? "dev-user" : gameOf(id.toStdString()).ownerid()));
    auto entry = freshPageData(PageEnum::gameDetail);
    entry->gameId = id;
    entry->status = status;
    store().switchToPage(entry);
    auto screen = std::make_unique<Navigator>(
        GameDetailView::page(store(), {QStringLiteral("https://www.zorvan.com"), [](QWidget*) {
                                       }}));
    if (then) {
        Navigator* navigator = screen.get();
        // The delay counts from here and needs a running event loop. With the navigator as
        // context, the callback is dropped if the screen is deleted first, so its reference can't
        // dangle. The callback is captured by value because the parameter is gone by then.
        QTimer::singleShot(900, navigator, [navigator, then] { then(*navigator); });
    }
    return screen;
}

// The pictures named here are drawn at build time like those of the development content.
QList<std::shared_ptr<GameAssetItem>> assetItems(const std::string& origin) {
    const struct {
        const char* url;
        const char* name;
        double price;
    } rows[] = {{"${media}/item-hat.png", "Explorer Hat", 1.5},
                {"${media}/item-boots.png", "Rocket Boots", 3},
                {"${media}/item-map.png", "Old Map", 0}};
    // The three rows give a fractional, a whole and a zero price, so the dialog shows each kind.
    QList<std::shared_ptr<GameAssetItem>> items;
    for (const auto& row : rows) {
        auto item = std::make_shared<GameAssetItem>();
        // The name doubles as the id, so two rows must not share a name.
        item->set_id(row.name);
        item->set_name(row.name);
        item->set_price(row.price);
        item->set_url(withMediaOrigin(row.url, origin));
        items.push_back(item);
    }
    return items;
}

std::unique_ptr<QWidget> checkout(bool paying) {
    // Taking the first game's picture needs at least one game in the content, since front() on an
    // empty list is undefined.
    const std::string origin = content().games().front().mainimage();
    // Cuts the picture's address at its last slash, so "host/cover.png" leaves "host", the origin
    // the item pictures are built on. Without a slash, the whole text would be kept.
    const std::string mediaOrigin = origin.substr(0, origin.rfind('/'));
    // The reply is set before the dialog exists, so it is in place when pay() runs. The paying
    // shot adds kStall, as the loading shot of the detail page does.
    screens::galleryGateway().setResponse("GrantGameAssets", paying ? reply(GrantGameAssetsReply(), kStall)
                                                                    : reply(GrantGameAssetsReply()));
    auto screen = std::make_unique<Navigator>(new QWidget);
    screen->content()->setStyleSheet(
        QStringLiteral("background: %1;").arg(colors::styleSheet(colors::kBackgroundDark)));
    Navigator* navigator = screen.get();
    // Queued, so the dialog opens only once this function has returned its screen and the event
    // loop runs. The items are captured by value since they would otherwise be gone, and the call
    // is dropped if the navigator is deleted before then.
    QMetaObject::invokeMethod(
        navigator,
        [navigator, paying, items = assetItems(mediaOrigin)] {
            // A copy of its own, so whatever the dialog does to the game leaves the shared content
            // alone.
            auto game = std::make_shared<Game>(gameOf("draft-art"));
            DialogRoute* route = checkout_alert::showCheckout(
                {&store(), game, false, items, [] {}, ConfirmReplace(), navigator->content()});
            // The route can be null, in which case nothing is paid. The cast is unchecked and
            // relies on showCheckout putting a CheckoutView in the panel.
            if (paying && route != nullptr) {
                static_cast<CheckoutView*>(route->panel())->pay();
            }
        },
        Qt::QueuedConnection);
    return screen;
}

// The replies are set inside each shot's builder and not here, so shots that need different
// answers to the same request don't overwrite each other at registration.
const screens::Registration registration([](screens::ShotList& shots) {
    const QSize main{1160, 760};
    shots.push_back({"game_detail_loading", main, [] {
                         return detailPage("lantern-isles", "PUBLISHED",
                                           reply(SearchGameByIdReply(), kStall));
                     }});
    shots.push_back({"game_detail_failed", main,
                     [] {
                         return detailPage("lantern-isles", "PUBLISHED",
                                           failure(grpc::StatusCode::UNAVAILABLE, "down"));
                     },
                     600});
    shots.push_back({"game_detail_published", main,
                     [] { return detailPage("lantern-isles", "PUBLISHED", publishedReply("lantern-isles")); },
                     1500});
    shots.push_back({"game_detail_draft", main,
                     [] {
                         GetGameByUuidReply found;
                         found.set_success(true);
                         *found.mutable_value() = gameOf("draft-art");
                         // Changes only the copy in the reply; the content keeps the original
                         // owner.
                         found.mutable_value()->set_ownerid("gallery-owner");
                         return detailPage("draft-art", "DRAFT", reply(found));
                     },
                     1500});
    shots.push_back({"game_detail_no_screenshots", main,
                     [] {
                         SearchGameByIdReply found = SearchGameByIdReply();
                         found.set_success(true);
                         *found.mutable_game() = gameOf("deep-sea-lab");
                         // Clearing the main image in the reply's copy gives the page a game
                         // without one, while other shots of the same content keep theirs.
                         found.mutable_game()->clear_mainimage();
                         return detailPage("deep-sea-lab", "PUBLISHED", reply(found));
                     },
                     1500});
    shots.push_back({"game_detail_carousel_hover", main,
                     [] {
                         return detailPage("lantern-isles", "PUBLISHED", publishedReply("lantern-isles"),
                                           [](Navigator& navigator) {
                                               // Looked up when the timer fires, because the main
                                               // view may not exist when the screen is built; if it
                                               // is still absent, the shot stays without hover.
                                               auto* page = navigator.findChild<GameDetailMainView*>();
                                               if (page != nullptr) {
                                                   page->selectGame(5);
                                                   // Sets the hover state directly, so the shot needs
                                                   // no real pointer over the carousel.
                                                   page->carousel()->setHovered(true);
                                               }
                                           });
                     },
                     1800});
    shots.push_back({"dialog_checkout", main, [] { return checkout(false); }, 1200});
    shots.push_back({"dialog_checkout_paying", main, [] { return checkout(true); }, 1200});
});

} // namespace
