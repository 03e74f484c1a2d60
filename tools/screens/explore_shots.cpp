// The PLAY page: loaded with spaces, loading, and after a failed load.
#include "app/view/explore/explore_view.h"
#include "app/view/main_view/widgets/navigator.h"
#include "devserver/gateway/scenario.h"
#include "tools/screens/gallery.h"
#include "tools/screens/gallery_gateway.h"

namespace {

// Builds made-up games that differ by index, so the same count gives the same picture each time.
ExploreGamesReply spaces(int count) {
    static const char* const names[] = {"Sky Islands", "Neon Racer",   "Castle Siege", "Deep Sea Lab",
                                        "Pixel Party", "Forest Trail", "Moon Base",    "Robot Arena"};
    ExploreGamesReply reply;
    for (int i = 0; i < count; ++i) {
        Game* game = reply.add_values();
        game->set_id("g" + std::to_string(i));
        // Eight names are reused in turn: the ninth game is "Sky Islands" again, told apart by its
        // id "g8".
        game->set_name(names[i % 8]);
        game->set_status("PUBLISHED");
        game->set_creatorname(i % 3 == 0 ? "Ada Lovelace" : "Grace");
        // The first game gets a fixed count, as the product would be 0 for it; the second has 4321
        // and the fourteenth 56173.
        game->set_playercount(i == 0 ? 1234 : i * 4321.0);
    }
    return reply;
}

// The reply is installed before the page is built, so the page's request finds it.
std::unique_ptr<QWidget> explorePage(devserver::gateway::Response response) {
    screens::galleryGateway().setResponse("ExploreGames", std::move(response));
    // Static because the page uses the store after this function returns; the three shots share
    // it.
    static MainPageStore store;
    return std::make_unique<Navigator>(ExploreView::page(store));
}

const screens::Registration registration([](screens::ShotList& shots) {
    using namespace devserver::gateway;
    shots.push_back({"main_explore_loading", {1160, 760}, [] {
                         return explorePage(reply(spaces(1), kStall));
                     }});
    shots.push_back({"main_explore", {1160, 760}, [] { return explorePage(reply(spaces(14))); }, 1500});
    shots.push_back({"main_explore_failed",
                     {1160, 760},
                     [] { return explorePage(failure(grpc::StatusCode::UNAVAILABLE, "down")); },
                     600});
});

} // namespace
