// The My Spaces page: the grid with every badge, loading, after a failed load, and empty.
#include "app/view/main_view/widgets/navigator.h"
#include "app/view/my_spaces/my_spaces_view.h"
#include "devserver/gateway/scenario.h"
#include "tools/screens/gallery.h"
#include "tools/screens/gallery_gateway.h"

namespace {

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
        game->set_emptygame(i == 4);
    }
    return reply;
}

std::unique_ptr<QWidget> mySpacesPage(devserver::gateway::Response response) {
    screens::galleryGateway().setResponse("GetGames", std::move(response));
    static MainPageStore store;
    return std::make_unique<Navigator>(MyProjectView::page(store));
}

const screens::Registration registration([](screens::ShotList& shots) {
    using namespace devserver::gateway;
    shots.push_back({"my_spaces_loading", {1160, 760}, [] {
                         return mySpacesPage(reply(spaces(1), kStall));
                     }});
    shots.push_back({"my_spaces", {1160, 760}, [] { return mySpacesPage(reply(spaces(9))); }, 1000});
    shots.push_back({"my_spaces_wide", {1920, 1000}, [] { return mySpacesPage(reply(spaces(9))); }, 1000});
    shots.push_back({"my_spaces_failed",
                     {1160, 760},
                     [] { return mySpacesPage(failure(grpc::StatusCode::UNAVAILABLE, "down")); },
                     600});
    shots.push_back(
        {"my_spaces_empty", {1160, 760}, [] { return mySpacesPage(reply(GetGamesReply())); }, 600});
});

} // namespace
